// A fresh database per test for the record engine's tests, and the probes they read it with.
import { vi } from 'vitest';
import type { ModuleStore } from '../catalogue';
import { openDatabase, type KavoriDatabase } from '../database';
import { chainOrder } from '../journal';
import type { StoredRecord } from './stored-record';
import { readTombstones } from './tombstones';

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
