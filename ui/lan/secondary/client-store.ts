// What the secondary device keeps in browser storage: the session (token, account, organisation)
// in this tab's session storage, and the offline queue in local storage, across reloads.
import type { Account } from '../../security/accounts';
import { readKey, removeKey, writeKey, type KeyValueStore } from '../../platform/storage';
import type { Json } from './api';
import { isObject, toAccount } from './protocol';
import { readQueue, writeQueue, type QueuedMutation } from './queue';

export const TOKEN_KEY = 'kavori-wifi-secondary-token';
/** The account of the session (secrets stripped), kept beside the token for a resume offline. */
export const ACCOUNT_KEY = 'kavori-wifi-secondary-account';
/** The organisation of the last snapshot, its pictures left out (session storage is small). */
export const STRUCTURE_KEY = 'kavori-wifi-secondary-structure';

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
  constructor(
    private readonly session: KeyValueStore | undefined,
    private readonly local: KeyValueStore | undefined,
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

  queue(): QueuedMutation[] {
    return readQueue(this.local);
  }

  storeQueue(queue: readonly QueuedMutation[]) {
    writeQueue(this.local, queue);
  }

  private keep(key: string, value: object) {
    const text = JSON.stringify(value);
    if (readKey(this.session, key) !== text) writeKey(this.session, key, text);
  }
}
