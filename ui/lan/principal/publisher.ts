// The principal device's side of LAN sharing: starting and stopping the server, the
// pull-and-publish step (apply the secondary devices' changes through the record engine,
// acknowledge them once committed, take the server's account and invitation reports, publish
// what changed here), and device revocation. Screens reach it through use-lan-sharing.ts.
import { findModuleByTable, isModuleStore } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import { appendEntry } from '../../core/journal';
import { subscribeToChanges } from '../../core/record-changes';
import { deleteRecordIf, saveRecordIf, type StoredCheck } from '../../core/record-engine/records';
import { checkRecord } from '../../core/record-check';
import {
  nameOf,
  noteRefusedOperation,
  readRefusedOperations,
  type RefusedOperation,
} from './refused-operations';
import { tombstoneKey, type Tombstone } from '../../core/record-engine/tombstones';
import { errorText } from '../../platform/text';
import { readAccounts } from '../../security/session';
import { INVITATIONS_KEY, type Invitation } from '../../security/team';
import { ChangeTracker } from './change-tracker';
import {
  judgeReceived,
  readHeldConflicts,
  type HeldConflict,
  type ReceivedVerdict,
} from './received-conflicts';
import {
  defaultLanStatus,
  type LanCommands,
  type LanSession,
  type LanStatus,
  type PendingMutation,
  type PullResult,
} from './host-lan';
import {
  buildChanges,
  snapshotText,
  isEmptyChange,
  mergeReportedAccounts,
  mergeReportedInvitations,
  tombstoneIndex,
  type SnapshotSources,
} from './snapshot';

export const BROWSER_ONLY_MESSAGE =
  "Le serveur Wi-Fi local intégré s'exécute nativement sur l'application Windows (.exe) et Android (.apk). En aperçu navigateur, utilisez les paquets de synchronisation (.json) ou lancez l'application installée.";
export const SWITCH_FAILED_PREFIX = 'Impossible de basculer le serveur Wi-Fi local : ';
export const REVOKE_FAILED_PREFIX = 'Impossible de révoquer cet appareil : ';
export const STOPPED_MESSAGE =
  'Partage Wi-Fi local arrêté. Aucun appareil secondaire ne peut plus se connecter.';
export const startedMessage = (urlBase: string) =>
  `Partage Wi-Fi local actif sur ${urlBase}. Vos collaborateurs peuvent scanner le QR Code ou ouvrir le lien d'invitation.`;
/** What the owner is told when sharing could not start on the port of the last time. */
export const portChangedMessage = (before: number, now: number) =>
  ` Attention : le port ${before} utilisé la dernière fois est occupé, le partage utilise le port ${now}. Les anciens liens ne fonctionnent plus : sur chaque téléphone, ouvrez le nouveau lien ou scannez le nouveau QR Code.`;
/** The `meta` key of the port sharing last started on: the next start asks for it again. */
export const LAST_PORT_KEY = 'port_wifi_precedent';

async function readLastPort(db: KavoriDatabase): Promise<number | undefined> {
  const row = (await db.get('meta', LAST_PORT_KEY)) as { valeur?: unknown } | undefined;
  const port = row?.valeur;
  return typeof port === 'number' && Number.isInteger(port) && port > 0 && port < 65536
    ? port
    : undefined;
}

/** The acting user of a change that came without one. */
export const DEFAULT_COLLABORATOR = 'collab_wifi';
/** Audit action of a received change that is not for a module store. */
export const REFUSED_MUTATION_ACTION = 'MUTATION_WIFI_REFUSEE';

export const DEFAULT_DEVICE_LABEL = 'Appareil collaborateur';

export const deviceLabel = (session: LanSession) =>
  typeof session.device_label === 'string' && session.device_label.trim()
    ? session.device_label
    : DEFAULT_DEVICE_LABEL;

/** "<identifiant> (<device label>)": how a connected device is named in messages and the journal. */
export const deviceName = (session: LanSession) =>
  `${session.identifiant ?? ''} (${deviceLabel(session)})`;

export const revokedMessage = (session: LanSession) =>
  `Appareil « ${deviceName(session)} » déconnecté et révoqué immédiatement.`;

export interface Outcome {
  ok: boolean;
  message: string;
}

/** A received change that the record engine refused: kept on the server, shown, tried again. */
export interface FailedMutation {
  op_uuid: string;
  type: string;
  table: string;
  id: string;
  utilisateur: string;
  attempts: number;
  message: string;
}

/** How a failed change reads on the Équipe screen. */
export function failedMutationText(f: FailedMutation): string {
  const what = f.type === 'delete' ? 'Suppression' : 'Enregistrement';
  const module = findModuleByTable(f.table)?.nomCourt ?? f.table;
  const attempts = f.attempts > 1 ? `${f.attempts} tentatives` : '1 tentative';
  return `${what} de la fiche ${f.id} (${module}) envoyé par ${f.utilisateur} : ${f.message} (${attempts}).`;
}

export interface StepReport {
  /** Why nothing ran, when nothing ran. */
  skipped?: 'inactif' | 'sans_hote' | 'occupe';
  applied: number;
  acknowledged: string[];
  failed: number;
  /** Received changes kept for the owner to settle (stored, then acknowledged). */
  held: number;
  published: 'aucune' | 'complete' | 'partielle';
}

export interface PublisherOptions {
  db: KavoriDatabase;
  lan: LanCommands;
  /** The organisation and invitations held in memory, for what the database does not hold yet. */
  sources(): SnapshotSources;
  /** The LAN status as last known. */
  status(): LanStatus;
  onStatus(status: LanStatus): void;
  /** The accounts changed in the database (a first access taken from the server). */
  onAccounts(): void | Promise<void>;
  /** The invitation list changed in the database (statuses reported by the server). */
  onInvitations(list: Invitation[]): void;
  /** Received changes were written: counts and lists are stale. */
  onApplied(): void;
  onFailures(list: FailedMutation[]): void;
  /** Received changes kept, not applied: for the conflict dialog. */
  onConflicts?(list: HeldConflict[]): void;
}

const mutationUser = (m: PendingMutation) =>
  typeof m.utilisateur === 'string' && m.utilisateur ? m.utilisateur : DEFAULT_COLLABORATOR;

const mutationId = (m: PendingMutation) =>
  m.type === 'delete' ? String(m.id ?? '') : String(m.record?.['id'] ?? '');

export class LanPublisher {
  readonly tracker = new ChangeTracker();
  /** The busy mark: a step or a publication is running. */
  private busy = false;
  /** A publication was asked for while busy: run it when the current work ends. */
  private again = false;
  private tombstones = new Map<string, string>();
  /** The refused operations as the server last got them (JSON text). */
  private refusals = '[]';
  private failures = new Map<string, FailedMutation>();
  /** Operations of this pass kept for the owner instead of applied. */
  private heldNow: string[] = [];

  constructor(private readonly options: PublisherOptions) {}

  /** Notes the record engine's change notices (of every window of the origin); returns the stop. */
  watchChanges(): () => void {
    return subscribeToChanges((change) => this.tracker.noteRecords(change));
  }

  hasHost(): boolean {
    return this.options.lan.hasHost();
  }

  isBusy(): boolean {
    return this.busy;
  }

  private reportFailures(): void {
    this.options.onFailures([...this.failures.values()]);
  }

  /** One pull-and-publish pass. Failures are silent: the next tick tries again. */
  async step(): Promise<StepReport> {
    const report: StepReport = {
      applied: 0,
      acknowledged: [],
      failed: 0,
      held: 0,
      published: 'aucune',
    };
    const { lan } = this.options;
    if (!lan.hasHost()) return { ...report, skipped: 'sans_hote' };
    if (!this.options.status().actif) return { ...report, skipped: 'inactif' };
    if (this.busy) {
      this.again = true;
      return { ...report, skipped: 'occupe' };
    }
    this.busy = true;
    try {
      const pulled = await lan.pull();
      await this.applyPulled(pulled, report);
      const current = this.options.status();
      const sessions = pulled.sessions ?? current.sessions;
      const revision = pulled.revision ?? current.revision;
      // An unchanged status is not set again: the screens are not drawn again for nothing.
      if (revision !== current.revision || !sameSessions(sessions, current.sessions)) {
        this.options.onStatus({ ...current, sessions, revision });
      }
      report.published = await this.publishPending();
    } catch (error) {
      console.error('Étape de partage Wi-Fi interrompue :', error);
    } finally {
      await this.finish();
    }
    return report;
  }

  /** Publish without pulling: what changed here reaches the server before the next tick. */
  async publishNow(): Promise<StepReport['published']> {
    if (!this.options.lan.hasHost() || !this.options.status().actif) return 'aucune';
    if (this.busy) {
      this.again = true;
      return 'aucune';
    }
    this.busy = true;
    try {
      return await this.publishPending();
    } catch (error) {
      console.error('Publication Wi-Fi interrompue :', error);
      return 'aucune';
    } finally {
      await this.finish();
    }
  }

  private async finish(): Promise<void> {
    while (this.again) {
      this.again = false;
      try {
        await this.publishPending();
      } catch (error) {
        console.error('Publication Wi-Fi interrompue :', error);
      }
    }
    this.busy = false;
  }

  private async applyPulled(pulled: PullResult, report: StepReport): Promise<void> {
    const { db } = this.options;
    const seen = new Set<string>();
    this.heldNow = [];
    // A record whose change failed takes no later change this pass: its changes stay in order.
    const blocked = new Set<string>();
    for (const m of pulled.mutations) {
      seen.add(m.op_uuid);
      const key = `${m.table}|${mutationId(m)}`;
      if (blocked.has(key)) continue;
      try {
        if (await this.applyOne(m)) report.applied += 1;
        report.acknowledged.push(m.op_uuid);
        this.failures.delete(m.op_uuid);
      } catch (error) {
        blocked.add(key);
        report.failed += 1;
        const before = this.failures.get(m.op_uuid);
        this.failures.set(m.op_uuid, {
          op_uuid: m.op_uuid,
          type: m.type,
          table: m.table,
          id: mutationId(m),
          utilisateur: mutationUser(m),
          attempts: (before?.attempts ?? 0) + 1,
          message: errorText(error),
        });
      }
    }
    // Changes no longer handed over were settled elsewhere; they are not shown any more.
    for (const opUuid of [...this.failures.keys()]) {
      if (!seen.has(opUuid)) this.failures.delete(opUuid);
    }
    this.reportFailures();

    if (pulled.comptes_maj !== null) {
      const changed = mergeReportedAccounts(await readAccounts(db), pulled.comptes_maj);
      if (changed.length > 0) {
        const tx = db.transaction('comptes', 'readwrite');
        await Promise.all([...changed.map((a) => tx.store.put(a)), tx.done]);
        await this.options.onAccounts();
      }
      // The server keeps its own list until it is acknowledged, then takes ours again.
      this.tracker.noteTeam();
    }
    if (pulled.invitations_maj !== null) {
      const merged = await this.mergeInvitations(pulled.invitations_maj);
      this.options.onInvitations(merged);
      this.tracker.noteTeam();
    }
    if (report.acknowledged.length > 0 || pulled.comptes_maj || pulled.invitations_maj) {
      try {
        await this.options.lan.acknowledge(
          report.acknowledged,
          pulled.comptes_generation,
          pulled.invitations_generation,
        );
      } catch (error) {
        // Handed over again by the next pull, and then found already applied: the step goes on.
        console.error('Accusé de réception Wi-Fi non transmis :', error);
      }
    }
    if (report.applied > 0) this.options.onApplied();
    report.held = this.heldNow.length;
    if (report.held > 0) {
      const held = new Set(this.heldNow);
      const list = (await readHeldConflicts(db)).filter((c) => held.has(c.recu.op_uuid));
      this.options.onConflicts?.(list);
    }
  }

  /** Applies one received change; false when it was already applied or was refused. */
  private async applyOne(m: PendingMutation): Promise<boolean> {
    const { db } = this.options;
    const user = mutationUser(m);
    const id = mutationId(m);
    const table = m.table;
    const upsert = m.type === 'upsert' && typeof m.record === 'object' && m.record !== null;
    if (!isModuleStore(table) || id === '' || !(upsert || m.type === 'delete')) {
      // Acknowledged once journaled: such a change can never be applied.
      await appendEntry(
        db,
        user,
        REFUSED_MUTATION_ACTION,
        String(m.table),
        `op_uuid=${m.op_uuid};type=${String(m.type)};id=${id}`,
      );
      return false;
    }
    let record = m.record;
    if (upsert) {
      // Checked again here, whatever the host did: a record that does not fit its register is
      // never stored, and the server's copy gets this device's record back.
      const checked = checkRecord(table, m.record);
      if (!checked.ok) {
        await appendEntry(
          db,
          user,
          REFUSED_MUTATION_ACTION,
          table,
          `op_uuid=${m.op_uuid};type=upsert;id=${id};motif=${checked.message}`,
        );
        const stored = (await db.get(table, id)) as Record<string, unknown> | undefined;
        await noteRefusedOperation(db, {
          op_uuid: m.op_uuid,
          utilisateur: user,
          type: 'upsert',
          table,
          id,
          nom: nameOf(table, stored),
          message: `Modification refusée par l'appareil maître. ${checked.message}`,
        });
        this.tracker.noteRecords({ store: table, ids: [id] });
        return false;
      }
      record = checked.record;
    }
    // The server checked this change against its copy, which lags behind this device: it is
    // applied only over the record that copy held, else kept for the owner (judgeReceived).
    let verdict = 'deja_recu' as ReceivedVerdict;
    const check: StoredCheck = async (stored, tx, journal) => {
      // A delete handed over again after it was applied finds nothing left to delete.
      if (m.type === 'delete' && stored === undefined) return false;
      verdict = await judgeReceived(m, stored, user, tx, journal);
      return verdict === 'appliquer';
    };
    if (m.type === 'upsert') await saveRecordIf(db, table, record!, user, check);
    else await deleteRecordIf(db, table, id, user, check);
    if (verdict === 'conserve') {
      this.heldNow.push(m.op_uuid);
      // The server's copy shows the change that was not applied: it gets this device's record.
      this.tracker.noteRecords({ store: table, ids: [id] });
    }
    return verdict === 'appliquer';
  }

  private async mergeInvitations(reported: Record<string, unknown>[]): Promise<Invitation[]> {
    const { db } = this.options;
    const tx = db.transaction('meta', 'readwrite');
    const row = (await tx.store.get(INVITATIONS_KEY)) as { valeur?: unknown } | undefined;
    const local = Array.isArray(row?.valeur)
      ? (row.valeur as Invitation[])
      : [...this.options.sources().invitations];
    const merged = mergeReportedInvitations(local, reported);
    await tx.store.put({ cle: INVITATIONS_KEY, valeur: merged });
    await tx.done;
    return merged;
  }

  /** Publishes what changed here since the last publication; nothing when nothing changed. */
  private async publishPending(): Promise<StepReport['published']> {
    const { tracker } = this;
    if (!tracker.hasChanges()) return 'aucune';
    const { db, lan } = this.options;
    const taken = tracker.take();
    try {
      if (taken.full) {
        const sent = { tombstones: [] as Tombstone[] };
        const answer = await lan.publish(snapshotText(db, this.options.sources(), sent));
        if (!answer.ok) throw new Error('Publication complète refusée');
        this.tombstones = tombstoneIndex(sent.tombstones);
        this.refusals = JSON.stringify(await readRefusedOperations(db));
        return 'complete';
      }
      const changes = await buildChanges(db, taken, this.options.sources(), this.tombstones);
      if (isEmptyChange(changes)) return 'aucune';
      // A phone's change not taken here goes with its record sent again: the phone learns why.
      const refusals = JSON.stringify(await readRefusedOperations(db));
      if (refusals !== this.refusals) {
        changes.operations_refusees = JSON.parse(refusals) as RefusedOperation[];
      }
      const answer = await lan.publishChanges(JSON.stringify(changes));
      if (!answer.ok) throw new Error('Publication partielle refusée');
      this.refusals = refusals;
      for (const t of changes.tombstones ?? []) this.tombstones.set(tombstoneKey(t), t.deleted_at);
      return 'partielle';
    } catch (error) {
      // What the server holds is no longer known for sure: the next publication is whole.
      tracker.giveBack(taken);
      tracker.lose();
      throw error;
    }
  }

  /** Start or stop sharing, as the sharing button does. */
  async toggle(actor: string): Promise<Outcome & { status?: LanStatus }> {
    const { db, lan } = this.options;
    if (!lan.hasHost()) return { ok: false, message: BROWSER_ONLY_MESSAGE };
    const current = this.options.status();
    try {
      if (current.actif) {
        await lan.stop();
        const status = defaultLanStatus();
        this.options.onStatus(status);
        this.tracker.lose();
        await journal(db, actor, 'ARRET_WIFI_LOCAL', 'serveur_lan', 'arrete');
        return { ok: true, message: STOPPED_MESSAGE, status };
      }
      // Everything noted so far goes out with the first snapshot.
      this.tracker.take();
      let status: LanStatus;
      const sent = { tombstones: [] as Tombstone[] };
      // The phones' links and queued changes hold the address: the same port as last time while
      // it is free.
      const lastPort = await readLastPort(db);
      try {
        status = await lan.start(snapshotText(db, this.options.sources(), sent), lastPort);
      } catch (error) {
        this.tracker.lose();
        throw error;
      }
      this.tombstones = tombstoneIndex(sent.tombstones);
      this.refusals = JSON.stringify(await readRefusedOperations(db));
      this.options.onStatus(status);
      await db.put('meta', { cle: LAST_PORT_KEY, valeur: status.port });
      await journal(db, actor, 'DEMARRAGE_WIFI_LOCAL', status.url_base, 'actif');
      const moved = lastPort !== undefined && status.port !== lastPort;
      const message =
        startedMessage(status.url_base) + (moved ? portChangedMessage(lastPort, status.port) : '');
      return { ok: true, message, status };
    } catch (error) {
      return { ok: false, message: SWITCH_FAILED_PREFIX + errorText(error) };
    }
  }

  /** Ends a connected device's session; the account itself stays active. */
  async revoke(session: LanSession, actor: string): Promise<Outcome> {
    const { db, lan } = this.options;
    try {
      await lan.revoke(session.token);
    } catch (error) {
      return { ok: false, message: REVOKE_FAILED_PREFIX + errorText(error) };
    }
    const current = this.options.status();
    this.options.onStatus({
      ...current,
      sessions: current.sessions.filter((s) => s.token !== session.token),
    });
    await journal(
      db,
      actor,
      'REVOCATION_APPAREIL_WIFI',
      deviceName(session),
      session.token.slice(0, 10),
    );
    return { ok: true, message: revokedMessage(session) };
  }
}

function sameSessions(a: readonly LanSession[], b: readonly LanSession[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}

/** An audit entry whose failure does not undo what the host already did. */
async function journal(
  db: KavoriDatabase,
  user: string,
  action: string,
  target: string,
  details: string,
): Promise<void> {
  try {
    await appendEntry(db, user, action, target, details);
  } catch (error) {
    console.error("Entrée d'audit non écrite :", error);
  }
}
