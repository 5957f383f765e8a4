// The audit journal: entries chained by SHA-256, written in the same transaction as the change
// they record, and verified in slices that leave the page responsive.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import {
  inTransaction,
  type AuditEntry,
  type KavoriDatabase,
  type StoreName,
  type WriteTransaction,
} from './database';
import { Pacer } from '../platform/pacer';

export type { AuditEntry } from './database';

export const GENESIS_DIGEST = '0'.repeat(64);

/** The `meta` row that names the chain's last entry, so an append needs no scan of the journal. */
const HEAD_KEY = 'tete_journal';

/** What the next entry chains to: the last entry's digest and chain position. */
export interface ChainHead {
  hash_courant: string;
  sequence: number;
}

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

const hasSequence = (e: AuditEntry): e is AuditEntry & { sequence: number } =>
  typeof e.sequence === 'number' && Number.isFinite(e.sequence);

const compareText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * The journal in chain order. Entries carry their chain position in `sequence`; entries written
 * before positions were kept have none and come first, in timestamp order (then `id`, as the
 * timestamp index orders equal stamps), which was their chain order.
 */
export function chainOrder(entries: readonly AuditEntry[]): AuditEntry[] {
  const older: AuditEntry[] = [];
  const sequenced: (AuditEntry & { sequence: number })[] = [];
  for (const e of entries) {
    if (hasSequence(e)) sequenced.push(e);
    else older.push(e);
  }
  older.sort(
    (a, b) =>
      compareText(String(a.horodatage), String(b.horodatage)) ||
      compareText(String(a.id), String(b.id)),
  );
  return older.concat(placeBySequence(sequenced));
}

/**
 * Entries ordered by `sequence`. Positions normally run without gap or repeat, so each entry is
 * put straight into its place (a large journal is ordered without a long sort that would hold
 * the page); anything else, as after tampering, falls back to sorting.
 */
function placeBySequence(
  entries: (AuditEntry & { sequence: number })[],
): (AuditEntry & { sequence: number })[] {
  if (entries.length === 0) return entries;
  let first = Infinity;
  for (const e of entries) first = Math.min(first, e.sequence);
  const placed: (AuditEntry & { sequence: number })[] = new Array(entries.length);
  let contiguous = Number.isInteger(first);
  for (const e of entries) {
    const at = e.sequence - first;
    if (!contiguous || !Number.isInteger(at) || at >= entries.length || placed[at]) {
      contiguous = false;
      break;
    }
    placed[at] = e;
  }
  if (contiguous) return placed;
  return [...entries].sort(
    (a, b) => a.sequence - b.sequence || compareText(String(a.id), String(b.id)),
  );
}

function headOf(entry: AuditEntry, position: number): ChainHead {
  return {
    hash_courant: entry.hash_courant,
    sequence: hasSequence(entry) ? entry.sequence : position,
  };
}

function parseHead(value: unknown): ChainHead | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { hash_courant: hash, sequence } = value as Record<string, unknown>;
  return typeof hash === 'string' && typeof sequence === 'number' && Number.isFinite(sequence)
    ? { hash_courant: hash, sequence }
    : undefined;
}

/**
 * The head the next entry chains to, read within `tx`. A journal written before the head was
 * kept in `meta` is read once in chain order to find it; the next append stores it.
 */
export async function readChainHead(tx: WriteTransaction): Promise<ChainHead | undefined> {
  const kept = parseHead((await tx.objectStore('meta').get(HEAD_KEY))?.valeur);
  if (kept) return kept;
  const ordered = chainOrder(await tx.objectStore('journal').getAll());
  const last = ordered.at(-1);
  return last ? headOf(last, ordered.length) : undefined;
}

/**
 * Builds the entry that follows `previous`, stamped with the real time. The chain's order is the
 * entry's `sequence`, not its timestamp: two entries may share a millisecond, and after the
 * clock was corrected a later entry may carry an earlier time.
 */
export function chainEntry(
  previous: ChainHead | undefined,
  utilisateur: string,
  action: string,
  cible: string,
  details: string,
  now: Date = new Date(),
): AuditEntry {
  const horodatage = now.toISOString();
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
    sequence: (previous?.sequence ?? 0) + 1,
  };
}

/**
 * Appends entries within one transaction that covers `journal` and `meta`. The head is read once
 * (at the first append, or earlier through `prefetch`), entries chain in memory in call order, and
 * `finish` stores the new head and waits for every write.
 */
export class JournalWriter {
  private head: Promise<ChainHead | undefined> | undefined;
  private readonly writes: Promise<unknown>[] = [];
  /** Entries were appended since the head was last stored. */
  private headOutdated = false;

  constructor(private readonly tx: WriteTransaction) {}

  /** Starts reading the head now, so that its round trip overlaps the caller's own requests. */
  prefetch(): void {
    if (this.head) return;
    this.head = readChainHead(this.tx);
    this.head.catch(() => undefined);
  }

  append(utilisateur: string, action: string, cible: string, details: string): Promise<AuditEntry> {
    this.prefetch();
    this.headOutdated = true;
    const written = this.head!.then((previous) => {
      const entry = chainEntry(previous, utilisateur, action, cible, details);
      const put = this.tx.objectStore('journal').put(entry);
      put.catch(() => undefined);
      this.writes.push(put);
      return entry;
    });
    this.head = written.then((entry) => headOf(entry, 0));
    this.head.catch(() => undefined);
    return written;
  }

  /**
   * Stores the head that follows the entries appended so far, then waits for every write. A
   * caller that calls it right after its last append sends the head's write along with the
   * entries' instead of one round trip after them; a later call with nothing new only waits.
   */
  async finish(): Promise<void> {
    if (this.headOutdated) {
      this.headOutdated = false;
      const head = await this.head!;
      if (head) this.writes.push(this.tx.objectStore('meta').put({ cle: HEAD_KEY, valeur: head }));
    }
    await Promise.all(this.writes);
  }
}

/**
 * The one way to write a change together with its journal entries: runs `work` in one read-write
 * transaction over `stores`, `journal` and `meta`; a failure anywhere drops the change and its
 * entries alike.
 */
export function writeWithJournal<T>(
  db: KavoriDatabase,
  stores: readonly StoreName[],
  work: (tx: WriteTransaction, journal: JournalWriter) => Promise<T>,
): Promise<T> {
  return inTransaction(db, [...stores, 'journal', 'meta'], async (tx) => {
    const journal = new JournalWriter(tx);
    const result = await work(tx, journal);
    await journal.finish();
    return result;
  });
}

/** Appends an entry in a transaction of its own. */
export function appendEntry(
  db: KavoriDatabase,
  utilisateur: string,
  action: string,
  cible: string,
  details: string,
): Promise<AuditEntry> {
  return writeWithJournal(db, [], (_tx, journal) =>
    journal.append(utilisateur, action, cible, details),
  );
}

export interface ChainVerification {
  intact: boolean;
  total: number;
  anomalieIndex?: number;
}

export interface VerificationProgress {
  /** `lecture` while entries are read, `controle` while their digests are checked. */
  etape: 'lecture' | 'controle';
  done: number;
  total: number;
}

/** Checks entries already in chain order; reports the first bad position only. */
export function verifyEntries(entries: readonly AuditEntry[]): ChainVerification {
  let expected = GENESIS_DIGEST;
  for (let i = 0; i < entries.length; i += 1) {
    if (!entryIsValid(entries[i]!, expected)) {
      return { intact: false, total: entries.length, anomalieIndex: i };
    }
    expected = entries[i]!.hash_courant;
  }
  return { intact: true, total: entries.length };
}

function entryIsValid(e: AuditEntry, expectedPrevious: string): boolean {
  if (e.hash_precedent !== expectedPrevious) return false;
  const digest = entryDigest(
    e.hash_precedent,
    e.horodatage,
    e.utilisateur,
    e.action,
    e.cible,
    e.details,
  );
  return digest === e.hash_courant;
}

const READ_BATCH = 1000;
/** Work between two yields to the page: well below the 100 ms a user reads as a freeze. */
const SLICE_MS = 25;

/**
 * Reads the whole journal in batches of keys, each batch its own short read-only transaction so
 * that saves are never held up behind a long verification. Answers the entries read and the
 * number the journal held when reading began: entries appended meanwhile all chain after those,
 * so the chain as it stood then is the first `total` entries in chain order.
 */
async function readJournal(
  db: KavoriDatabase,
  onProgress: (done: number, total: number) => void,
): Promise<{ entries: AuditEntry[]; total: number }> {
  const total = await db.count('journal');
  const entries: AuditEntry[] = [];
  let after: string | undefined;
  onProgress(0, total);
  for (;;) {
    const range = after === undefined ? undefined : IDBKeyRange.lowerBound(after, true);
    const batch = await db.getAll('journal', range, READ_BATCH);
    for (const e of batch) entries.push(e);
    onProgress(Math.min(entries.length, total), total);
    if (batch.length < READ_BATCH) break;
    after = batch.at(-1)!.id;
  }
  return { entries, total };
}

/**
 * Verifies the whole chain in chain order. Entries are read in batches and their digests checked
 * in slices of about 25 ms, with the page free to paint and answer in between; `onProgress`
 * follows both steps.
 */
export async function verifyChain(
  db: KavoriDatabase,
  onProgress: (progress: VerificationProgress) => void = () => undefined,
): Promise<ChainVerification> {
  const read = await readJournal(db, (done, total) =>
    onProgress({ etape: 'lecture', done, total }),
  );
  // The user watches the progress: each pause lets a frame be drawn.
  const pacer = new Pacer(SLICE_MS, 'frame');
  // The last batch's task has been long enough: ordering and checking start after a frame.
  await pacer.pause();
  const entries = chainOrder(read.entries).slice(0, read.total);
  await pacer.pause();
  const total = entries.length;
  let expected = GENESIS_DIGEST;
  let i = 0;
  while (i < total) {
    do {
      if (!entryIsValid(entries[i]!, expected)) return { intact: false, total, anomalieIndex: i };
      expected = entries[i]!.hash_courant;
      i += 1;
    } while (i < total && (i % 64 !== 0 || pacer.inBudget()));
    onProgress({ etape: 'controle', done: i, total });
    if (i < total) await pacer.pause();
  }
  onProgress({ etape: 'controle', done: total, total });
  return { intact: true, total };
}

/**
 * The `n` entries with the greatest `horodatage`, newest first; entries stamped in the same
 * millisecond come in reverse chain order.
 */
export async function latestEntries(db: KavoriDatabase, n: number): Promise<AuditEntry[]> {
  const result: AuditEntry[] = [];
  if (n <= 0) return result;
  let cursor = await db.transaction('journal').store.index('horodatage').openCursor(null, 'prev');
  // Past the n-th entry, those sharing its stamp are read too, so that the cut follows the chain.
  while (cursor && (result.length < n || cursor.value.horodatage === result.at(-1)!.horodatage)) {
    result.push(cursor.value);
    cursor = await cursor.continue();
  }
  const position = (e: AuditEntry) => (hasSequence(e) ? e.sequence : 0);
  result.sort(
    (a, b) => compareText(String(b.horodatage), String(a.horodatage)) || position(b) - position(a),
  );
  return result.slice(0, n);
}
