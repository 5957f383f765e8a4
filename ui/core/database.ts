// The one IndexedDB database of the principal device: its name, schema and opening.
import { openDB, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { MODULES, PRODUCT } from './catalogue';

export const DATABASE_NAME = `kavori_${PRODUCT.identifiantPaquet.replace(/[^A-Za-z0-9]/g, '_')}`;
export const SCHEMA_VERSION = 1;

export type KavoriDatabase = IDBPDatabase<unknown>;
export type WriteTransaction = IDBPTransaction<unknown, string[], 'readwrite'>;

interface StoreSchema {
  name: string;
  keyPath: string;
  indexes: readonly string[];
}

/** Module stores: `id`, `cree_le`, `est_exemple`, `est_formation`, then the first four list columns. */
export function moduleStoreIndexes(colonnes: readonly string[]): string[] {
  const names = ['id', 'cree_le', 'est_exemple', 'est_formation', ...colonnes.slice(0, 4)];
  const seen = new Set<string>();
  return names.filter((name) => {
    if (!name || seen.has(name)) return false;
    seen.add(name);
    return true;
  });
}

export const STORES: readonly StoreSchema[] = [
  { name: 'comptes', keyPath: 'id', indexes: ['identifiant', 'role', 'actif'] },
  { name: 'parametres', keyPath: 'cle', indexes: [] },
  { name: 'journal', keyPath: 'id', indexes: ['horodatage', 'action', 'cible'] },
  { name: 'meta', keyPath: 'cle', indexes: [] },
  { name: 'formation', keyPath: 'id', indexes: ['apprenant_id', 'module_id', 'etat'] },
  ...MODULES.map((m) => ({
    name: m.table,
    keyPath: 'id',
    indexes: moduleStoreIndexes(m.colonnes),
  })),
];

export const STORE_NAMES: ReadonlySet<string> = new Set(STORES.map((s) => s.name));

export function openDatabase(name: string = DATABASE_NAME): Promise<KavoriDatabase> {
  return openDB(name, SCHEMA_VERSION, {
    upgrade(db) {
      for (const store of STORES) {
        if (db.objectStoreNames.contains(store.name)) continue;
        const created = db.createObjectStore(store.name, { keyPath: store.keyPath });
        for (const index of store.indexes) created.createIndex(index, index);
      }
    },
  });
}

/**
 * Runs `work` in one read-write transaction. Any error, from a request or from the code between
 * requests, aborts the transaction so that none of its writes remain.
 */
export async function inTransaction<T>(
  db: KavoriDatabase,
  stores: string[],
  work: (tx: WriteTransaction) => Promise<T>,
): Promise<T> {
  const tx = db.transaction(stores, 'readwrite');
  try {
    const result = await work(tx);
    await tx.done;
    return result;
  } catch (error) {
    try {
      tx.abort();
    } catch {
      // Already finished or aborted by the failing request.
    }
    await tx.done.catch(() => undefined);
    throw error;
  }
}
