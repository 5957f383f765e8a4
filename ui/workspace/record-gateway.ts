// Where the workspace reads and writes its records. The principal device (and training mode)
// goes through the record engine; a secondary device plugs its own gateway in through the same
// three operations (the batch save and the change notices are optional).
import type { RecordValues } from '../core/catalogue';
import { databaseFailureText, type KavoriDatabase } from '../core/database';
import { subscribeToChanges } from '../core/record-changes';
import { loadModuleRecords, readChangedRecords } from '../core/record-engine/reads';
import {
  VersionConflictError,
  deleteRecords,
  saveRecord,
  saveRecords,
  saveRecordsTogether,
} from '../core/record-engine/records';
import type { StoredRecord } from '../core/record-engine/stored-record';
import type { PendingConflict } from '../core/record-engine/records';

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
   * Saves the record over `baseVersion` and, only once it is accepted, a record of another
   * register that goes with it (a ticket's exit and its cash receipt): on this device in one
   * transaction, from a phone as two changes in that order. A refused record leaves the other
   * unwritten. `record` is the companion as written, when it was.
   */
  saveWith?(
    values: RecordValues,
    baseVersion: number,
    companion: { store: string; values: RecordValues },
  ): Promise<SaveResult & { companion?: RecordValues }>;
  /**
   * Saves new records together, all or none (CSV import). A gateway without it saves them one by
   * one.
   */
  saveBatch?(records: RecordValues[]): Promise<{ ok: boolean; message?: string }>;
  /**
   * Calls `onChange` after every write committed to the module's records, by this window or
   * another one: with the records that changed and the ids that left the list, or `null` when
   * the whole store was replaced. Returns the function that stops watching.
   */
  watch?(onChange: (change: RecordsChange | null) => void): () => void;
}

export interface RecordsChange {
  changed: RecordValues[];
  removed: string[];
}

/**
 * The conflict of a form saved over a record changed elsewhere: its values (local) against the
 * stored record (distant).
 */
export function formConflict(
  store: string,
  values: RecordValues,
  baseVersion: number,
  stored: StoredRecord,
): PendingConflict {
  return {
    table: store,
    id: stored.id,
    local: { ...stored, ...values, id: stored.id, version_enregistrement: baseVersion },
    distant: stored,
    source: 'fenetre',
  };
}

export function principalGateway(
  db: KavoriDatabase,
  store: string,
  user: string,
  training: boolean,
  /** Receives the conflict of a form saved over a record changed in another window. */
  onConflict?: (conflict: PendingConflict) => void,
): RecordGateway {
  return {
    load: (): Promise<StoredRecord[]> => loadModuleRecords(db, store, training),
    async save(values, baseVersion) {
      try {
        return {
          ok: true,
          record: await saveRecord(db, store, values, user, training, baseVersion),
        };
      } catch (error) {
        if (error instanceof VersionConflictError) {
          // Nothing was written. A changed record goes to the conflict dialog; for a deleted one
          // the form stays open with the message, its values still there to copy.
          const compared = error.stored !== undefined && onConflict !== undefined;
          if (compared) onConflict(formConflict(store, values, baseVersion ?? 1, error.stored!));
          return { ok: false, conflict: compared, message: error.message };
        }
        return { ok: false, message: databaseFailureText('Enregistrement non appliqué.', error) };
      }
    },
    async saveWith(values, baseVersion, companion) {
      try {
        const [record, other] = await saveRecordsTogether(
          db,
          [{ store, values, baseVersion }, companion],
          user,
          training,
        );
        return { ok: true, record: record!, companion: other! };
      } catch (error) {
        // Another window or device changed the record first: nothing was written, and there is
        // nothing to settle (the list shows what the other wrote).
        if (error instanceof VersionConflictError) {
          return { ok: false, conflict: true, message: error.message };
        }
        return { ok: false, message: databaseFailureText('Enregistrement non appliqué.', error) };
      }
    },
    async remove(ids) {
      try {
        await deleteRecords(db, store, ids, user);
        return { ok: true };
      } catch (error) {
        return { ok: false, message: databaseFailureText('Suppression non appliquée.', error) };
      }
    },
    async saveBatch(records) {
      try {
        // One transaction for the whole batch: it is kept whole or not at all.
        await saveRecords(db, store, records, user, {
          training,
          batchSize: Math.max(1, records.length),
        });
        return { ok: true };
      } catch (error) {
        return { ok: false, message: databaseFailureText('Import non appliqué.', error) };
      }
    },
    watch(onChange) {
      // Notices that arrive while earlier ones are read are read together afterwards, so that a
      // burst of writes (an import in another window) costs a few small reads.
      let pending = new Set<string>();
      let everything = false;
      let reading = false;
      const drain = async () => {
        if (reading) return;
        reading = true;
        try {
          while (everything || pending.size > 0) {
            if (everything) {
              everything = false;
              pending = new Set();
              onChange(null);
              continue;
            }
            const ids = [...pending];
            pending = new Set();
            try {
              const { present, absent } = await readChangedRecords(db, store, ids, training);
              onChange({ changed: present, removed: absent });
            } catch (error) {
              console.error('Lecture des fiches changées impossible :', error);
              onChange(null);
            }
          }
        } finally {
          reading = false;
        }
      };
      return subscribeToChanges((change) => {
        if (change.store !== store) return;
        if (change.ids === 'all') everything = true;
        else for (const id of change.ids) pending.add(id);
        void drain();
      });
    },
  };
}
