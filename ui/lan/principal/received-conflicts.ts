// Changes from secondary devices that this principal device received but did not apply, because
// the record here changed (or was deleted, or was created) after the server's copy that the change
// was checked against. Each is kept in the database, in the same transaction that turned it down
// and before the server is told it arrived, and waits for the owner in the conflict dialog.
import { isModuleStore, type ModuleStore } from '../../core/catalogue';
import type { KavoriDatabase, WriteTransaction } from '../../core/database';
import { writeWithJournal, type JournalWriter } from '../../core/journal';
import { announceChanges } from '../../core/record-changes';
import { deleteRecordsIn, type PendingConflict } from '../../core/record-engine/records';
import type { StoredRecord } from '../../core/record-engine/stored-record';
import { forgetTombstonesIn } from '../../core/record-engine/tombstones';
import { reportDatabaseError } from '../../core/database';
import type { PendingMutation } from './host-lan';
import { versionOf, type ConflictChoice, type ResolveOutcome } from '../../security/sync-package';
import { conflictRecordName } from '../../security/conflicts';

/** The `meta` key of the kept changes, oldest first. */
export const RECEIVED_CONFLICTS_KEY = 'conflits_wifi';
/**
 * The `meta` key of the operations of received changes applied here, newest last: a change
 * handed over again after its acknowledgement was lost is known by it, even when the record was
 * changed here since.
 */
export const APPLIED_OPERATIONS_KEY = 'operations_wifi_appliquees';
/** As many as the server remembers. */
export const APPLIED_OPERATIONS_CAP = 1000;
/** Audit action of a received change kept for the owner to settle. */
export const HELD_ACTION = 'CONFLIT_WIFI_EN_ATTENTE';

/** A conflict of the list, as stored: every one carries its received operation. */
export type HeldConflict = PendingConflict & { recu: { op_uuid: string; utilisateur: string } };

const isHeld = (value: unknown): value is HeldConflict => {
  if (typeof value !== 'object' || value === null) return false;
  const c = value as Partial<HeldConflict>;
  return (
    typeof c.table === 'string' &&
    typeof c.id === 'string' &&
    typeof c.local === 'object' &&
    typeof c.distant === 'object' &&
    typeof c.recu?.op_uuid === 'string'
  );
};

function asHeldList(value: unknown): HeldConflict[] {
  return Array.isArray(value) ? value.filter(isHeld) : [];
}

export async function readHeldConflictsIn(tx: WriteTransaction): Promise<HeldConflict[]> {
  return asHeldList((await tx.objectStore('meta').get(RECEIVED_CONFLICTS_KEY))?.valeur);
}

async function writeHeldConflictsIn(tx: WriteTransaction, list: HeldConflict[]): Promise<void> {
  await tx.objectStore('meta').put({ cle: RECEIVED_CONFLICTS_KEY, valeur: list });
}

/** The kept changes, for the conflict dialog at start-up. */
export async function readHeldConflicts(db: KavoriDatabase): Promise<HeldConflict[]> {
  return asHeldList((await db.get('meta', RECEIVED_CONFLICTS_KEY))?.valeur);
}

const mutationId = (m: PendingMutation) =>
  m.type === 'delete' ? String(m.id ?? '') : String(m.record?.['id'] ?? '');

/**
 * Whether the stored record is the one the server's copy held when it accepted the change. A host
 * that does not name that record (an older one) gets its changes applied as they come.
 */
export function replacesStored(m: PendingMutation, stored: StoredRecord | undefined): boolean {
  const base = m.base_version;
  if (typeof base !== 'number') return true;
  if (base === 0) return stored === undefined;
  if (stored === undefined) return false;
  // Both sides raise versions from the same number: an operation names one content, a version
  // does not.
  if (typeof m.base_op_uuid === 'string' && m.base_op_uuid !== '') {
    return stored.op_uuid === m.base_op_uuid;
  }
  return versionOf(stored) === base;
}

/** The conflict of a received change turned down over `stored`. */
export function receivedConflict(
  m: PendingMutation,
  stored: StoredRecord | undefined,
  user: string,
): HeldConflict {
  const id = mutationId(m);
  const conflict: HeldConflict = {
    table: m.table,
    id,
    local: stored ?? ({ id } as StoredRecord),
    distant:
      m.type === 'delete'
        ? ({ id, version_enregistrement: Number(m.base_version ?? 0) + 1 } as StoredRecord)
        : (m.record as StoredRecord),
    source: 'wifi',
    recu: { op_uuid: m.op_uuid, utilisateur: user },
  };
  if (stored === undefined) conflict.suppression = 'locale';
  else if (m.type === 'delete') conflict.suppression = 'distante';
  return conflict;
}

export type ReceivedVerdict = 'appliquer' | 'deja_recu' | 'conserve';

/**
 * Decides, inside the write's transaction, what becomes of a received change over `stored`: a
 * change already applied (its operation is stored, or noted as applied) or already kept is
 * skipped; one for a record that still has kept changes
 * waits behind them; one made over another record than the stored one is kept with its audit
 * entry. Only `appliquer` lets the write go on.
 */
export async function judgeReceived(
  m: PendingMutation,
  stored: StoredRecord | undefined,
  user: string,
  tx: WriteTransaction,
  journal: JournalWriter,
): Promise<ReceivedVerdict> {
  if (stored?.op_uuid === m.op_uuid) return 'deja_recu';
  const meta = tx.objectStore('meta');
  const row = await meta.get(APPLIED_OPERATIONS_KEY);
  const applied = Array.isArray(row?.valeur) ? (row.valeur as unknown[]) : [];
  if (applied.includes(m.op_uuid)) return 'deja_recu';
  const list = await readHeldConflictsIn(tx);
  if (list.some((c) => c.recu.op_uuid === m.op_uuid)) return 'deja_recu';
  const id = mutationId(m);
  const waiting = list.some((c) => c.table === m.table && c.id === id);
  if (!waiting && replacesStored(m, stored)) {
    const kept = [...applied, m.op_uuid].slice(-APPLIED_OPERATIONS_CAP);
    await meta.put({ cle: APPLIED_OPERATIONS_KEY, valeur: kept });
    return 'appliquer';
  }
  list.push(receivedConflict(m, stored, user));
  await writeHeldConflictsIn(tx, list);
  await journal.append(user, HELD_ACTION, `${m.table}:${id}`, `op_uuid=${m.op_uuid}`);
  return 'conserve';
}

/** The record the conflict's local side stands for: undefined for a deletion. */
const localRecord = (c: PendingConflict) => (c.suppression === 'locale' ? undefined : c.local);

const sameRecord = (a: StoredRecord | undefined, b: StoredRecord | undefined) =>
  JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

export interface HeldOutcome extends ResolveOutcome {
  again?: HeldConflict;
}

/**
 * Settles a kept change. The stored record is read again first: when it changed since the
 * conflict was shown, the conflict is compared anew with it and nothing is written. Otherwise the
 * chosen side is written above both versions (a deletion deletes), with its audit entry, and the
 * kept change is dropped, all in one transaction.
 */
export async function resolveHeldConflict(
  db: KavoriDatabase,
  conflict: PendingConflict,
  choice: ConflictChoice,
  user: string,
  now: Date = new Date(),
): Promise<HeldOutcome> {
  // Named as a person knows the record, not by a cut identifier.
  const id = conflictRecordName(conflict);
  const table = conflict.table;
  const opUuid = conflict.recu?.op_uuid;
  if (!isModuleStore(table) || opUuid === undefined) {
    return { ok: false, message: `Conflit abandonné : table inconnue « ${table} ».` };
  }
  try {
    const outcome = await writeWithJournal(db, [table], async (tx, journal) =>
      settleIn(tx, journal, table, conflict, opUuid, choice, user, now),
    );
    if (outcome.ok) announceChanges([{ store: table, ids: [conflict.id] }]);
    return outcome;
  } catch (error) {
    return { ok: false, message: `Conflit non résolu sur ${id} : ${reportDatabaseError(error)}` };
  }
}

async function settleIn(
  tx: WriteTransaction,
  journal: JournalWriter,
  table: ModuleStore,
  conflict: PendingConflict,
  opUuid: string,
  choice: ConflictChoice,
  user: string,
  now: Date,
): Promise<HeldOutcome> {
  const id = conflictRecordName(conflict);
  const list = await readHeldConflictsIn(tx);
  const index = list.findIndex((c) => c.recu.op_uuid === opUuid);
  if (index < 0) return { ok: false, message: `Conflit déjà traité sur ${id}.` };
  const records = tx.objectStore(table);
  const current = (await records.get(conflict.id)) as StoredRecord | undefined;
  const held = list[index]!;
  if (!sameRecord(current, localRecord(held))) {
    const again: HeldConflict = { ...held, local: current ?? ({ id: held.id } as StoredRecord) };
    if (current === undefined) again.suppression = 'locale';
    else if (again.suppression === 'locale') delete again.suppression;
    list[index] = again;
    await writeHeldConflictsIn(tx, list);
    return {
      ok: false,
      message: `La fiche ${id} a changé entre-temps : comparez de nouveau les deux versions.`,
      again,
    };
  }
  list.splice(index, 1);
  await writeHeldConflictsIn(tx, list);
  const version = Math.max(versionOf(held.local), versionOf(held.distant)) + 1;
  const chosen = choice === 'local' ? localRecord(held) : held.distant;
  const deletion =
    (choice === 'local' && held.suppression === 'locale') ||
    (choice === 'distant' && held.suppression === 'distante');
  let details = `version=${version}`;
  if (deletion) {
    details = 'suppression';
    if (current !== undefined) await deleteRecordsIn(tx, journal, table, [conflict.id], user);
  } else {
    const record: StoredRecord = {
      ...chosen!,
      id: held.id,
      version_enregistrement: version,
      op_uuid: crypto.randomUUID(),
      modifie_le: now.toISOString(),
      est_formation: false,
    };
    await records.put(record);
    await forgetTombstonesIn(tx, table, new Set([held.id]));
  }
  await journal.append(
    user,
    choice === 'local' ? 'CONFLIT_RESOLU_LOCAL' : 'CONFLIT_RESOLU_DISTANT',
    `${table}:${held.id}`,
    details,
  );
  const label = choice === 'local' ? 'version locale conservée' : 'version distante appliquée';
  return { ok: true, message: `Conflit résolu sur ${id} (${label}).` };
}
