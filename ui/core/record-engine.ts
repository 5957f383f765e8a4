// The record engine: the one writer of business records. Each write stamps versions, operation
// identifiers and timestamps, keeps the tombstone list and chains its audit entry in the same
// transaction, so a record never exists without its journal entry, nor the reverse.
import { MODULES, compute, isModuleTable, type RecordValues } from './catalogue';
import { inTransaction, type KavoriDatabase, type WriteTransaction } from './database';
import {
  appendEntryInTransaction,
  chainEntry,
  readChainHead,
  type AuditEntry,
  type JournalTransaction,
} from './journal';

export interface StoredRecord extends RecordValues {
  id: string;
  op_uuid: string;
  version_enregistrement: number;
  cree_le: string;
  modifie_le: string;
  est_exemple: boolean;
  est_formation: boolean;
}

export interface Tombstone {
  table: string;
  id: string;
  deleted_at: string;
  deleted_by: string;
}

export const TOMBSTONE_CAP = 2000;
const TOMBSTONES_KEY = 'tombstones_sync';

export class UnknownStoreError extends Error {
  constructor(store: unknown) {
    super(`Table inconnue : « ${String(store)} ».`);
    this.name = 'UnknownStoreError';
  }
}

export class InvalidImageError extends Error {
  constructor(detail: string) {
    super(`Sauvegarde illisible : ${detail} Aucune donnée n'a été modifiée.`);
    this.name = 'InvalidImageError';
  }
}

function assertModuleStore(store: unknown): asserts store is string {
  if (!isModuleTable(store)) throw new UnknownStoreError(store);
}

/**
 * Requests issued together and awaited together. Each is marked as handled when issued: if the
 * code issuing them throws before awaiting (the transaction is then aborted), the requests that
 * were already under way fail quietly instead of as unhandled rejections.
 */
class PendingWrites {
  private readonly pending: Promise<unknown>[] = [];

  add(request: Promise<unknown>): void {
    request.catch(() => undefined);
    this.pending.push(request);
  }

  async settled(): Promise<void> {
    await Promise.all(this.pending);
  }
}

const nonEmptyText = (value: unknown): string | undefined =>
  value === undefined || value === null || String(value) === '' ? undefined : String(value);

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

async function readTombstonesIn(tx: WriteTransaction): Promise<Tombstone[]> {
  const row = (await tx.objectStore('meta').get(TOMBSTONES_KEY)) as
    { valeur?: unknown } | undefined;
  return asTombstoneList(row?.valeur);
}

async function writeTombstonesIn(tx: WriteTransaction, list: Tombstone[]): Promise<void> {
  await tx.objectStore('meta').put({ cle: TOMBSTONES_KEY, valeur: list });
}

const TRAINING_COUNTS_KEY = 'compteurs_formation';

type TrainingCounts = Record<string, number>;

/**
 * Number of training records per module store, kept beside them so that the dashboard can count
 * real records with `count()` instead of reading whole stores. Absent on a database that never
 * had one: readers then count the slow way and store the result.
 */
async function readTrainingCountsIn(tx: WriteTransaction): Promise<TrainingCounts | undefined> {
  const row = (await tx.objectStore('meta').get(TRAINING_COUNTS_KEY)) as
    { valeur?: unknown } | undefined;
  const value = row?.valeur;
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? { ...(value as TrainingCounts) }
    : undefined;
}

/** Adds `delta` to a store's training count, when the database keeps counts. */
async function adjustTrainingCountIn(
  tx: WriteTransaction,
  store: string,
  delta: number,
): Promise<void> {
  if (delta === 0) return;
  const counts = await readTrainingCountsIn(tx);
  if (!counts) return;
  counts[store] = Math.max(0, (Number(counts[store]) || 0) + delta);
  await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: counts });
}

/** Drops the tombstones of these records (they exist again), writing only when something changed. */
async function forgetTombstonesIn(tx: WriteTransaction, store: string, ids: ReadonlySet<string>) {
  const list = await readTombstonesIn(tx);
  const kept = list.filter((t) => !(t.table === store && ids.has(String(t.id))));
  if (kept.length !== list.length) await writeTombstonesIn(tx, kept);
}

const journalTx = (tx: WriteTransaction) => tx as JournalTransaction;

/**
 * Saves one record. A replay of the operation already stored for this record (same `op_uuid`)
 * answers the stored record and changes nothing.
 */
export async function saveRecord(
  db: KavoriDatabase,
  store: string,
  values: RecordValues,
  user: string,
  training = false,
): Promise<StoredRecord> {
  assertModuleStore(store);
  const now = new Date().toISOString();
  const givenId = nonEmptyText(values['id']);
  const id = givenId ?? crypto.randomUUID();
  const opUuid = nonEmptyText(values['op_uuid']) ?? crypto.randomUUID();
  // A freshly drawn UUID cannot have been deleted before: no tombstone list to read then.
  const mayHaveTombstone = givenId !== undefined && !training;

  return inTransaction(db, [store, 'journal', 'meta'], async (tx) => {
    const records = tx.objectStore(store);
    const writes = new PendingWrites();
    const build = (stored: StoredRecord | undefined): StoredRecord => {
      const previousVersion = Number(stored?.version_enregistrement);
      return {
        ...stored,
        ...values,
        id,
        op_uuid: opUuid,
        version_enregistrement: (Number.isFinite(previousVersion) ? previousVersion : 0) + 1,
        cree_le: stored?.cree_le ?? now,
        modifie_le: now,
        est_exemple:
          'est_exemple' in values ? values['est_exemple'] === true : stored?.est_exemple === true,
        est_formation: training,
      };
    };
    let stored: StoredRecord | undefined;
    let tombstones: Tombstone[] = [];
    let head: AuditEntry | undefined;
    let record: StoredRecord;
    if (givenId === undefined) {
      // A freshly drawn id names no stored record: the record is written while the chain head
      // is read, so the two round trips overlap.
      record = build(undefined);
      writes.add(records.put(record));
      if (!training) head = await readChainHead(journalTx(tx));
    } else {
      // The reads are independent: issued together, their round trips overlap.
      [stored, tombstones, head] = await Promise.all([
        records.get(id) as Promise<StoredRecord | undefined>,
        mayHaveTombstone ? readTombstonesIn(tx) : Promise.resolve([]),
        training ? Promise.resolve(undefined) : readChainHead(journalTx(tx)),
      ]);
      if (stored && stored.op_uuid === opUuid) return stored;
      record = build(stored);
      writes.add(records.put(record));
    }
    const wasTraining = stored?.est_formation === true;
    if (wasTraining !== training) writes.add(adjustTrainingCountIn(tx, store, training ? 1 : -1));
    if (!training) {
      const kept = tombstones.filter((t) => !(t.table === store && String(t.id) === id));
      if (kept.length !== tombstones.length) writes.add(writeTombstonesIn(tx, kept));
      const entry = chainEntry(
        head,
        user,
        stored ? 'MODIFICATION' : 'CREATION',
        `${store}:${id}`,
        `version=${record.version_enregistrement}`,
      );
      writes.add(tx.objectStore('journal').put(entry));
    }
    await writes.settled();
    return record;
  });
}

/**
 * Deletes records and announces them with tombstones, all in one transaction. Training records
 * never leave the device, so they get no tombstone; the audit entry is written in every case.
 */
export async function deleteRecords(
  db: KavoriDatabase,
  store: string,
  ids: readonly string[],
  user: string,
): Promise<number> {
  assertModuleStore(store);
  if (ids.length === 0) return 0;
  const now = new Date().toISOString();

  return inTransaction(db, [store, 'journal', 'meta'], async (tx) => {
    const records = tx.objectStore(store);
    const announced: Tombstone[] = [];
    let trainingDeleted = 0;
    for (const rawId of ids) {
      const id = String(rawId);
      const existing = (await records.get(id)) as StoredRecord | undefined;
      await records.delete(id);
      if (existing?.est_formation === true) {
        trainingDeleted += 1;
        continue;
      }
      announced.push({ table: store, id, deleted_at: now, deleted_by: user });
    }
    await adjustTrainingCountIn(tx, store, -trainingDeleted);
    if (announced.length > 0) {
      await writeTombstonesIn(tx, mergeTombstoneLists(await readTombstonesIn(tx), announced));
    }
    await appendEntryInTransaction(
      journalTx(tx),
      user,
      'SUPPRESSION_GROUPEE',
      store,
      `nb=${ids.length}`,
    );
    return ids.length;
  });
}

export async function readTombstones(db: KavoriDatabase): Promise<Tombstone[]> {
  const row = (await db.get('meta', TOMBSTONES_KEY)) as { valeur?: unknown } | undefined;
  return asTombstoneList(row?.valeur);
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

const ALL_MODULE_STORES = MODULES.map((m) => m.table);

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
  return inTransaction(db, [...ALL_MODULE_STORES, 'journal', 'meta'], async (tx) => {
    let deleted = 0;
    for (const t of incoming) {
      const id = nonEmptyText(t?.id);
      if (!isModuleTable(t?.table) || id === undefined) continue;
      const records = tx.objectStore(t.table);
      const existing = (await records.get(id)) as StoredRecord | undefined;
      if (existing === undefined) continue;
      await records.delete(id);
      if (existing.est_formation === true) await adjustTrainingCountIn(tx, t.table, -1);
      deleted += 1;
    }
    await writeTombstonesIn(tx, mergeTombstoneLists(await readTombstonesIn(tx), incoming));
    if (deleted > 0) {
      await appendEntryInTransaction(
        journalTx(tx),
        user,
        'SYNC_TOMBSTONES',
        'sync_locale',
        `nb=${deleted}`,
      );
    }
    return deleted;
  });
}

export const sampleId = (moduleId: string, position: number) => `ex-${moduleId}-${position}`;

/**
 * Creates the sample records that are missing (a sample that still exists is left alone), removing
 * the tombstone of any sample it brings back, as a save does.
 */
export async function generateSamples(db: KavoriDatabase, user: string): Promise<number> {
  const now = new Date().toISOString();
  return inTransaction(db, [...ALL_MODULE_STORES, 'journal', 'meta'], async (tx) => {
    let created = 0;
    for (const module of MODULES) {
      const records = tx.objectStore(module.table);
      const recreated = new Set<string>();
      for (let n = 1; n <= module.exemples.length; n += 1) {
        const id = sampleId(module.id, n);
        if ((await records.getKey(id)) !== undefined) continue;
        const record: StoredRecord = {
          ...compute(module, module.exemples[n - 1]!),
          id,
          op_uuid: `op-${id}`,
          version_enregistrement: 1,
          cree_le: now,
          modifie_le: now,
          est_exemple: true,
          est_formation: false,
        };
        await records.put(record);
        recreated.add(id);
        created += 1;
      }
      if (recreated.size > 0) await forgetTombstonesIn(tx, module.table, recreated);
    }
    await appendEntryInTransaction(
      journalTx(tx),
      user,
      'GENERATION_EXEMPLES',
      'tous_modules',
      `nb=${created}`,
    );
    return created;
  });
}

/** Removes every record marked as a sample; no tombstone: samples are never announced. */
export async function removeSamples(db: KavoriDatabase, user: string): Promise<number> {
  return inTransaction(db, [...ALL_MODULE_STORES, 'journal'], async (tx) => {
    let removed = 0;
    for (const module of MODULES) {
      const records = tx.objectStore(module.table);
      const all = (await records.getAll()) as StoredRecord[];
      const samples = all.filter((r) => r.est_exemple === true);
      const deletions = new PendingWrites();
      for (const r of samples) deletions.add(records.delete(r.id));
      await deletions.settled();
      removed += samples.length;
    }
    await appendEntryInTransaction(
      journalTx(tx),
      user,
      'EFFACEMENT_EXEMPLES',
      'tous_modules',
      `nb=${removed}`,
    );
    return removed;
  });
}

export interface RestoreResult {
  tablesRestaurees: number;
  lignesRestaurees: number;
  structure?: Record<string, unknown>;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Checks the whole image before anything is written. */
function validateImage(image: unknown): asserts image is Record<string, unknown> {
  if (!isPlainObject(image)) throw new InvalidImageError("le contenu n'est pas un objet.");
  for (const module of MODULES) {
    if (!(module.table in image) || image[module.table] === undefined) continue;
    const list = image[module.table];
    if (!Array.isArray(list)) {
      throw new InvalidImageError(`la table « ${module.table} » n'est pas une liste.`);
    }
    list.forEach((record, i) => {
      if (!isPlainObject(record) || typeof record['id'] !== 'string' || record['id'] === '') {
        throw new InvalidImageError(
          `la ligne ${i + 1} de la table « ${module.table} » n'a pas d'identifiant valide.`,
        );
      }
    });
  }
  if (
    'structure' in image &&
    image['structure'] !== undefined &&
    !isPlainObject(image['structure'])
  ) {
    throw new InvalidImageError("la fiche « structure » n'est pas un objet.");
  }
}

/**
 * Replaces module stores (and the organisation record) by those of a backup image. The image is
 * checked first and written in a single transaction: a bad image or a failed write changes nothing.
 */
export async function restoreDatabaseImage(
  db: KavoriDatabase,
  image: unknown,
  user: string,
): Promise<RestoreResult> {
  validateImage(image);
  return inTransaction(db, [...ALL_MODULE_STORES, 'parametres', 'journal', 'meta'], async (tx) => {
    let tables = 0;
    let rows = 0;
    const counts = await readTrainingCountsIn(tx);
    for (const module of MODULES) {
      const list = image[module.table];
      if (!Array.isArray(list)) continue;
      const records = tx.objectStore(module.table);
      await records.clear();
      const puts = new PendingWrites();
      for (const record of list) puts.add(records.put(record));
      await puts.settled();
      if (counts) counts[module.table] = list.filter((r) => r['est_formation'] === true).length;
      tables += 1;
      rows += list.length;
    }
    if (counts) await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: counts });
    const structure = isPlainObject(image['structure']) ? image['structure'] : undefined;
    if (structure) await tx.objectStore('parametres').put({ cle: 'structure', valeur: structure });
    await appendEntryInTransaction(
      journalTx(tx),
      user,
      'RESTAURATION_SAUVEGARDE',
      'base_locale',
      `tables=${tables};lignes=${rows}`,
    );
    return structure
      ? { tablesRestaurees: tables, lignesRestaurees: rows, structure }
      : { tablesRestaurees: tables, lignesRestaurees: rows };
  });
}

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
  const all = (await db.getAll(store)) as StoredRecord[];
  const kept = all.filter((r) => (r.est_formation === true) === training);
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

/**
 * Number of non-training records per module `id`, for the dashboard: the stores' `count()` less
 * their training records. The first count on a database without training counts reads every store
 * once and keeps the counts.
 */
export async function countRecords(db: KavoriDatabase): Promise<Record<string, number>> {
  const stores = [...ALL_MODULE_STORES, 'meta'];
  const kept = (await db.get('meta', TRAINING_COUNTS_KEY)) as { valeur?: unknown } | undefined;
  const result: Record<string, number> = {};
  if (typeof kept?.valeur === 'object' && kept.valeur !== null && !Array.isArray(kept.valeur)) {
    const training = kept.valeur as TrainingCounts;
    const tx = db.transaction(ALL_MODULE_STORES, 'readonly');
    const totals = await Promise.all(MODULES.map((m) => tx.objectStore(m.table).count()));
    MODULES.forEach((m, i) => {
      result[m.id] = Math.max(0, totals[i]! - (Number(training[m.table]) || 0));
    });
    return result;
  }
  return inTransaction(db, stores, async (tx) => {
    const training: TrainingCounts = {};
    for (const module of MODULES) {
      const all = (await tx.objectStore(module.table).getAll()) as StoredRecord[];
      const inTraining = all.reduce((n, r) => (r.est_formation === true ? n + 1 : n), 0);
      training[module.table] = inTraining;
      result[module.id] = all.length - inTraining;
    }
    await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: training });
    return result;
  });
}
