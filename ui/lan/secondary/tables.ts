// The data of the last snapshot held by a secondary device, and how answers change it: a full
// answer replaces everything, a partial one (the records changed after the revision the device
// sent) replaces or adds records by `id`, removes the deleted ones and merges tombstones. A record
// an answer holds live has no tombstone: one created again with its `id` (a sync package does
// that on the principal device) is not deleted, and the server sends it again for that reason.
// The offline queue is laid over the tables for display.
import { MODULE_TABLES } from '../../core/catalogue';
import type { Json } from './api';

export interface SnapshotData {
  /** The revision of the last answer applied: sent as `depuis` on the next poll. */
  revision: number;
  structure?: Json;
  /** Store name → records by `id`, in the order the server holds them. */
  tables: Map<string, Map<string, Json>>;
  /** `table` + `id` → tombstone. */
  tombstones: Map<string, Json>;
}

/** What an applied answer changed in one store: records put and ids removed, or everything. */
export type StoreChange = { changed: Json[]; removed: string[] } | 'all';

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Records are kept by their `id`; one without a usable id keeps its place under a key no id can
// take, so nothing of the answer is dropped.
const recordKey = (record: Json, index: number): string => {
  const id = record['id'];
  return typeof id === 'string' && id !== '' ? id : `\u0000${index}`;
};

const tombstoneKey = (t: Json) => `${String(t['table'])}\u0000${String(t['id'])}`;

function storeMap(records: unknown): Map<string, Json> {
  const map = new Map<string, Json>();
  if (!Array.isArray(records)) return map;
  records.forEach((record, index) => {
    if (isObject(record)) map.set(recordKey(record, index), record);
  });
  return map;
}

function tombstoneMap(list: unknown, into = new Map<string, Json>()): Map<string, Json> {
  if (!Array.isArray(list)) return into;
  for (const t of list) if (isObject(t)) into.set(tombstoneKey(t), t);
  return into;
}

const revisionOf = (body: Json, fallback: number) => {
  const revision = body['revision'];
  return typeof revision === 'number' && Number.isSafeInteger(revision) && revision >= 0
    ? revision
    : fallback;
};

function dropLiveTombstones(
  tombstones: Map<string, Json>,
  store: string,
  records: Iterable<Json>,
): void {
  if (tombstones.size === 0) return;
  for (const record of records) {
    if (typeof record['id'] === 'string')
      tombstones.delete(tombstoneKey({ table: store, id: record['id'] }));
  }
}

/** Whether an answer of the snapshot route holds only what changed. */
export const isPartial = (body: Json) => body['partiel'] === true;

/** The data of a full answer. */
export function fromFullAnswer(body: Json): SnapshotData {
  const tables = new Map<string, Map<string, Json>>();
  if (isObject(body['tables'])) {
    for (const [store, records] of Object.entries(body['tables'])) {
      tables.set(store, storeMap(records));
    }
  }
  const tombstones = tombstoneMap(body['tombstones']);
  for (const [store, records] of tables) dropLiveTombstones(tombstones, store, records.values());
  return {
    revision: revisionOf(body, 0),
    ...(isObject(body['structure']) ? { structure: body['structure'] } : {}),
    tables,
    tombstones,
  };
}

/**
 * Applies a partial answer to `data` in place and says which stores changed. Removals are applied
 * before the changed records, so a record deleted and then created again is present.
 */
export function applyPartialAnswer(data: SnapshotData, body: Json): Map<string, StoreChange> {
  const changes = new Map<string, { changed: Json[]; removed: string[] }>();
  const changeOf = (store: string) => {
    let change = changes.get(store);
    if (!change) changes.set(store, (change = { changed: [], removed: [] }));
    return change;
  };
  const supprimes = Array.isArray(body['supprimes']) ? body['supprimes'] : [];
  for (const removed of supprimes) {
    if (!isObject(removed)) continue;
    const { table, id } = removed;
    if (typeof table !== 'string' || typeof id !== 'string') continue;
    if (data.tables.get(table)?.delete(id)) changeOf(table).removed.push(id);
  }
  if (isObject(body['tables'])) {
    for (const [store, records] of Object.entries(body['tables'])) {
      if (!Array.isArray(records)) continue;
      let map = data.tables.get(store);
      if (!map) data.tables.set(store, (map = new Map()));
      records.forEach((record, index) => {
        if (!isObject(record)) return;
        map.set(recordKey(record, map.size + index), record);
        changeOf(store).changed.push(record);
      });
    }
  }
  tombstoneMap(body['tombstones'], data.tombstones);
  for (const [store, change] of changes) dropLiveTombstones(data.tombstones, store, change.changed);
  if (isObject(body['structure'])) data.structure = body['structure'];
  data.revision = revisionOf(body, data.revision);
  return changes;
}

/** The records of one store as an array (empty when the snapshot has none). */
export const storeRecords = (data: SnapshotData | undefined, store: string): Json[] => [
  ...(data?.tables.get(store)?.values() ?? []),
];

/** The same content as plain JSON, for comparisons and storage. */
export function snapshotTables(data: SnapshotData): Record<string, Json[]> {
  const out: Record<string, Json[]> = {};
  for (const [store, map] of data.tables) out[store] = [...map.values()];
  return out;
}

/** One operation of the offline queue, as far as laying it over the tables needs. */
export interface QueuedOperation {
  type: 'upsert' | 'delete';
  table: string;
  record?: Json;
  id?: string;
}

const idOf = (record: Json | undefined) =>
  typeof record?.['id'] === 'string' ? (record['id'] as string) : undefined;

/**
 * Lays the offline queue over one store's records, in order: an upsert replaces the record of the
 * same `id` or, when there is none, comes first; a delete removes the records of that `id`.
 * The array given is not changed; it is returned as is when no operation touches the store.
 */
export function layQueue(
  store: string,
  records: Json[],
  queue: readonly QueuedOperation[],
): Json[] {
  const mine = queue.filter((op) => op.table === store);
  if (mine.length === 0) return records;
  let out = records.slice();
  for (const op of mine) {
    if (op.type === 'upsert' && op.record) {
      const id = idOf(op.record);
      const at = id === undefined ? -1 : out.findIndex((r) => r['id'] === id);
      if (at >= 0) out[at] = op.record;
      else out.unshift(op.record);
    } else if (op.type === 'delete' && op.id !== undefined) {
      out = out.filter((r) => r['id'] !== op.id);
    }
  }
  return out;
}

/**
 * The module tables shown on the device: each module store of the snapshot (an empty array when
 * it has none), with the queue laid over.
 */
export function displayedTables(
  base: Readonly<Record<string, Json[]>>,
  queue: readonly QueuedOperation[],
): Record<string, Json[]> {
  const out: Record<string, Json[]> = {};
  for (const store of MODULE_TABLES) out[store] = layQueue(store, base[store] ?? [], queue);
  return out;
}

/** Records of each module store, training records left out, as the dashboard counts them. */
export function countTables(
  tables: Record<string, Json[]>,
  modules: readonly { id: string; table: string }[],
) {
  const counts: Record<string, number> = {};
  for (const m of modules) {
    counts[m.id] = (tables[m.table] ?? []).filter((r) => r['est_formation'] !== true).length;
  }
  return counts;
}
