// The number of training records per module store, kept beside them so that the dashboard can
// count real records with `count()` instead of reading whole stores. Absent on a database that
// never had one: readers then count the slow way and store the result. Every writer that adds or
// removes a training record keeps it in step, in its own transaction.
import type { KavoriDatabase, WriteTransaction } from '../database';

const TRAINING_COUNTS_KEY = 'compteurs_formation';

export type TrainingCounts = Record<string, number>;

function asTrainingCounts(value: unknown): TrainingCounts | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? { ...(value as TrainingCounts) }
    : undefined;
}

export async function readTrainingCounts(db: KavoriDatabase): Promise<TrainingCounts | undefined> {
  return asTrainingCounts((await db.get('meta', TRAINING_COUNTS_KEY))?.valeur);
}

export async function readTrainingCountsIn(
  tx: WriteTransaction,
): Promise<TrainingCounts | undefined> {
  return asTrainingCounts((await tx.objectStore('meta').get(TRAINING_COUNTS_KEY))?.valeur);
}

export async function writeTrainingCountsIn(
  tx: WriteTransaction,
  counts: TrainingCounts,
): Promise<void> {
  await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: counts });
}

/** Adds `delta` to a store's training count, when the database keeps counts. */
export async function adjustTrainingCountIn(
  tx: WriteTransaction,
  store: string,
  delta: number,
): Promise<void> {
  if (delta === 0) return;
  const counts = await readTrainingCountsIn(tx);
  if (!counts) return;
  counts[store] = Math.max(0, (Number(counts[store]) || 0) + delta);
  await writeTrainingCountsIn(tx, counts);
}
