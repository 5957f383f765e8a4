// The record engine: the one writer of business records. Each write stamps versions, operation
// identifiers and timestamps, keeps the tombstone list and chains its audit entry in the same
// transaction, so a record never exists without its journal entry, nor the reverse. After each
// committed write it announces the records it changed (record-changes.ts).
import {
  MODULES,
  compute,
  type RecordValues,
  MODULE_STORES,
  isModuleStore,
  type ModuleStore,
} from './catalogue';
import {
  FrenchError,
  inTransaction,
  type KavoriDatabase,
  type ModuleRow,
  type WriteTransaction,
} from './database';
import { writeWithJournal, type JournalWriter } from './journal';
import { announceChanges, type RecordChange } from './record-changes';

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

export class UnknownStoreError extends FrenchError {
  constructor(store: unknown) {
    super(`Table inconnue : « ${String(store)} ».`);
    this.name = 'UnknownStoreError';
  }
}

export class InvalidImageError extends FrenchError {
  constructor(detail: string) {
    super(`Sauvegarde illisible : ${detail} Aucune donnée n'a été modifiée.`);
    this.name = 'InvalidImageError';
  }
}

/** `fenetre`: a form saved over a record that another window (or device) changed meanwhile. */
export type ConflictSource = 'paquet' | 'wifi' | 'fenetre';

/** A record changed on both sides at the same version, left for the user to settle. */
export interface PendingConflict {
  table: string;
  id: string;
  local: StoredRecord;
  distant: StoredRecord;
  source: ConflictSource;
  /** The side that is a deletion rather than a record (its record then holds only the `id`). */
  suppression?: 'locale' | 'distante';
  /**
   * A secondary device's change received by this principal device and kept, not applied: its
   * operation and sender. It stays stored until it is settled.
   */
  recu?: { op_uuid: string; utilisateur: string };
}

/**
 * A save based on a version that is no longer the stored one: another window or device changed
 * the record (`stored`) or deleted it (`stored` undefined) since the form opened. Nothing was
 * written.
 */
export class VersionConflictError extends FrenchError {
  constructor(
    readonly store: string,
    readonly id: string,
    readonly stored: StoredRecord | undefined,
  ) {
    super(
      stored
        ? "Enregistrement non appliqué : cette fiche a été modifiée ailleurs depuis l'ouverture du formulaire."
        : "Enregistrement non appliqué : cette fiche a été supprimée ailleurs depuis l'ouverture du formulaire.",
    );
    this.name = 'VersionConflictError';
  }
}

function assertModuleStore(store: unknown): asserts store is ModuleStore {
  if (!isModuleStore(store)) throw new UnknownStoreError(store);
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
  return asTombstoneList((await tx.objectStore('meta').get(TOMBSTONES_KEY))?.valeur);
}

async function writeTombstonesIn(tx: WriteTransaction, list: Tombstone[]): Promise<void> {
  await tx.objectStore('meta').put({ cle: TOMBSTONES_KEY, valeur: list });
}

const TRAINING_COUNTS_KEY = 'compteurs_formation';

type TrainingCounts = Record<string, number>;

function asTrainingCounts(value: unknown): TrainingCounts | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? { ...(value as TrainingCounts) }
    : undefined;
}

/**
 * Number of training records per module store, kept beside them so that the dashboard can count
 * real records with `count()` instead of reading whole stores. Absent on a database that never
 * had one: readers then count the slow way and store the result.
 */
async function readTrainingCountsIn(tx: WriteTransaction): Promise<TrainingCounts | undefined> {
  return asTrainingCounts((await tx.objectStore('meta').get(TRAINING_COUNTS_KEY))?.valeur);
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
export async function forgetTombstonesIn(
  tx: WriteTransaction,
  store: string,
  ids: ReadonlySet<string>,
) {
  const list = await readTombstonesIn(tx);
  const kept = list.filter((t) => !(t.table === store && ids.has(String(t.id))));
  if (kept.length !== list.length) await writeTombstonesIn(tx, kept);
}

/** A stored version; a row without a readable one (an old restored image) counts as 1. */
function versionOfRow(row: ModuleRow): number {
  const v = Number(row['version_enregistrement']);
  return Number.isFinite(v) && v > 0 ? v : 1;
}

/** One record to write, with the identifiers it will be stored under. */
interface PreparedSave {
  values: RecordValues;
  id: string;
  opUuid: string;
  /** The caller named the record: it may exist, or have been deleted before. */
  named: boolean;
  /** The version the caller's copy was read at: the save applies only over that version. */
  baseVersion?: number;
}

function prepareSave(values: RecordValues, baseVersion?: number): PreparedSave {
  const givenId = nonEmptyText(values['id']);
  const id = givenId ?? crypto.randomUUID();
  const opUuid = nonEmptyText(values['op_uuid']) ?? crypto.randomUUID();
  const save: PreparedSave = { values, id, opUuid, named: givenId !== undefined };
  if (baseVersion !== undefined && save.named) save.baseVersion = baseVersion;
  return save;
}

function buildRecord(
  save: PreparedSave,
  stored: ModuleRow | undefined,
  now: string,
  training: boolean,
): StoredRecord {
  const previousVersion = Number(stored?.['version_enregistrement']);
  const { values } = save;
  const createdAt = stored?.['cree_le'];
  return {
    ...stored,
    ...values,
    id: save.id,
    op_uuid: save.opUuid,
    version_enregistrement: (Number.isFinite(previousVersion) ? previousVersion : 0) + 1,
    cree_le: typeof createdAt === 'string' ? createdAt : now,
    modifie_le: now,
    est_exemple:
      'est_exemple' in values ? values['est_exemple'] === true : stored?.['est_exemple'] === true,
    est_formation: training,
  };
}

interface WrittenRecords {
  /** The record answered for each save, in order (the stored one for a replay). */
  records: StoredRecord[];
  /** Identifiers actually written. */
  changed: string[];
}

/**
 * Writes records within `tx`, in order, as that many single saves would: each gets its own
 * version, operation id and audit entry, chained in order; a replay of the operation already
 * stored for a record (same `op_uuid`) answers the stored record and changes nothing. Reads are
 * issued together (records named by the caller, the chain head) so that their round trips
 * overlap, the tombstone list only when a named record is not stored; records that nobody named
 * are written at once.
 */
async function writeRecordsIn(
  tx: WriteTransaction,
  journal: JournalWriter,
  store: ModuleStore,
  saves: readonly PreparedSave[],
  user: string,
  training: boolean,
): Promise<WrittenRecords> {
  const now = new Date().toISOString();
  const records = tx.objectStore(store);
  const writes = new PendingWrites();
  if (!training) journal.prefetch();

  const named = [...new Set(saves.filter((s) => s.named).map((s) => s.id))];
  const current = new Map<string, ModuleRow | undefined>();
  let tombstones: Tombstone[] = [];
  if (named.length > 0) {
    const reads = named.map((id) => records.get(id));
    for (const read of reads) read.catch(() => undefined);
    const found = await Promise.all(reads);
    named.forEach((id, i) => current.set(id, found[i]));
    // Only a record that is not stored may have been deleted before: a deletion removes the
    // record with its tombstone written, and writing the record again drops the tombstone. An
    // edit, the common case, reads no tombstone list. A training save never touches the
    // tombstones: training records are never announced.
    if (!training && found.some((row) => row === undefined))
      tombstones = await readTombstonesIn(tx);
  }

  const answered: StoredRecord[] = [];
  const changed: string[] = [];
  let trainingDelta = 0;
  for (const save of saves) {
    const stored = current.get(save.id);
    if (stored && stored['op_uuid'] === save.opUuid) {
      answered.push(stored as StoredRecord);
      continue;
    }
    if (save.baseVersion !== undefined && (!stored || versionOfRow(stored) !== save.baseVersion)) {
      throw new VersionConflictError(store, save.id, stored as StoredRecord | undefined);
    }
    const record = buildRecord(save, stored, now, training);
    writes.add(records.put(record));
    current.set(save.id, record);
    answered.push(record);
    changed.push(save.id);
    if ((stored?.['est_formation'] === true) !== training) trainingDelta += training ? 1 : -1;
    if (!training) {
      writes.add(
        journal.append(
          user,
          stored ? 'MODIFICATION' : 'CREATION',
          `${store}:${save.id}`,
          `version=${record.version_enregistrement}`,
        ),
      );
    }
  }
  if (trainingDelta !== 0) writes.add(adjustTrainingCountIn(tx, store, trainingDelta));
  if (!training && tombstones.length > 0) {
    const written = new Set(changed);
    const kept = tombstones.filter((t) => !(t.table === store && written.has(String(t.id))));
    if (kept.length !== tombstones.length) writes.add(writeTombstonesIn(tx, kept));
  }
  // Every entry is appended: the chain head is written together with them.
  if (changed.length > 0 && !training) writes.add(journal.finish());
  await writes.settled();
  return { records: answered, changed };
}

/**
 * Saves one record. A replay of the operation already stored for this record (same `op_uuid`)
 * answers the stored record and changes nothing. With `baseVersion` (the version a form opened
 * with), the save applies only while the stored record still has that version; otherwise it
 * throws a VersionConflictError and writes nothing.
 */
export async function saveRecord(
  db: KavoriDatabase,
  store: string,
  values: RecordValues,
  user: string,
  training = false,
  baseVersion?: number,
): Promise<StoredRecord> {
  assertModuleStore(store);
  const save = prepareSave(values, baseVersion);
  const written = await writeWithJournal(db, [store], (tx, journal) =>
    writeRecordsIn(tx, journal, store, [save], user, training),
  );
  announceChanges([{ store, ids: written.changed }]);
  return written.records[0]!;
}

/**
 * A condition on the stored record, checked inside the write's own transaction before anything
 * is written. Answering false writes nothing of the record; the check may write elsewhere in the
 * same transaction (to keep what it turned down, with its audit entry).
 */
export type StoredCheck = (
  stored: StoredRecord | undefined,
  tx: WriteTransaction,
  journal: JournalWriter,
) => Promise<boolean>;

/**
 * Saves one record as `saveRecord` does, when `check` accepts the record stored under its `id`
 * at that moment. Answers the saved record, or undefined when the check turned it down.
 */
export async function saveRecordIf(
  db: KavoriDatabase,
  store: string,
  values: RecordValues,
  user: string,
  check: StoredCheck,
): Promise<StoredRecord | undefined> {
  assertModuleStore(store);
  const save = prepareSave(values);
  const written = await writeWithJournal(db, [store], async (tx, journal) => {
    const stored = (await tx.objectStore(store).get(save.id)) as StoredRecord | undefined;
    if (!(await check(stored, tx, journal))) return undefined;
    return writeRecordsIn(tx, journal, store, [save], user, false);
  });
  if (!written) return undefined;
  announceChanges([{ store, ids: written.changed }]);
  return written.records[0];
}

/**
 * Deletes one stored record as `deleteRecords` does, when `check` accepts it. Answers false when
 * there was nothing to delete or the check turned it down.
 */
export async function deleteRecordIf(
  db: KavoriDatabase,
  store: string,
  id: string,
  user: string,
  check: StoredCheck,
): Promise<boolean> {
  assertModuleStore(store);
  const deleted = await writeWithJournal(db, [store], async (tx, journal) => {
    const stored = (await tx.objectStore(store).get(id)) as StoredRecord | undefined;
    if (!(await check(stored, tx, journal)) || stored === undefined) return false;
    await deleteRecordsIn(tx, journal, store, [id], user);
    return true;
  });
  if (deleted) announceChanges([{ store, ids: [id] }]);
  return deleted;
}

export const DEFAULT_BATCH_SIZE = 500;

export interface BatchSaveOptions {
  training?: boolean;
  /** Records per transaction. */
  batchSize?: number;
  /** Called after each committed batch with the number of records saved so far. */
  onProgress?: (done: number, total: number) => void;
}

/**
 * Saves many records (an import) through the engine, in batches: each record keeps its own
 * version, operation id and audit entry, exactly as single saves in the same order would; each
 * batch is one transaction, so an interruption (a failure, a closed page) leaves whole batches
 * only, and the progress callback has reported how many are saved. Answers the records in order.
 */
export async function saveRecords(
  db: KavoriDatabase,
  store: string,
  list: readonly RecordValues[],
  user: string,
  options: BatchSaveOptions = {},
): Promise<StoredRecord[]> {
  assertModuleStore(store);
  const training = options.training === true;
  const size = Math.max(1, Math.floor(options.batchSize ?? DEFAULT_BATCH_SIZE));
  const answered: StoredRecord[] = [];
  for (let start = 0; start < list.length; start += size) {
    const saves = list.slice(start, start + size).map((values) => prepareSave(values));
    const written = await writeWithJournal(db, [store], (tx, journal) =>
      writeRecordsIn(tx, journal, store, saves, user, training),
    );
    for (const record of written.records) answered.push(record);
    announceChanges([{ store, ids: written.changed }]);
    options.onProgress?.(answered.length, list.length);
  }
  return answered;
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
  const named = ids.map(String);
  await writeWithJournal(db, [store], (tx, journal) =>
    deleteRecordsIn(tx, journal, store, named, user),
  );
  announceChanges([{ store, ids: named }]);
  return ids.length;
}

/** The deletion of `deleteRecords`, within `tx`; the caller announces it once committed. */
export async function deleteRecordsIn(
  tx: WriteTransaction,
  journal: JournalWriter,
  store: ModuleStore,
  ids: readonly string[],
  user: string,
): Promise<void> {
  const now = new Date().toISOString();
  const records = tx.objectStore(store);
  journal.prefetch();
  const announced: Tombstone[] = [];
  let trainingDeleted = 0;
  for (const id of ids) {
    const existing = await records.get(id);
    await records.delete(id);
    if (existing?.['est_formation'] === true) {
      trainingDeleted += 1;
      continue;
    }
    announced.push({ table: store, id, deleted_at: now, deleted_by: user });
  }
  await adjustTrainingCountIn(tx, store, -trainingDeleted);
  if (announced.length > 0) {
    await writeTombstonesIn(tx, mergeTombstoneLists(await readTombstonesIn(tx), announced));
  }
  await journal.append(user, 'SUPPRESSION_GROUPEE', store, `nb=${ids.length}`);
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

/** Groups changed identifiers by store, in catalogue order, for the change notices. */
function changesByStore(changed: ReadonlyMap<ModuleStore, readonly string[]>): RecordChange[] {
  return MODULE_STORES.filter((s) => (changed.get(s)?.length ?? 0) > 0).map((store) => ({
    store,
    ids: changed.get(store)!,
  }));
}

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

export const sampleId = (moduleId: string, position: number) => `ex-${moduleId}-${position}`;

/**
 * Creates the sample records that are missing (a sample that still exists is left alone), removing
 * the tombstone of any sample it brings back, as a save does.
 */
export async function generateSamples(db: KavoriDatabase, user: string): Promise<number> {
  const now = new Date().toISOString();
  const createdIds = new Map<ModuleStore, string[]>();
  const created = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
    let count = 0;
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
        count += 1;
      }
      if (recreated.size > 0) {
        createdIds.set(module.table, [...recreated]);
        await forgetTombstonesIn(tx, module.table, recreated);
      }
    }
    await journal.append(user, 'GENERATION_EXEMPLES', 'tous_modules', `nb=${count}`);
    return count;
  });
  announceChanges(changesByStore(createdIds));
  return created;
}

/** Removes every record marked as a sample; no tombstone: samples are never announced. */
export async function removeSamples(db: KavoriDatabase, user: string): Promise<number> {
  const removedIds = new Map<ModuleStore, string[]>();
  const removed = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
    let count = 0;
    for (const store of MODULE_STORES) {
      const records = tx.objectStore(store);
      const samples = (await records.getAll()).filter((r) => r['est_exemple'] === true);
      const deletions = new PendingWrites();
      for (const r of samples) deletions.add(records.delete(r.id));
      await deletions.settled();
      removedIds.set(
        store,
        samples.map((r) => r.id),
      );
      count += samples.length;
    }
    await journal.append(user, 'EFFACEMENT_EXEMPLES', 'tous_modules', `nb=${count}`);
    return count;
  });
  announceChanges(changesByStore(removedIds));
  return removed;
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
  for (const store of MODULE_STORES) {
    if (!(store in image) || image[store] === undefined) continue;
    const list = image[store];
    if (!Array.isArray(list)) {
      throw new InvalidImageError(`la table « ${store} » n'est pas une liste.`);
    }
    list.forEach((record, i) => {
      if (!isPlainObject(record) || typeof record['id'] !== 'string' || record['id'] === '') {
        throw new InvalidImageError(
          `la ligne ${i + 1} de la table « ${store} » n'a pas d'identifiant valide.`,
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

/** A written image: what the restore answers, and the change notices it calls for. */
export interface WrittenImage {
  result: RestoreResult;
  changes: RecordChange[];
}

const RESTORE_BATCH = 500;

/**
 * Replaces module stores (and the organisation record) by those of a backup image, without
 * announcing the change: for a writer that is not the page (the backup worker), whose page
 * announces `changes` itself once the answer arrives. The image is checked first and written in
 * a single transaction: a bad image or a failed write changes nothing. `progress` hears how many
 * records were written out of how many.
 */
export async function writeDatabaseImage(
  db: KavoriDatabase,
  image: unknown,
  user: string,
  progress: (written: number, total: number) => void = () => undefined,
): Promise<WrittenImage> {
  validateImage(image);
  const lists = MODULE_STORES.filter((store) => Array.isArray(image[store]));
  const total = lists.reduce((n, store) => n + (image[store] as unknown[]).length, 0);
  const changes: RecordChange[] = [];
  const result = await writeWithJournal(
    db,
    [...MODULE_STORES, 'parametres'],
    async (tx, journal): Promise<RestoreResult> => {
      let rows = 0;
      const counts = await readTrainingCountsIn(tx);
      for (const store of lists) {
        const rowsOfStore = image[store] as ModuleRow[];
        const records = tx.objectStore(store);
        await records.clear();
        // Issued a few hundred at a time: each put copies its record on the writer's thread, and
        // between two batches that thread can do other work (the transaction stays open while
        // requests run).
        for (let start = 0; start < rowsOfStore.length; start += RESTORE_BATCH) {
          const puts = new PendingWrites();
          for (const record of rowsOfStore.slice(start, start + RESTORE_BATCH)) {
            puts.add(records.put(record));
          }
          await puts.settled();
          progress(rows + Math.min(rowsOfStore.length, start + RESTORE_BATCH), total);
        }
        if (counts) counts[store] = rowsOfStore.filter((r) => r['est_formation'] === true).length;
        changes.push({ store, ids: 'all' });
        rows += rowsOfStore.length;
      }
      if (counts) await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: counts });
      const structure = isPlainObject(image['structure']) ? image['structure'] : undefined;
      if (structure) {
        await tx.objectStore('parametres').put({ cle: 'structure', valeur: structure });
        changes.push({ store: 'parametres', ids: ['structure'] });
      }
      const tables = lists.length;
      await journal.append(
        user,
        'RESTAURATION_SAUVEGARDE',
        'base_locale',
        `tables=${tables};lignes=${rows}`,
      );
      return structure
        ? { tablesRestaurees: tables, lignesRestaurees: rows, structure }
        : { tablesRestaurees: tables, lignesRestaurees: rows };
    },
  );
  return { result, changes };
}

/** Restores a backup image (`writeDatabaseImage`), then announces the replaced stores. */
export async function restoreDatabaseImage(
  db: KavoriDatabase,
  image: unknown,
  user: string,
): Promise<RestoreResult> {
  const { result, changes } = await writeDatabaseImage(db, image, user);
  announceChanges(changes);
  return result;
}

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
  const kept = asTrainingCounts((await db.get('meta', TRAINING_COUNTS_KEY))?.valeur);
  const result: Record<string, number> = {};
  if (kept) {
    const tx = db.transaction(MODULE_STORES, 'readonly');
    const totals = await Promise.all(MODULE_STORES.map((s) => tx.objectStore(s).count()));
    MODULES.forEach((m, i) => {
      result[m.id] = Math.max(0, totals[i]! - (Number(kept[m.table]) || 0));
    });
    return result;
  }
  return inTransaction(db, [...MODULE_STORES, 'meta'], async (tx) => {
    const training: TrainingCounts = {};
    for (const module of MODULES) {
      const all = await tx.objectStore(module.table).getAll();
      const inTraining = all.reduce((n, r) => (r['est_formation'] === true ? n + 1 : n), 0);
      training[module.table] = inTraining;
      result[module.id] = all.length - inTraining;
    }
    await tx.objectStore('meta').put({ cle: TRAINING_COUNTS_KEY, valeur: training });
    return result;
  });
}
