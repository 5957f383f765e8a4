// The secondary device's session with the principal device: the token, the account, the tables
// of the last snapshot with the offline queue laid over them, and every exchange with the LAN
// server (resume, refresh with the revision already held, mutation sender, replay of the queue,
// sign-out, inactivity). Exchanges run one after the other, so the queue is replayed in order
// and a change typed meanwhile is sent after it.
import type { Account } from '../../security/accounts';
import type { ConflictChoice, PendingConflict, ResolveOutcome } from '../../security/sync-package';
import type { StoredRecord } from '../../core/record-engine/stored-record';
import { readKey, removeKey, writeKey, type KeyValueStore } from '../../platform/storage';
import { defaultStructure, mergeStructure, type Structure } from '../../core/organisation';
import type { Json, LanApi, Mutation, MutateAnswer } from './api';
import type { HostInformation } from './detect';
import {
  blockOperation,
  blockedOf,
  enqueue,
  pendingOf,
  readQueue,
  withoutOperation,
  withoutRecord,
  writeQueue,
  type QueuedMutation,
} from './queue';
import {
  applyPartialAnswer,
  displayedTables,
  fromFullAnswer,
  isPartial,
  storeRecords,
  type SnapshotData,
} from './tables';
import { MODULE_TABLES } from '../../core/catalogue';

export const TOKEN_KEY = 'kavori-wifi-secondary-token';
/** The account of the session (secrets stripped), kept beside the token for a resume offline. */
export const ACCOUNT_KEY = 'kavori-wifi-secondary-account';
/** The organisation of the last snapshot, its pictures left out (session storage is small). */
export const STRUCTURE_KEY = 'kavori-wifi-secondary-structure';
export const POLL_INTERVAL_MS = 4000;
/** The longest wait between two tries while the server does not answer. */
export const POLL_BACKOFF_MAX_MS = 12_000;
export const INACTIVITY_TICK_MS = 15_000;
export const INACTIVITY_LIMIT_MS = 300_000;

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
  now?: () => number;
  uuid?: () => string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The account the server returned (secrets stripped) in the shape the shell uses. */
export function toAccount(compte: Json): Account {
  return {
    id: text(compte['id']),
    identifiant: text(compte['identifiant']),
    nom_affiche: text(compte['nom_affiche']),
    nom_complet: text(compte['nom_complet']) || text(compte['identifiant']),
    role: text(compte['role']) || 'lecteur',
    sel_hex: '',
    pin_hash_hex: '',
    actif: compte['actif'] !== false,
    cree_le: text(compte['cree_le']),
  };
}

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function readStoredObject(store: KeyValueStore | undefined, key: string): Json | undefined {
  const stored = readKey(store, key);
  if (!stored) return undefined;
  try {
    const value: unknown = JSON.parse(stored);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

/** The account kept by this tab, when it reads as one. */
function readStoredAccount(store: KeyValueStore | undefined): Account | undefined {
  const compte = readStoredObject(store, ACCOUNT_KEY);
  if (!compte || typeof compte['id'] !== 'string' || compte['id'] === '') return undefined;
  return toAccount(compte);
}

const versionOf = (record: Json | undefined) => {
  const v = record?.['version_enregistrement'];
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 1;
};

/** The members the server reads, without the queue's own marks. */
function mutationOf(entry: QueuedMutation): Mutation {
  const { compte_id: _owner, bloquee: _blocked, ...mutation } = entry;
  return mutation;
}

export class SecondaryClient {
  private state: SecondaryState;
  private readonly listeners = new Set<() => void>();
  private readonly storeWatchers = new Map<string, Set<() => void>>();
  private data: SnapshotData | undefined;
  private base: Record<string, Json[]> = {};
  private chain: Promise<unknown> = Promise.resolve();
  private running = 0;
  private lastActivity = 0;
  /** Exchanges in a row that found the server silent: the poll waits longer after each. */
  private silentExchanges = 0;
  private hiddenSince: number | undefined;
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

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Calls `listener` each time the records shown for `store` change. */
  watchStore(store: string, listener: () => void): () => void {
    let set = this.storeWatchers.get(store);
    if (!set) this.storeWatchers.set(store, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  /** Whether an exchange is running (the poll then skips its turn). */
  get busy() {
    return this.running > 0;
  }

  private set(change: Partial<SecondaryState>) {
    const before = this.state.tables;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
    if (change.tables) {
      for (const store of MODULE_TABLES) {
        if (before[store] === change.tables[store]) continue;
        for (const watcher of [...(this.storeWatchers.get(store) ?? [])]) watcher();
      }
    }
  }

  /** Runs exchanges one after the other. */
  private exclusive<T>(work: () => Promise<T>): Promise<T> {
    this.running += 1;
    const next = this.chain.then(work, work);
    this.chain = next.then(
      () => undefined,
      () => undefined,
    );
    return next.finally(() => {
      this.running -= 1;
      this.silentExchanges = this.state.connected ? 0 : this.silentExchanges + 1;
    });
  }

  private queue(): QueuedMutation[] {
    return readQueue(this.deps.local);
  }

  /** The shown tables and the queue counters, from the snapshot and the stored queue. */
  private tablesAndCounters(): Partial<SecondaryState> {
    const id = this.state.account?.id ?? '';
    const queue = this.queue();
    const pending = id ? pendingOf(queue, id) : [];
    const tables = displayedTables(this.base, pending);
    // Stores whose content did not change keep their array, so open lists are not reloaded.
    for (const store of MODULE_TABLES) {
      const previous = this.state.tables[store];
      const next = tables[store]!;
      if (previous && previous.length === 0 && next.length === 0) tables[store] = previous;
    }
    return { tables, pending: pending.length, blocked: id ? blockedOf(queue, id) : [] };
  }

  private storeQueue(queue: readonly QueuedMutation[]) {
    writeQueue(this.deps.local, queue);
  }

  // ---- snapshot

  /** Takes a snapshot answer: a partial one changes what is held, a full one replaces it. */
  private takeSnapshot(body: Json) {
    if (this.data && isPartial(body)) {
      const changes = applyPartialAnswer(this.data, body);
      for (const store of changes.keys()) this.base[store] = storeRecords(this.data, store);
    } else {
      this.data = fromFullAnswer(body);
      this.base = {};
      for (const store of this.data.tables.keys())
        this.base[store] = storeRecords(this.data, store);
    }
    const change: Partial<SecondaryState> = { connected: true };
    if (isObject(body['structure'])) {
      change.structure = mergeStructure(body['structure']);
      this.keepStructure(body['structure']);
    }
    if (isObject(body['compte'])) {
      change.account = toAccount(body['compte']);
      this.keepAccount(change.account);
    }
    this.state = { ...this.state, ...change };
    this.set({ ...change, ...this.tablesAndCounters() });
  }

  private keep(key: string, value: object) {
    const text = JSON.stringify(value);
    if (readKey(this.deps.session, key) !== text) writeKey(this.deps.session, key, text);
  }

  private keepAccount(account: Account) {
    const { sel_hex: _salt, pin_hash_hex: _pin, ...kept } = account;
    this.keep(ACCOUNT_KEY, kept);
  }

  private keepStructure(structure: Json) {
    this.keep(
      STRUCTURE_KEY,
      Object.fromEntries(Object.entries(structure).filter(([key]) => !key.endsWith('DataUrl'))),
    );
  }

  private forgetSession() {
    for (const key of [TOKEN_KEY, ACCOUNT_KEY, STRUCTURE_KEY]) removeKey(this.deps.session, key);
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
    const token = readKey(this.deps.session, TOKEN_KEY);
    if (!token) return;
    const answer = await this.deps.api.snapshot(token);
    if (answer.kind === 'ok' && isObject(answer.body['compte'])) {
      this.state = { ...this.state, token };
      this.lastActivity = this.now();
      this.takeSnapshot(answer.body);
      return;
    }
    if (answer.kind === 'failed') {
      const account = readStoredAccount(this.deps.session);
      // Without the account the shell cannot open; the token stays for the next load.
      if (!account) return this.set({ joinMessage: answer.message });
      this.lastActivity = this.now();
      this.state = { ...this.state, token, account };
      this.silentExchanges = 1;
      const structure = readStoredObject(this.deps.session, STRUCTURE_KEY);
      this.set({
        connected: false,
        ...(structure ? { structure: mergeStructure(structure) } : {}),
        ...this.tablesAndCounters(),
      });
      return;
    }
    this.forgetSession();
    this.set({ joinMessage: answer.kind === 'ok' ? '' : answer.message });
  }

  /** The join screen signed in: the session starts and the first snapshot is fetched. */
  async signedIn(token: string, compte: Json, structure?: Json): Promise<void> {
    writeKey(this.deps.session, TOKEN_KEY, token);
    this.keepAccount(toAccount(compte));
    if (structure) this.keepStructure(structure);
    this.data = undefined;
    this.base = {};
    this.lastActivity = this.now();
    this.hiddenSince = undefined;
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
    const answer = await this.deps.api.snapshot(token, this.data?.revision);
    if (token !== this.state.token) return;
    if (answer.kind === 'revoked')
      return this.signOutNow(answer.message || TEXTS.refreshRevoked, false);
    if (answer.kind === 'failed') return this.set({ connected: false });
    this.takeSnapshot(answer.body);
  }

  // ---- changes

  /** Sends one change from the workspace; offline it waits in the queue and is shown at once. */
  send(op: Omit<Mutation, 'op_uuid' | 'cree_le'>): Promise<SendResult> {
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
      if (pendingOf(this.queue(), owner).length > 0) await this.replayNow();
      if (token !== this.state.token) return { ok: false, message: this.state.joinMessage };
      const answer: MutateAnswer =
        pendingOf(this.queue(), owner).length > 0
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
          this.storeQueue(enqueue(this.queue(), { ...mutation, compte_id: owner }));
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
            this.onConflicts([this.conflictOf(op.table, op.record, answer.current)]);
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

  private conflictOf(table: string, local: Json, distant: Json): PendingConflict {
    return {
      id: text(local['id']),
      table,
      local: local as StoredRecord,
      distant: distant as StoredRecord,
      source: 'wifi',
    };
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
    for (const entry of pendingOf(this.queue(), owner)) {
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
      let queue = this.queue();
      if (answer.kind === 'accepted') {
        queue = withoutOperation(queue, entry.op_uuid);
      } else if (
        answer.kind === 'conflict' &&
        entry.type === 'upsert' &&
        entry.record &&
        answer.current
      ) {
        conflicts.push(this.conflictOf(entry.table, entry.record, answer.current));
        queue = blockOperation(queue, entry.op_uuid, {
          motif: 'conflit',
          message: answer.message,
          distant: answer.current,
        });
      } else {
        queue = blockOperation(queue, entry.op_uuid, { motif: 'refus', message: answer.message });
      }
      this.storeQueue(queue);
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
    if (this.silentExchanges <= 1) return POLL_INTERVAL_MS;
    return Math.min(POLL_INTERVAL_MS * 2 ** (this.silentExchanges - 1), POLL_BACKOFF_MAX_MS);
  }

  /** The network may be back (the browser says so, or the page is shown again): try now. */
  wake(): Promise<void> | undefined {
    return this.state.connected ? undefined : this.poll();
  }

  /** A refused or conflicting change the user chose to drop. */
  discard(opUuid: string) {
    this.storeQueue(withoutOperation(this.queue(), opUuid));
    this.set(this.tablesAndCounters());
  }

  /** Shows a kept conflict again in the conflict dialog. */
  review(opUuid: string) {
    const entry = this.state.blocked.find((e) => e.op_uuid === opUuid);
    if (entry?.record && entry.bloquee?.distant) {
      this.onConflicts([this.conflictOf(entry.table, entry.record, entry.bloquee.distant)]);
    }
  }

  /** The conflict dialog's choice for a LAN conflict. */
  resolveConflict(conflict: PendingConflict, choice: ConflictChoice): Promise<ResolveOutcome> {
    return this.exclusive(async (): Promise<ResolveOutcome> => {
      const token = this.state.token;
      const owner = this.state.account?.id ?? '';
      if (!token) return { ok: false, message: TEXTS.noConflictSession };
      this.storeQueue(withoutRecord(this.queue(), owner, conflict.table, conflict.id));
      let message = '';
      if (choice === 'local') {
        const mutation: Mutation = {
          op_uuid: this.uuid(),
          type: 'upsert',
          table: conflict.table,
          record: conflict.local,
          base_version: versionOf(conflict.distant),
          cree_le: new Date(this.now()).toISOString(),
        };
        const answer = await this.deps.api.mutate(token, mutation, true);
        if (token !== this.state.token) return { ok: false, message: this.state.joinMessage };
        if (answer.kind === 'revoked') {
          message = answer.message || TEXTS.sendRevoked;
          this.signOutNow(message, false);
          return { ok: false, message };
        }
        if (answer.kind === 'offline') {
          // Sent again once the network is back; its base is the distant version it overrides.
          this.storeQueue(enqueue(this.queue(), { ...mutation, compte_id: owner }));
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

  // ---- sign-out and inactivity

  /** Ends the session; `tellServer` when the user or the inactivity rule ends it. */
  signOut(message: string, tellServer: boolean) {
    this.signOutNow(message, tellServer);
  }

  private signOutNow(message: string, tellServer: boolean) {
    const token = this.state.token;
    this.forgetSession();
    if (tellServer && token) void this.deps.api.logout(token);
    this.data = undefined;
    this.base = {};
    this.hiddenSince = undefined;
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
    this.lastActivity = this.now();
  }

  /** The inactivity rule's tick (every 15 s). */
  inactivityTick() {
    if (!this.state.token) return;
    if (this.now() - this.lastActivity >= INACTIVITY_LIMIT_MS)
      this.signOutNow(TEXTS.inactive, true);
  }

  /** The page was hidden or shown again. */
  visibility(hidden: boolean) {
    if (hidden) {
      this.hiddenSince = this.now();
      return;
    }
    const since = this.hiddenSince;
    this.hiddenSince = undefined;
    if (this.state.token && since !== undefined && this.now() - since >= INACTIVITY_LIMIT_MS) {
      this.signOutNow(TEXTS.hiddenInactive, true);
    }
  }
}
