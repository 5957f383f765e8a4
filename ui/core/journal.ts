// The audit journal: entries chained by SHA-256, appended inside the caller's transaction.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import type { IDBPTransaction } from 'idb';
import type { KavoriDatabase } from './database';

export interface AuditEntry {
  id: string;
  horodatage: string;
  utilisateur: string;
  action: string;
  cible: string;
  details: string;
  hash_precedent: string;
  hash_courant: string;
}

export const GENESIS_DIGEST = '0'.repeat(64);

// Any transaction that covers the `journal` store, whatever else it covers.
export type JournalTransaction = IDBPTransaction<unknown, string[], 'readwrite'>;

/**
 * SHA-256 of `previous|horodatage|utilisateur|action|cible|details`, in lower-case hex.
 * Synchronous on purpose: an IndexedDB transaction commits as soon as its task awaits anything
 * other than its own requests, so the digest cannot go through the asynchronous Web Crypto API.
 */
export function entryDigest(
  previous: string,
  horodatage: string,
  utilisateur: unknown,
  action: unknown,
  cible: unknown,
  details: unknown,
): string {
  const text = [previous, horodatage, utilisateur, action, cible, details].map(String).join('|');
  return bytesToHex(sha256(utf8ToBytes(text)));
}

/** The last entry in journal order, read within `tx`: the head the next entry chains to. */
export async function readChainHead(tx: JournalTransaction): Promise<AuditEntry | undefined> {
  const last = await tx.objectStore('journal').index('horodatage').openCursor(null, 'prev');
  return last ? (last.value as AuditEntry) : undefined;
}

/**
 * Builds the entry that follows `previous`. Its timestamp is the later of now and the previous
 * entry's timestamp plus 1 ms, so that the journal's order (by `horodatage`) is always the chain's
 * order, even for two appends in one millisecond or after the clock was set back.
 */
export function chainEntry(
  previous: AuditEntry | undefined,
  utilisateur: string,
  action: string,
  cible: string,
  details: string,
  now: Date = new Date(),
): AuditEntry {
  let instant = now.getTime();
  if (previous) {
    const previousTime = Date.parse(previous.horodatage);
    if (Number.isFinite(previousTime) && previousTime >= instant) instant = previousTime + 1;
  }
  const horodatage = new Date(instant).toISOString();
  const hashPrecedent = previous?.hash_courant ?? GENESIS_DIGEST;
  return {
    id: crypto.randomUUID(),
    horodatage,
    utilisateur,
    action,
    cible,
    details,
    hash_precedent: hashPrecedent,
    hash_courant: entryDigest(hashPrecedent, horodatage, utilisateur, action, cible, details),
  };
}

/** Appends one entry within `tx`, chained to the journal's last entry. */
export async function appendEntryInTransaction(
  tx: JournalTransaction,
  utilisateur: string,
  action: string,
  cible: string,
  details: string,
): Promise<AuditEntry> {
  const entry = chainEntry(await readChainHead(tx), utilisateur, action, cible, details);
  await tx.objectStore('journal').put(entry);
  return entry;
}

/** Appends an entry in a transaction of its own. */
export async function appendEntry(
  db: KavoriDatabase,
  utilisateur: string,
  action: string,
  cible: string,
  details: string,
): Promise<AuditEntry> {
  const tx = db.transaction(['journal'], 'readwrite');
  const entry = await appendEntryInTransaction(tx, utilisateur, action, cible, details);
  await tx.done;
  return entry;
}

export interface ChainVerification {
  intact: boolean;
  total: number;
  anomalieIndex?: number;
}

/** Checks every entry in journal order; reports the first bad position only. */
export function verifyEntries(entries: readonly AuditEntry[]): ChainVerification {
  let expected = GENESIS_DIGEST;
  for (let i = 0; i < entries.length; i += 1) {
    const e = entries[i]!;
    const digest = entryDigest(
      e.hash_precedent,
      e.horodatage,
      e.utilisateur,
      e.action,
      e.cible,
      e.details,
    );
    if (e.hash_precedent !== expected || digest !== e.hash_courant) {
      return { intact: false, total: entries.length, anomalieIndex: i };
    }
    expected = e.hash_courant;
  }
  return { intact: true, total: entries.length };
}

export async function verifyChain(db: KavoriDatabase): Promise<ChainVerification> {
  const entries = (await db.getAllFromIndex('journal', 'horodatage')) as AuditEntry[];
  return verifyEntries(entries);
}

/** The `n` entries with the greatest `horodatage`, newest first. */
export async function latestEntries(db: KavoriDatabase, n: number): Promise<AuditEntry[]> {
  const result: AuditEntry[] = [];
  if (n <= 0) return result;
  let cursor = await db.transaction('journal').store.index('horodatage').openCursor(null, 'prev');
  while (cursor && result.length < n) {
    result.push(cursor.value as AuditEntry);
    cursor = await cursor.continue();
  }
  return result;
}
