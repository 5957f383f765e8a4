// Writes of business records: each write stamps versions, operation identifiers and timestamps,
// keeps the tombstone list and chains its audit entry in the same transaction, so a record never
// exists without its journal entry, nor the reverse. After each committed write it announces the
// records it changed (record-changes.ts).
import type { ModuleStore, RecordValues } from '../catalogue';
import {
  FrenchError,
  type KavoriDatabase,
  type ModuleRow,
  type WriteTransaction,
} from '../database';
import { writeWithJournal, type JournalWriter } from '../journal';
import { announceChanges } from '../record-changes';
import { PendingWrites } from './pending-writes';
import { assertModuleStore, type StoredRecord } from './stored-record';
import {
  mergeTombstoneLists,
  readTombstonesIn,
  writeTombstonesIn,
  type Tombstone,
} from './tombstones';
import { adjustTrainingCountIn } from './training-counts';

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

const nonEmptyText = (value: unknown): string | undefined =>
  value === undefined || value === null || String(value) === '' ? undefined : String(value);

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
    // A base version of 0 creates a record that must not exist yet (one per name, as a shift's
    // cash close): a record already stored under that name refuses it.
    const base = save.baseVersion;
    if (base !== undefined && (stored ? versionOfRow(stored) !== base : base !== 0)) {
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

/** One record of `saveRecordsTogether`: its store, values and the version it was read at. */
export interface JointSave {
  store: string;
  values: RecordValues;
  baseVersion?: number;
}

/**
 * Saves records of several registers in one transaction, in order, each as `saveRecord` would
 * (version check, replay, audit entry): all are written or none. A ticket's exit and its cash
 * receipt go together this way, so that a refused exit leaves no receipt behind.
 */
export async function saveRecordsTogether(
  db: KavoriDatabase,
  saves: readonly JointSave[],
  user: string,
  training = false,
): Promise<StoredRecord[]> {
  for (const save of saves) assertModuleStore(save.store);
  const stores = [...new Set(saves.map((s) => s.store as ModuleStore))];
  const written = await writeWithJournal(db, stores, async (tx, journal) => {
    const answered: { store: ModuleStore; written: WrittenRecords }[] = [];
    for (const save of saves) {
      const store = save.store as ModuleStore;
      const prepared = prepareSave(save.values, save.baseVersion);
      answered.push({
        store,
        written: await writeRecordsIn(tx, journal, store, [prepared], user, training),
      });
    }
    return answered;
  });
  announceChanges(written.map((w) => ({ store: w.store, ids: w.written.changed })));
  return written.map((w) => w.written.records[0]!);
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
    if (!(await check(stored, tx, journal)) || stored === undefined) return undefined;
    return deleteRecordsIn(tx, journal, store, [id], user);
  });
  if (deleted) announceChanges([{ store, ids: [id], local: deleted.local }]);
  return deleted !== undefined;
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
  const deleted = await writeWithJournal(db, [store], (tx, journal) =>
    deleteRecordsIn(tx, journal, store, named, user),
  );
  announceChanges([{ store, ids: named, local: deleted.local }]);
  return ids.length;
}

/**
 * The deletion of `deleteRecords`, within `tx`; the caller announces it once committed, with
 * `local`, the ids that were training records.
 */
export async function deleteRecordsIn(
  tx: WriteTransaction,
  journal: JournalWriter,
  store: ModuleStore,
  ids: readonly string[],
  user: string,
): Promise<{ local: string[] }> {
  const now = new Date().toISOString();
  const records = tx.objectStore(store);
  journal.prefetch();
  const announced: Tombstone[] = [];
  const local: string[] = [];
  for (const id of ids) {
    const existing = await records.get(id);
    await records.delete(id);
    if (existing?.['est_formation'] === true) {
      local.push(id);
      continue;
    }
    const deletion: Tombstone = { table: store, id, deleted_at: now, deleted_by: user };
    if (typeof existing?.['op_uuid'] === 'string') deletion.op_uuid = existing['op_uuid'];
    announced.push(deletion);
  }
  await adjustTrainingCountIn(tx, store, -local.length);
  if (announced.length > 0) {
    await writeTombstonesIn(tx, mergeTombstoneLists(await readTombstonesIn(tx), announced));
  }
  await journal.append(user, 'SUPPRESSION_GROUPEE', store, `nb=${ids.length}`);
  return { local };
}
