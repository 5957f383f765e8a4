// Where the workspace reads and writes its records. The principal device (and training mode)
// goes through the record engine; a secondary device plugs its own gateway in through the same
// three operations.
import type { RecordValues } from '../catalogue';
import type { KavoriDatabase } from '../database';
import { deleteRecords, loadModuleRecords, saveRecord, type StoredRecord } from '../record-engine';
import { failureMessage } from '../text';

export type SaveResult =
  | { ok: true; record: RecordValues; message?: string }
  | { ok: false; message?: string; conflict?: boolean };

export type DeleteResult = { ok: true; message?: string } | { ok: false; message: string };

export interface RecordGateway {
  load(): Promise<RecordValues[]>;
  /** `baseVersion` is the version the form opened with; none for a new record. */
  save(values: RecordValues, baseVersion?: number): Promise<SaveResult>;
  remove(ids: readonly string[]): Promise<DeleteResult>;
  /**
   * Saves new records together, all or none (CSV import). A gateway without it saves them one by
   * one.
   */
  saveBatch?(records: RecordValues[]): Promise<{ ok: boolean; message?: string }>;
}

export function principalGateway(
  db: KavoriDatabase,
  store: string,
  user: string,
  training: boolean,
): RecordGateway {
  return {
    load: (): Promise<StoredRecord[]> => loadModuleRecords(db, store, training),
    async save(values) {
      try {
        return { ok: true, record: await saveRecord(db, store, values, user, training) };
      } catch (error) {
        return { ok: false, message: failureMessage('Enregistrement non appliqué.', error) };
      }
    },
    async remove(ids) {
      try {
        await deleteRecords(db, store, ids, user);
        return { ok: true };
      } catch (error) {
        return { ok: false, message: failureMessage('Suppression non appliquée.', error) };
      }
    },
  };
}
