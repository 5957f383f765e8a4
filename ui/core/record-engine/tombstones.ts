// The tombstone list: the deletions this installation announces to the others (by sync package
// or over the LAN), kept in `meta` under one key, capped to the most recent entries. A record
// written again takes its tombstone off the list.
import { MODULE_STORES, isModuleStore, type ModuleStore } from '../catalogue';
import { inTransaction, type KavoriDatabase, type WriteTransaction } from '../database';
import { writeWithJournal } from '../journal';
import { announceChanges, changesByStore } from '../record-changes';
import { adjustTrainingCountIn } from './training-counts';

export interface Tombstone {
  table: string;
  id: string;
  deleted_at: string;
  deleted_by: string;
}

export const TOMBSTONE_CAP = 2000;
const TOMBSTONES_KEY = 'tombstones_sync';

export const tombstoneKey = (t: { table: unknown; id: unknown }) =>
  `${String(t.table)}|${String(t.id)}`;

function normaliseTombstone(t: Tombstone): Tombstone {
  return {
    table: String(t.table ?? ''),
    id: String(t.id ?? ''),
    deleted_at: String(t.deleted_at ?? ''),
    deleted_by: String(t.deleted_by ?? ''),
  };
}

/**
 * Sets each incoming tombstone under its key: a known key keeps its position and takes the new
 * values, a new key goes to the end; then only the last `cap` entries are kept.
 */
export function mergeTombstoneLists(
  stored: readonly Tombstone[],
  incoming: readonly Tombstone[],
  cap = TOMBSTONE_CAP,
): Tombstone[] {
  const byKey = new Map<string, Tombstone>();
  for (const t of stored) byKey.set(tombstoneKey(t), t);
  for (const t of incoming) byKey.set(tombstoneKey(t), normaliseTombstone(t));
  const merged = [...byKey.values()];
  return merged.length > cap ? merged.slice(merged.length - cap) : merged;
}

function asTombstoneList(value: unknown): Tombstone[] {
  if (!Array.isArray(value)) return [];
  return value.filter((t): t is Tombstone => typeof t === 'object' && t !== null);
}

export async function readTombstonesIn(tx: WriteTransaction): Promise<Tombstone[]> {
  return asTombstoneList((await tx.objectStore('meta').get(TOMBSTONES_KEY))?.valeur);
}

export async function writeTombstonesIn(tx: WriteTransaction, list: Tombstone[]): Promise<void> {
  await tx.objectStore('meta').put({ cle: TOMBSTONES_KEY, valeur: list });
}

/** Drops the tombstones of these records (they exist again), writing only when something changed. */
export async function forgetTombstonesIn(
  tx: WriteTransaction,
  store: string,
  ids: ReadonlySet<string>,
) {
  const list = await readTombstonesIn(tx);
  const kept = list.filter((t) => !(t.table === store && ids.has(String(t.id))));
  if (kept.length !== list.length) await writeTombstonesIn(tx, kept);
}

export async function readTombstones(db: KavoriDatabase): Promise<Tombstone[]> {
  return asTombstoneList((await db.get('meta', TOMBSTONES_KEY))?.valeur);
}

export async function mergeTombstones(
  db: KavoriDatabase,
  incoming: readonly Tombstone[],
): Promise<Tombstone[]> {
  return inTransaction(db, ['meta'], async (tx) => {
    const merged = mergeTombstoneLists(await readTombstonesIn(tx), incoming);
    await writeTombstonesIn(tx, merged);
    return merged;
  });
}

const nonEmptyText = (value: unknown): string | undefined =>
  value === undefined || value === null || String(value) === '' ? undefined : String(value);

/**
 * Deletes the records named by tombstones from another installation, keeps every incoming
 * tombstone (unknown stores included) and journals the deletions, in one transaction.
 */
export async function applyIncomingTombstones(
  db: KavoriDatabase,
  incoming: readonly Tombstone[],
  user: string,
): Promise<number> {
  if (incoming.length === 0) return 0;
  const removed = new Map<ModuleStore, string[]>();
  const deleted = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
    let count = 0;
    for (const t of incoming) {
      const id = nonEmptyText(t?.id);
      const table = t?.table;
      if (!isModuleStore(table) || id === undefined) continue;
      const records = tx.objectStore(table);
      const existing = await records.get(id);
      if (existing === undefined) continue;
      await records.delete(id);
      if (existing['est_formation'] === true) await adjustTrainingCountIn(tx, table, -1);
      removed.set(table, [...(removed.get(table) ?? []), id]);
      count += 1;
    }
    await writeTombstonesIn(tx, mergeTombstoneLists(await readTombstonesIn(tx), incoming));
    if (count > 0) await journal.append(user, 'SYNC_TOMBSTONES', 'sync_locale', `nb=${count}`);
    return count;
  });
  announceChanges(changesByStore(removed));
  return deleted;
}
