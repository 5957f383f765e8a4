// The secondary device's session with the principal device, composed of its parts: what is kept
// in browser storage (client-store), who is told of changes (observers), what the server's
// answers mean (protocol), exchanges one at a time and the poll's pace (polling), version
// conflicts (conflicts) and the inactivity rule (inactivity). This class holds the state and the
// exchanges themselves: resume, refresh with the revision already held, mutation sender, replay
// of the queue, conflict choice, sign-out.
import type { Account } from '../../security/accounts';
import type { ConflictChoice, PendingConflict, ResolveOutcome } from '../../security/sync-package';
import type { KeyValueStore } from '../../platform/storage';
import { defaultStructure, mergeStructure, type Structure } from '../../core/organisation';
import { MODULE_TABLES } from '../../core/catalogue';
import type { Json, LanApi, Mutation, MutateAnswer } from './api';
import type { HostInformation } from './detect';
import { ClientStore } from './client-store';
import { conflictOf, keepLocalMutation, settleReplayed } from './conflicts';
import { Inactivity } from './inactivity';
import { Observers } from './observers';
import { Exchanges } from './polling';
import { HeldSnapshot, isObject, mutationOf, text, toAccount } from './protocol';
import {
  blockedOf,
  enqueue,
  leaderRefused,
  pendingOf,
  waitingByAccount,
  withoutOperation,
  withoutRecord,
  type QueuedMutation,
} from './queue';
import { displayedTables } from './tables';

export { ACCOUNT_KEY, STRUCTURE_KEY, TOKEN_KEY } from './client-store';
export { INACTIVITY_LIMIT_MS, INACTIVITY_TICK_MS } from './inactivity';
export { POLL_BACKOFF_MAX_MS, POLL_INTERVAL_MS } from './polling';
export { toAccount } from './protocol';

/** The server's refusal of a session silent for more than five minutes. */
const SERVER_IDLE = "Session expirée après 5 minutes d'inactivité.";

/** Asked before a sign-out that leaves changes behind. */
export const unsentQuestion = (n: number) =>
  `${n} modification(s) pas encore envoyée(s) à l'appareil maître. Elles restent gardées sur cet appareil et partiront à la prochaine connexion de ce compte. Se déconnecter quand même ?`;

/** The join screen's line naming who has changes waiting on this browser. */
export function waitingText(list: readonly { auteur: string; nombre: number }[]): string {
  if (list.length === 0) return '';
  const parts = list.map((w) => `${w.nombre} de ${w.auteur || 'un autre compte'}`);
  return `Modifications en attente sur cet appareil : ${parts.join(', ')}. Connectez-vous avec ce compte pour les envoyer.`;
}

export const TEXTS = {
  noSession: 'Session Wi-Fi non active.',
  refreshRevoked: 'Votre session a été révoquée ou a expiré.',
  sendRevoked: 'Session révoquée ou expirée par le Propriétaire.',
  replayRevoked: 'Session révoquée ou expirée.',
  queuedOffline:
    'Hors ligne : opération mise en brouillon local et sera synchronisée au retour du Wi-Fi.',
  conflict: 'Conflit de version détecté (HTTP 409) : choisissez la version à conserver.',
  inactive: "Session Wi-Fi expirée après 5 minutes d'inactivité.",
  hiddenInactive: "Session Wi-Fi fermée après 5 minutes d'inactivité.",
  signedOut: "Vous avez été déconnecté de l'équipe.",
  noConflictSession: 'Conflit Wi-Fi abandonné : aucune session active.',
  notTaken: "Modification non retenue par l'appareil maître.",
  leaderRefused:
    "Non envoyé : la modification qu'il accompagne n'a pas été retenue par l'appareil maître.",
  unsentTitle: 'Modifications pas encore envoyées',
  networkLost:
    "Liaison Wi-Fi avec l'appareil maître perdue plus de 5 minutes : la session a été fermée. Reconnectez-vous ; les modifications en attente sur cet appareil seront envoyées ensuite.",
} as const;

export interface SecondaryState {
  token: string;
  account?: Account;
  structure: Structure;
  /** Module store → records of the last snapshot with this account's pending changes laid over. */
  tables: Record<string, Json[]>;
  connected: boolean;
  /** Changes of this account waiting to be sent. */
  pending: number;
  /** Changes of this account the server refused or found in conflict, kept until dealt with. */
  blocked: QueuedMutation[];
  /** The reason of the last sign-out, shown on the join screen. */
  joinMessage: string;
}

export type SendResult =
  | { ok: true; record: Json; horsLigne?: boolean; message?: string }
  | { ok: false; message: string; conflit?: boolean };

export interface ClientDeps {
  api: LanApi;
  session: KeyValueStore | undefined;
  local: KeyValueStore | undefined;
  /** Kept by every port of the host: the queue is found again on another port. */
  shared?: KeyValueStore;
  now?: () => number;
  uuid?: () => string;
}

export class SecondaryClient {
  private state: SecondaryState;
  private readonly observers = new Observers();
  private readonly store: ClientStore;
  private readonly snapshot = new HeldSnapshot();
  private readonly exchanges = new Exchanges(() => this.state.connected);
  private readonly inactivity: Inactivity;
  private readonly now: () => number;
  private readonly uuid: () => string;
  /** Receives the version conflicts met by this device's changes (the conflict dialog). */
  onConflicts: (conflicts: PendingConflict[]) => void = () => {};

  constructor(
    readonly host: HostInformation,
    private readonly deps: ClientDeps,
  ) {
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.store = new ClientStore(deps.session, deps.local, deps.shared);
    this.inactivity = new Inactivity(this.now);
    this.state = {
      token: '',
      structure: defaultStructure(),
      tables: displayedTables({}, []),
      connected: true,
      pending: 0,
      blocked: [],
      joinMessage: '',
    };
  }

  getState = (): SecondaryState => this.state;

  /** The requests, for the join screen. */
  get api(): LanApi {
    return this.deps.api;
  }

  subscribe = this.observers.subscribe;

  /** Calls `listener` each time the records shown for `store` change. */
  watchStore(store: string, listener: () => void): () => void {
    return this.observers.watchStore(store, listener);
  }

  /** Whether an exchange is running (the poll then skips its turn). */
  get busy() {
    return this.exchanges.busy;
  }

  private set(change: Partial<SecondaryState>) {
    const before = this.state.tables;
    this.state = { ...this.state, ...change };
    this.observers.notify(before, change.tables);
  }

  private exclusive<T>(work: () => Promise<T>): Promise<T> {
    return this.exchanges.run(work);
  }

  /** The shown tables and the queue counters, from the snapshot and the stored queue. */
  private tablesAndCounters(): Partial<SecondaryState> {
    const id = this.state.account?.id ?? '';
    const queue = this.store.queue();
    const pending = id ? pendingOf(queue, id) : [];
    const tables = displayedTables(this.snapshot.records, pending);
    // Stores whose content did not change keep their array, so open lists are not reloaded.
    for (const store of MODULE_TABLES) {
      const previous = this.state.tables[store];
      const next = tables[store]!;
      if (previous && previous.length === 0 && next.length === 0) tables[store] = previous;
    }
    return { tables, pending: pending.length, blocked: id ? blockedOf(queue, id) : [] };
  }

  private takeSnapshot(body: Json) {
    this.snapshot.take(body);
    const change: Partial<SecondaryState> = { connected: true };
    if (isObject(body['structure'])) {
      change.structure = mergeStructure(body['structure']);
      this.store.keepStructure(body['structure']);
    }
    if (isObject(body['compte'])) {
      change.account = toAccount(body['compte']);
      this.store.keepAccount(change.account);
    }
    this.state = { ...this.state, ...change };
    this.takeRefusals(body['operations_refusees']);
    this.set({ ...change, ...this.tablesAndCounters() });
  }

  /**
   * The changes of this account that the principal device did not take (set aside for its owner,
   * or refused): each joins the list of refused changes once, until the user discards it.
   */
  private takeRefusals(value: unknown) {
    const owner = this.state.account?.id;
    if (!owner || !Array.isArray(value)) return;
    const seen = this.store.seenRefusals();
    const fresh = value.filter(
      (e): e is Json => isObject(e) && text(e['op_uuid']) !== '' && !seen.has(text(e['op_uuid'])),
    );
    if (fresh.length === 0) return;
    let queue = this.store.queue();
    const at = new Date(this.now()).toISOString();
    for (const e of fresh) {
      const opUuid = text(e['op_uuid']);
      const id = text(e['id']);
      const nom = text(e['nom']);
      const message = text(e['message']) || TEXTS.notTaken;
      const remove = e['type'] === 'delete';
      queue = [
        ...withoutOperation(queue, opUuid),
        {
          op_uuid: opUuid,
          type: remove ? 'delete' : 'upsert',
          table: text(e['table']),
          ...(remove ? { id } : { record: { id } }),
          cree_le: at,
          compte_id: owner,
          bloquee: { motif: 'refus', message: nom ? `« ${nom} » : ${message}` : message },
        },
      ];
    }
    this.store.storeQueue(queue);
    this.store.keepSeenRefusals(fresh.map((e) => text(e['op_uuid'])));
  }

  /**
   * At start-up: a token kept by this tab signs the page in again. Only the server's refusal
   * (401 or 403) ends the session; a server that does not answer, answers late or fails (5xx,
   * not its JSON) leaves it as it was, so a Wi-Fi blip neither signs the user out nor strands
   * the changes waiting in the queue: the page opens offline with the account and the
   * organisation kept beside the token, changes are queued, and the poll resumes once the server
   * answers.
   */
  async resume(): Promise<void> {
    const token = this.store.token();
    if (!token) return;
    const answer = await this.deps.api.snapshot(token);
    if (answer.kind === 'ok' && isObject(answer.body['compte'])) {
      this.state = { ...this.state, token };
      this.inactivity.touch();
      this.takeSnapshot(answer.body);
      return;
    }
    if (answer.kind === 'failed') {
      const account = this.store.account();
      // Without the account the shell cannot open; the token stays for the next load.
      if (!account) return this.set({ joinMessage: answer.message });
      this.inactivity.touch();
      this.state = { ...this.state, token, account };
      this.exchanges.openedOffline();
      const structure = this.store.structure();
      this.set({
        connected: false,
        ...(structure ? { structure: mergeStructure(structure) } : {}),
        ...this.tablesAndCounters(),
      });
      return;
    }
    this.store.forgetSession();
    this.set({ joinMessage: answer.kind === 'ok' ? '' : answer.message });
  }

  /** The join screen signed in: the session starts and the first snapshot is fetched. */
  async signedIn(token: string, compte: Json, structure?: Json): Promise<void> {
    this.store.keepToken(token);
    this.store.keepAccount(toAccount(compte));
    if (structure) this.store.keepStructure(structure);
    this.snapshot.clear();
    this.inactivity.touch();
    this.inactivity.forgetHidden();
    this.state = { ...this.state, token, account: toAccount(compte) };
    this.set({
      joinMessage: '',
      connected: true,
      structure: mergeStructure(structure ?? {}),
      ...this.tablesAndCounters(),
    });
    await this.refresh();
  }

  refresh(): Promise<void> {
    return this.exclusive(() => this.refreshNow());
  }

  private async refreshNow(): Promise<void> {
    const token = this.state.token;
    if (!token) return;
    const answer = await this.deps.api.snapshot(token, this.snapshot.revision);
    if (token !== this.state.token) return;
    if (answer.kind === 'revoked')
      return this.signOutNow(answer.message || TEXTS.refreshRevoked, false);
    if (answer.kind === 'failed') return this.set({ connected: false });
    this.takeSnapshot(answer.body);
  }

  /**
   * Sends one change from the workspace; offline it waits in the queue and is shown at once.
   * `after` names the change this one goes with (its `op_uuid`): should that one be refused or
   * meet a newer version, this one is not sent, now or from the queue.
   */
  send(op: Omit<Mutation, 'op_uuid' | 'cree_le'>, after?: string): Promise<SendResult> {
    return this.exclusive(async () => {
      const token = this.state.token;
      const owner = this.state.account?.id ?? '';
      if (!token) return { ok: false, message: TEXTS.noSession };
      const opUuid = text(op.record?.['op_uuid']) || this.uuid();
      const mutation: Mutation = {
        ...op,
        op_uuid: opUuid,
        cree_le: new Date(this.now()).toISOString(),
      };
      // Earlier changes still waiting go first, so the server sees them in the order made.
      if (pendingOf(this.store.queue(), owner).length > 0) await this.replayNow();
      if (token !== this.state.token) return { ok: false, message: this.state.joinMessage };
      if (leaderRefused(this.store.queue(), after)) {
        return { ok: false, message: TEXTS.leaderRefused };
      }
      const answer: MutateAnswer =
        pendingOf(this.store.queue(), owner).length > 0
          ? { kind: 'offline', message: '' }
          : await this.deps.api.mutate(token, mutation, false);
      if (token !== this.state.token) return { ok: false, message: this.state.joinMessage };
      switch (answer.kind) {
        case 'revoked': {
          const message = answer.message || TEXTS.sendRevoked;
          this.signOutNow(message, false);
          return { ok: false, message };
        }
        case 'offline': {
          this.store.storeQueue(
            enqueue(this.store.queue(), {
              ...mutation,
              compte_id: owner,
              auteur: this.author(),
              ...(after ? { apres: after } : {}),
            }),
          );
          this.set({ connected: false, ...this.tablesAndCounters() });
          return {
            ok: true,
            horsLigne: true,
            record: op.record ?? {},
            message: TEXTS.queuedOffline,
          };
        }
        case 'conflict': {
          this.set({ connected: true });
          if (op.type === 'upsert' && op.record && answer.current) {
            this.onConflicts([conflictOf(op.table, op.record, answer.current)]);
            return { ok: false, conflit: true, message: TEXTS.conflict };
          }
          return { ok: false, message: answer.message };
        }
        case 'refused':
          this.set({ connected: true });
          return { ok: false, message: answer.message };
        case 'accepted': {
          await this.refreshNow();
          const record = answer.body['record'];
          return { ok: true, record: isObject(record) ? record : (op.record ?? {}) };
        }
      }
    });
  }

  replay(): Promise<void> {
    return this.exclusive(() => this.replayNow());
  }

  private async replayNow(): Promise<void> {
    const token = this.state.token;
    const owner = this.state.account?.id ?? '';
    if (!token || !owner) return;
    const conflicts: PendingConflict[] = [];
    let offline = false;
    for (const entry of pendingOf(this.store.queue(), owner)) {
      // A change that goes with one just refused leaves the queue unsent.
      if (leaderRefused(this.store.queue(), entry.apres)) {
        this.store.storeQueue(withoutOperation(this.store.queue(), entry.op_uuid));
        continue;
      }
      const answer = await this.deps.api.mutate(token, mutationOf(entry), false);
      if (token !== this.state.token) return;
      if (answer.kind === 'revoked') {
        return this.signOutNow(answer.message || TEXTS.replayRevoked, false);
      }
      if (answer.kind === 'offline') {
        offline = true;
        break;
      }
      // Each outcome is stored at once: a page closed mid-replay neither loses nor resends it.
      this.store.storeQueue(settleReplayed(this.store.queue(), entry, answer, conflicts));
      this.state = { ...this.state, connected: true };
    }
    this.set({ ...(offline ? { connected: false } : {}), ...this.tablesAndCounters() });
    if (conflicts.length > 0) this.onConflicts(conflicts);
    if (!offline) await this.refreshNow();
  }

  /** The banner's button and the poll: the queue when it holds changes, else a fresh snapshot. */
  synchronise(): Promise<void> {
    return this.exclusive(() => (this.state.pending > 0 ? this.replayNow() : this.refreshNow()));
  }

  /** The poll's turn: skipped while an exchange is still running. */
  poll(): Promise<void> | undefined {
    if (!this.state.token || !this.state.account || this.busy) return undefined;
    return this.synchronise();
  }

  /** The wait before the next poll: 4 s, doubled after each silent exchange in a row, to 12 s. */
  pollDelay(): number {
    return this.exchanges.delay();
  }

  /** The network may be back (the browser says so, or the page is shown again): try now. */
  wake(): Promise<void> | undefined {
    return this.state.connected ? undefined : this.poll();
  }

  private author(): string {
    const account = this.state.account;
    if (!account) return '';
    const name = account.nom_complet || account.identifiant;
    return name === account.identifiant ? name : `${name} (${account.identifiant})`;
  }

  /** The changes on this browser still to be sent, per account: the join screen names them. */
  waitingChanges() {
    return waitingByAccount(this.store.queue());
  }

  /** A refused or conflicting change the user chose to drop. */
  discard(opUuid: string) {
    this.store.storeQueue(withoutOperation(this.store.queue(), opUuid));
    this.set(this.tablesAndCounters());
  }

  /** Shows a kept conflict again in the conflict dialog. */
  review(opUuid: string) {
    const entry = this.state.blocked.find((e) => e.op_uuid === opUuid);
    if (entry?.record && entry.bloquee?.distant) {
      this.onConflicts([conflictOf(entry.table, entry.record, entry.bloquee.distant)]);
    }
  }

  /** The conflict dialog's choice for a LAN conflict. */
  resolveConflict(conflict: PendingConflict, choice: ConflictChoice): Promise<ResolveOutcome> {
    return this.exclusive(async (): Promise<ResolveOutcome> => {
      const token = this.state.token;
      const owner = this.state.account?.id ?? '';
      if (!token) return { ok: false, message: TEXTS.noConflictSession };
      this.store.storeQueue(withoutRecord(this.store.queue(), owner, conflict.table, conflict.id));
      let message = '';
      if (choice === 'local') {
        const mutation = keepLocalMutation(
          conflict,
          this.uuid(),
          new Date(this.now()).toISOString(),
        );
        const answer = await this.deps.api.mutate(token, mutation, true);
        if (token !== this.state.token) return { ok: false, message: this.state.joinMessage };
        if (answer.kind === 'revoked') {
          message = answer.message || TEXTS.sendRevoked;
          this.signOutNow(message, false);
          return { ok: false, message };
        }
        if (answer.kind === 'offline') {
          // Sent again once the network is back; its base is the distant version it overrides.
          this.store.storeQueue(
            enqueue(this.store.queue(), { ...mutation, compte_id: owner, auteur: this.author() }),
          );
          message = TEXTS.queuedOffline;
        } else if (answer.kind !== 'accepted') {
          message = answer.message;
        }
      }
      this.set(this.tablesAndCounters());
      await this.refreshNow();
      return { ok: message === '' || message === TEXTS.queuedOffline, message };
    });
  }

  /** Ends the session; `tellServer` when the user or the inactivity rule ends it. */
  signOut(message: string, tellServer: boolean) {
    this.signOutNow(message, tellServer);
  }

  private signOutNow(given: string, tellServer: boolean) {
    // The server counts silence from its last request: a phone out of Wi-Fi range is silent
    // though the person kept working on it. Then it is the network that was lost, said as such.
    const message =
      given === SERVER_IDLE && !this.state.connected && !this.inactivity.idle()
        ? TEXTS.networkLost
        : given;
    const token = this.state.token;
    this.store.forgetSession();
    if (tellServer && token) void this.deps.api.logout(token);
    this.snapshot.clear();
    this.inactivity.forgetHidden();
    this.state = { ...this.state, token: '', account: undefined };
    this.set({
      token: '',
      account: undefined,
      joinMessage: message,
      connected: true,
      ...this.tablesAndCounters(),
    });
  }

  /** A key or pointer press. */
  touch() {
    this.inactivity.touch();
  }

  /** The inactivity rule's tick (every 15 s). */
  inactivityTick() {
    if (this.state.token && this.inactivity.idle()) this.signOutNow(TEXTS.inactive, true);
  }

  /** The page was hidden or shown again. */
  visibility(hidden: boolean) {
    if (this.inactivity.shownAfterLimit(hidden) && this.state.token) {
      this.signOutNow(TEXTS.hiddenInactive, true);
    }
  }
}
