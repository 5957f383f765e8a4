// Makes and opens backups off the page's thread: reading the module stores and serialising them,
// the key derivation, AES-GCM over the whole document, writing the file's hundreds of megabytes of
// byte lines, reading them back, parsing the document and writing it into the database all run
// here, so that the page keeps drawing and answering while a large database is saved or restored.
import { openDatabase } from '../core/database';
import type { RecordChange } from '../core/record-changes';
import type { RestoreResult } from '../core/record-engine/backup-image';
import { backupFileOf } from './backup-document';
import {
  RESTORE_CANCELLED_STORAGE,
  backupFailureMessage,
  restoreFailureMessage,
} from './backup-envelope';
import { RESTORING_STEP, readBackupImage, writeBackupImage } from './backup-restore';
import { Pacer } from '../platform/pacer';
import {
  importSyncPackageInto,
  syncPackageFileOf,
  type ImportOptions,
  type ImportOutcome,
  SYNC_EXPORT_FAILED,
  SYNC_INVALID,
} from './sync-package';

export type BackupWorkerRequest =
  | { kind: 'bonjour' }
  | {
      kind: 'exporter';
      base: string;
      structure: Record<string, unknown>;
      phrase: string;
      exportedAt: Date;
    }
  | { kind: 'restaurer'; base: string; source: Blob | string; phrase: string; user: string }
  | { kind: 'paquet'; base: string; device: string; exportedAt: Date }
  | {
      kind: 'importerPaquet';
      base: string;
      source: Blob | string;
      user: string;
      options: ImportOptions;
    };

export type BackupWorkerReply =
  | { kind: 'pret' }
  | { kind: 'etape'; step: string; fraction?: number }
  | { kind: 'fichier'; blob: Blob }
  | { kind: 'restaure'; result: RestoreResult; changes: RecordChange[] }
  | { kind: 'paquetImporte'; outcome: ImportOutcome }
  | { kind: 'echec'; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<BackupWorkerRequest>) => void) | null;
  postMessage(reply: BackupWorkerReply, transfer?: Transferable[]): void;
};

const progress = (step: string, fraction?: number) =>
  scope.postMessage({ kind: 'etape', step, fraction });

// Nobody waits for this thread to draw: the work runs without pauses.
const unpaced = () => new Pacer(Infinity);

/**
 * The whole restore: the file read, decrypted and parsed, then written in one transaction of the
 * database named `base`. A worker ended before the transaction commits leaves the database as it
 * was.
 */
async function restore(request: Extract<BackupWorkerRequest, { kind: 'restaurer' }>) {
  let image: unknown;
  try {
    image = await readBackupImage(request.source, request.phrase, { pacer: unpaced(), progress });
  } catch (error) {
    scope.postMessage({ kind: 'echec', message: restoreFailureMessage(error) });
    return;
  }
  progress(RESTORING_STEP, 0);
  let db;
  try {
    db = await openDatabase(request.base);
  } catch (error) {
    console.error('Base de données locale :', error);
    scope.postMessage({ kind: 'echec', message: RESTORE_CANCELLED_STORAGE });
    return;
  }
  try {
    const attempt = await writeBackupImage(db, image, request.user, progress);
    scope.postMessage(
      attempt.ok
        ? { kind: 'restaure', result: attempt.result, changes: attempt.changes }
        : { kind: 'echec', message: attempt.message },
    );
  } finally {
    db.close();
  }
}

async function handle(request: BackupWorkerRequest): Promise<void> {
  switch (request.kind) {
    case 'bonjour':
      scope.postMessage({ kind: 'pret' });
      return;
    case 'exporter':
      try {
        const blob = await backupFileOf(
          request.base,
          request.structure,
          request.phrase,
          request.exportedAt,
          progress,
        );
        scope.postMessage({ kind: 'fichier', blob });
      } catch (error) {
        scope.postMessage({ kind: 'echec', message: backupFailureMessage(error) });
      }
      return;
    case 'restaurer':
      await restore(request);
      return;
    case 'paquet':
      try {
        const blob = await syncPackageFileOf(request.base, request.device, request.exportedAt);
        scope.postMessage({ kind: 'fichier', blob });
      } catch {
        scope.postMessage({ kind: 'echec', message: SYNC_EXPORT_FAILED });
      }
      return;
    case 'importerPaquet':
      try {
        const outcome = await importSyncPackageInto(
          request.base,
          request.source,
          request.user,
          request.options,
        );
        scope.postMessage({ kind: 'paquetImporte', outcome });
      } catch {
        scope.postMessage({ kind: 'echec', message: SYNC_INVALID });
      }
      return;
  }
}

scope.onmessage = (event) => void handle(event.data);
