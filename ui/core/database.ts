// The one IndexedDB database of the principal device: its name, typed schema, opening (and
// reopening after the browser closed it), transactions and the French texts of its failures.
import {
  openDB,
  type DBSchema,
  type IDBPDatabase,
  type IDBPTransaction,
  type StoreNames,
} from 'idb';
import { MODULES, type ModuleStore, type RecordValues } from './catalogue';
import { PRODUCT } from '../platform/product';

export const DATABASE_NAME = `kavori_${PRODUCT.identifiantPaquet.replace(/[^A-Za-z0-9]/g, '_')}`;
export const SCHEMA_VERSION = 1;

/**
 * A row of a module store. The record engine writes complete records, but a restored backup image
 * is stored exactly as it came: readers do not rely on the system fields being there.
 */
export type ModuleRow = RecordValues & { id: string };

/** A row keyed by `cle` (`parametres`, `meta`). */
export interface KeyedRow {
  cle: string;
  valeur: unknown;
}

/** An account of the `comptes` store (its rules live with the accounts). */
export interface StoredAccount {
  id: string;
  identifiant: string;
  nom_affiche: string;
  nom_complet: string;
  role: string;
  sel_hex: string;
  pin_hash_hex: string;
  mot_de_passe_hash_hex?: string;
  actif: boolean;
  premier_acces?: boolean;
  telephone_whatsapp?: string;
  cree_le: string;
}

/** One audit entry of the `journal` store. */
export interface AuditEntry {
  id: string;
  horodatage: string;
  utilisateur: string;
  action: string;
  cible: string;
  details: string;
  hash_precedent: string;
  hash_courant: string;
  /** Position in the chain from 1; absent on entries written before positions were kept. */
  sequence?: number;
}

export type TrainingRow = { id: string; [field: string]: unknown };

interface ModuleStoreSchema {
  key: string;
  value: ModuleRow;
}

type ModuleStoresSchema = { [Name in ModuleStore]: ModuleStoreSchema };

export interface KavoriSchema extends DBSchema, ModuleStoresSchema {
  comptes: {
    key: string;
    value: StoredAccount;
    indexes: { identifiant: string; role: string; actif: string };
  };
  parametres: { key: string; value: KeyedRow };
  journal: {
    key: string;
    value: AuditEntry;
    indexes: { horodatage: string; action: string; cible: string };
  };
  meta: { key: string; value: KeyedRow };
  formation: {
    key: string;
    value: TrainingRow;
    indexes: { apprenant_id: string; module_id: string; etat: string };
  };
}

export type StoreName = StoreNames<KavoriSchema>;
export type KavoriDatabase = IDBPDatabase<KavoriSchema>;
export type WriteTransaction = IDBPTransaction<KavoriSchema, StoreName[], 'readwrite'>;

interface StoreLayout {
  name: StoreName;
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

export const STORES: readonly StoreLayout[] = [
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

function connect(name: string, terminated: () => void): Promise<KavoriDatabase> {
  return openDB<KavoriSchema>(name, SCHEMA_VERSION, {
    upgrade(db) {
      // The layout is built from the catalogue, so its names are checked at run time, not here.
      const raw = db as unknown as IDBPDatabase;
      for (const store of STORES) {
        if (raw.objectStoreNames.contains(store.name)) continue;
        const created = raw.createObjectStore(store.name, { keyPath: store.keyPath });
        for (const index of store.indexes) created.createIndex(index, index);
      }
    },
    terminated,
  });
}

/** An error whose message is already a French text meant for the user. */
export class FrenchError extends Error {
  override name = 'FrenchError';
}

/** The connection is being reopened after the browser closed it: callers retry in a moment. */
export class DatabaseUnavailableError extends FrenchError {
  constructor() {
    super('La base de données locale redémarre : réessayez dans un instant.');
    this.name = 'DatabaseUnavailableError';
  }
}

/**
 * Opens the database and returns a handle that outlives its connection: when the browser closes
 * the connection (its storage process died, the data was cleared), the handle reopens it and
 * forwards every later call to the new one. Calls made while it reopens fail with
 * `DatabaseUnavailableError`, which reads as the general French failure and invites a retry.
 * Closing the handle closes the connection for good.
 */
export async function openDatabase(name: string = DATABASE_NAME): Promise<KavoriDatabase> {
  let current: KavoriDatabase | undefined;
  let closedByCaller = false;
  const reopen = () => {
    current = undefined;
    if (closedByCaller) return;
    connect(name, reopen).then(
      (db) => {
        if (closedByCaller) db.close();
        else current = db;
      },
      (error: unknown) => console.error('Réouverture de la base locale impossible :', error),
    );
  };
  current = await connect(name, reopen);
  const handle = new Proxy({} as KavoriDatabase, {
    get(target, property) {
      // A member set on the handle itself (a test's spy) takes precedence.
      if (Object.hasOwn(target, property)) return Reflect.get(target, property);
      if (property === 'close') {
        return () => {
          closedByCaller = true;
          current?.close();
        };
      }
      const db = current;
      if (!db) {
        if (property === 'then') return undefined;
        throw new DatabaseUnavailableError();
      }
      const value: unknown = Reflect.get(db, property);
      return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(db) : value;
    },
    has: (_target, property) => current !== undefined && property in current,
  });
  return handle;
}

/**
 * Runs `work` in one read-write transaction. Any error, from a request or from the code between
 * requests, aborts the transaction so that none of its writes remain.
 */
export async function inTransaction<T>(
  db: KavoriDatabase,
  stores: readonly StoreName[],
  work: (tx: WriteTransaction) => Promise<T>,
): Promise<T> {
  const tx = db.transaction([...new Set(stores)], 'readwrite');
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

export const QUOTA_MESSAGE =
  'Espace disque insuffisant : libérez de la place sur cet appareil puis réessayez.';
export const READ_ONLY_MESSAGE =
  'Stockage en lecture seule : les données de cet appareil ne peuvent pas être modifiées.';
export const GENERAL_DATABASE_MESSAGE =
  'La base de données locale ne répond pas comme prévu. Réessayez dans un instant.';

function errorName(error: unknown): string {
  return typeof error === 'object' && error !== null && 'name' in error
    ? String((error as { name: unknown }).name)
    : '';
}

function errorMessage(error: unknown): string {
  return typeof error === 'object' && error !== null && 'message' in error
    ? String((error as { message: unknown }).message)
    : '';
}

/** The French text for a failure met while reading or writing the database (no details). */
export function databaseErrorText(error: unknown): string {
  if (error instanceof FrenchError) return error.message;
  const name = errorName(error);
  const message = errorMessage(error);
  // A transaction aborted by the failure of one of its requests reports the request's error.
  const cause =
    typeof error === 'object' && error !== null && 'cause' in error
      ? (error as { cause: unknown }).cause
      : undefined;
  if (name === 'QuotaExceededError' || /quota/i.test(message)) return QUOTA_MESSAGE;
  if (name === 'ReadOnlyError' || /read[- ]?only/i.test(message)) return READ_ONLY_MESSAGE;
  if (cause !== undefined && cause !== error) return databaseErrorText(cause);
  return GENERAL_DATABASE_MESSAGE;
}

/**
 * The French text for a database failure, shown to the user; the failure itself goes to the
 * console for whoever investigates.
 */
export function reportDatabaseError(error: unknown): string {
  console.error('Base de données locale :', error);
  return databaseErrorText(error);
}

/** The French sentence for a failed database operation: the action that failed, then why. */
export function databaseFailureText(action: string, error: unknown): string {
  return `${action} ${reportDatabaseError(error)}`;
}
