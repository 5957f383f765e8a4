// A fresh database per test for the record engine's tests, and the probes they read it with.
import { vi } from 'vitest';
import { MODULE_STORES, type ModuleStore } from '../catalogue';
import { openDatabase, type KavoriDatabase } from '../database';
import { chainOrder, writeWithJournal } from '../journal';
import type { StoredRecord } from './stored-record';
import { applyIncomingTombstonesIn, readTombstones, type Tombstone } from './tombstones';

export const T1 = 'entrees_parking';

export const ticket = {
  immatriculation: 'BZ-1-CG',
  quantite: 2,
  prix_unitaire: 1000,
  montant_total: 2000,
};

let opened = 0;

/** A database of its own name, empty, for one test. */
export async function openTestDatabase(): Promise<KavoriDatabase> {
  opened += 1;
  return openDatabase(`engine-test-${opened}`);
}

/** Closes the test's database and undoes its mocks and fake clock. */
export function endTest(db: KavoriDatabase): void {
  db.close();
  vi.restoreAllMocks();
  vi.useRealTimers();
}

/** Reads of the current test's database: the journal in chain order, a record, tombstone keys. */
export function engineProbes(current: () => KavoriDatabase) {
  return {
    journal: async () => chainOrder(await current().getAll('journal')),
    get: async (store: ModuleStore, id: string) =>
      (await current().get(store, id)) as StoredRecord | undefined,
    tombstoneIds: async () => (await readTombstones(current())).map((t) => `${t.table}|${t.id}`),
  };
}

/** Incoming tombstones applied in a transaction of their own, as an import with no records does. */
export async function applyTombstones(
  db: KavoriDatabase,
  incoming: readonly Tombstone[],
  user: string,
): Promise<number> {
  const applied = await writeWithJournal(db, MODULE_STORES, (tx, journal) =>
    applyIncomingTombstonesIn(tx, journal, incoming, user),
  );
  return applied.deleted;
}

/** An instant a minute from now: a deletion at that time covers every record written so far. */
export const later = () => new Date(Date.now() + 60_000).toISOString();
