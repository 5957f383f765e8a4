// Reads of business records for the workspace and the dashboard.
import { MODULES, MODULE_STORES } from '../catalogue';
import { inTransaction, type KavoriDatabase, type ModuleRow } from '../database';
import { assertModuleStore, type StoredRecord } from './stored-record';
import { readTrainingCounts, writeTrainingCountsIn, type TrainingCounts } from './training-counts';

const belongsTo = (row: ModuleRow, training: boolean) =>
  (row['est_formation'] === true) === training;

/**
 * The module's records as the workspace shows them: real records (or, in training mode, training
 * ones), most recently changed first; records without `modifie_le` go last.
 */
export async function loadModuleRecords(
  db: KavoriDatabase,
  store: string,
  training = false,
): Promise<StoredRecord[]> {
  assertModuleStore(store);
  // Rows restored from an image may miss system fields; the workspace reads them defensively.
  const kept = (await db.getAll(store)).filter((r) => belongsTo(r, training)) as StoredRecord[];
  const stamp = (r: StoredRecord) => (typeof r.modifie_le === 'string' ? r.modifie_le : '');
  kept.sort((a, b) => {
    const x = stamp(a);
    const y = stamp(b);
    if (x === y) return 0;
    if (x === '') return 1;
    if (y === '') return -1;
    return x < y ? 1 : -1;
  });
  return kept;
}

export interface ChangedRecords {
  /** The named records that exist and belong to the list (real, or training in training mode). */
  present: StoredRecord[];
  /** The named identifiers the list no longer shows: deleted, or of the other mode. */
  absent: string[];
}

/** Reads only the records a change notice named, in one read-only transaction. */
export async function readChangedRecords(
  db: KavoriDatabase,
  store: string,
  ids: readonly string[],
  training = false,
): Promise<ChangedRecords> {
  assertModuleStore(store);
  const unique = [...new Set(ids.map(String))];
  const source = db.transaction(store).store;
  const found = await Promise.all(unique.map((id) => source.get(id)));
  const present: StoredRecord[] = [];
  const absent: string[] = [];
  unique.forEach((id, i) => {
    const row = found[i];
    if (row && belongsTo(row, training)) present.push(row as StoredRecord);
    else absent.push(id);
  });
  return { present, absent };
}

/**
 * Number of non-training records per module `id`, for the dashboard: the stores' `count()` less
 * their training records. The first count on a database without training counts reads every store
 * once and keeps the counts.
 */
export async function countRecords(db: KavoriDatabase): Promise<Record<string, number>> {
  const kept = await readTrainingCounts(db);
  const result: Record<string, number> = {};
  if (kept) {
    const tx = db.transaction(MODULE_STORES, 'readonly');
    const totals = await Promise.all(MODULE_STORES.map((s) => tx.objectStore(s).count()));
    // A kept count is believed only when it can be true: a whole number no larger than its store.
    // An edited or damaged one ("abc", -5, more than the store holds) is counted again.
    const believable = MODULES.every((m, i) => {
      const count: unknown = kept[m.table];
      return (
        typeof count === 'number' && Number.isInteger(count) && count >= 0 && count <= totals[i]!
      );
    });
    if (believable) {
      MODULES.forEach((m, i) => {
        result[m.id] = totals[i]! - kept[m.table]!;
      });
      return result;
    }
  }
  return inTransaction(db, [...MODULE_STORES, 'meta'], async (tx) => {
    const training: TrainingCounts = {};
    for (const module of MODULES) {
      const all = await tx.objectStore(module.table).getAll();
      const inTraining = all.reduce((n, r) => (r['est_formation'] === true ? n + 1 : n), 0);
      training[module.table] = inTraining;
      result[module.id] = all.length - inTraining;
    }
    await writeTrainingCountsIn(tx, training);
    return result;
  });
}
