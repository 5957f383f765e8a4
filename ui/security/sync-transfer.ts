// Sync packages made and imported off the page's thread, in the backup worker, which reads and
// writes the database itself: a package of a hundred thousand records never holds the page still.
// Where no worker can start, the same work runs in the page.
import type { KavoriDatabase } from '../core/database';
import { announceChanges } from '../core/record-changes';
import { MODULE_STORES } from '../core/catalogue';
import { noProgress } from '../platform/pacer';
import { BackupError, WorkerUnavailable, inBackupWorker } from './backup';
import {
  SYNC_EXPORT_FAILED,
  SYNC_INVALID,
  buildSyncPackage,
  importSyncPackage,
  syncPackageBlob,
  type ImportOptions,
  type ImportOutcome,
} from './sync-package';

/** The package file of this installation, as a Blob. */
export async function makeSyncPackageFile(
  db: KavoriDatabase,
  device: string,
  now: Date,
): Promise<Blob> {
  try {
    const reply = await inBackupWorker(
      { kind: 'paquet', base: db.name, device, exportedAt: now },
      [],
      noProgress,
      () => SYNC_EXPORT_FAILED,
    );
    if (reply.kind === 'fichier') return reply.blob;
    throw new BackupError(SYNC_EXPORT_FAILED);
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) throw error;
  }
  return syncPackageBlob(await buildSyncPackage(db, device, now));
}

/** Imports a package file; the page announces the changed stores once the import is answered. */
export async function importSyncPackageFile(
  db: KavoriDatabase,
  source: Blob,
  user: string,
  options: ImportOptions = {},
): Promise<ImportOutcome> {
  try {
    const reply = await inBackupWorker(
      { kind: 'importerPaquet', base: db.name, source, user, options },
      [],
      noProgress,
      () => SYNC_INVALID,
    );
    if (reply.kind === 'paquetImporte') {
      if (reply.outcome.ok) {
        announceChanges(MODULE_STORES.map((store) => ({ store, ids: 'all' as const })));
      }
      return reply.outcome;
    }
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) {
      return {
        ok: false,
        message: error instanceof BackupError ? error.message : SYNC_INVALID,
        conflicts: [],
      };
    }
  }
  return importSyncPackage(db, source, user, options);
}
