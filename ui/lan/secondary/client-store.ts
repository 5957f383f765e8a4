// What the secondary device keeps in browser storage: the session (token, account, organisation)
// in this tab's session storage, and the offline queue in local storage, across reloads.
import type { Account } from '../../security/accounts';
import { readKey, removeKey, writeKey, type KeyValueStore } from '../../platform/storage';
import type { Json } from './api';
import { isObject, toAccount } from './protocol';
import { QUEUE_KEY, readQueue, writeQueue, type QueuedMutation } from './queue';

export const TOKEN_KEY = 'kavori-wifi-secondary-token';
/** The account of the session (secrets stripped), kept beside the token for a resume offline. */
export const ACCOUNT_KEY = 'kavori-wifi-secondary-account';
/** The organisation of the last snapshot, its pictures left out (session storage is small). */
export const STRUCTURE_KEY = 'kavori-wifi-secondary-structure';
/** The refused operations the principal device told and this browser has taken in. */
export const SEEN_REFUSALS_KEY = 'kavori-wifi-refus-vus';
const SEEN_REFUSALS_CAP = 1000;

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

export class ClientStore {
  /**
   * `shared` is kept by every port of the host (cookies): a copy of the queue's oldest entries, so
   * that the principal device reached on another port still gets the changes made before.
   */
  constructor(
    private readonly session: KeyValueStore | undefined,
    private readonly local: KeyValueStore | undefined,
    private readonly shared?: KeyValueStore,
  ) {}

  token(): string | null {
    return readKey(this.session, TOKEN_KEY);
  }

  /** The account kept by this tab, when it reads as one. */
  account(): Account | undefined {
    const compte = readStoredObject(this.session, ACCOUNT_KEY);
    if (!compte || typeof compte['id'] !== 'string' || compte['id'] === '') return undefined;
    return toAccount(compte);
  }

  structure(): Json | undefined {
    return readStoredObject(this.session, STRUCTURE_KEY);
  }

  keepToken(token: string) {
    writeKey(this.session, TOKEN_KEY, token);
  }

  keepAccount(account: Account) {
    const { sel_hex: _salt, pin_hash_hex: _pin, ...kept } = account;
    this.keep(ACCOUNT_KEY, kept);
  }

  keepStructure(structure: Json) {
    this.keep(
      STRUCTURE_KEY,
      Object.fromEntries(Object.entries(structure).filter(([key]) => !key.endsWith('DataUrl'))),
    );
  }

  forgetSession() {
    for (const key of [TOKEN_KEY, ACCOUNT_KEY, STRUCTURE_KEY]) removeKey(this.session, key);
  }

  /**
   * This address's queue, with the entries kept on another port laid in by their instant. An
   * entry may come back after it was sent from another port: the server applies an operation
   * once, and answers its replay as already applied.
   */
  queue(): QueuedMutation[] {
    const own = readQueue(this.local);
    const known = new Set(own.map((e) => e.op_uuid));
    const others = readQueue(this.shared).filter((e) => !known.has(e.op_uuid));
    if (others.length === 0) return own;
    return [...own, ...others].sort((a, b) =>
      a.cree_le < b.cree_le ? -1 : a.cree_le > b.cree_le ? 1 : 0,
    );
  }

  storeQueue(queue: readonly QueuedMutation[]) {
    writeQueue(this.local, queue);
    if (!this.shared) return;
    // As many of the oldest entries as the host's cookies hold.
    for (let kept = queue.length; kept > 0; kept -= 1) {
      try {
        this.shared.setItem(QUEUE_KEY, JSON.stringify(queue.slice(0, kept)));
        return;
      } catch {
        // Too large: one entry fewer.
      }
    }
    removeKey(this.shared, QUEUE_KEY);
  }

  /** The refused operations already taken into the queue, so that a discarded one stays away. */
  seenRefusals(): Set<string> {
    try {
      const parsed: unknown = JSON.parse(readKey(this.local, SEEN_REFUSALS_KEY) ?? '[]');
      return new Set(Array.isArray(parsed) ? parsed.filter((e) => typeof e === 'string') : []);
    } catch {
      return new Set();
    }
  }

  keepSeenRefusals(opUuids: readonly string[]) {
    const kept = [...this.seenRefusals(), ...opUuids].slice(-SEEN_REFUSALS_CAP);
    writeKey(this.local, SEEN_REFUSALS_KEY, JSON.stringify(kept));
  }

  private keep(key: string, value: object) {
    const text = JSON.stringify(value);
    if (readKey(this.session, key) !== text) writeKey(this.session, key, text);
  }
}
