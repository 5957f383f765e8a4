// Encrypted backups: the backup document (every module record and the organisation identity), its
// envelope (AES-256-GCM, key from the pass phrase by PBKDF2-SHA-256, bytes written as JSON numbers)
// and the restore, which replaces the module stores in one transaction or changes nothing.
import type { KavoriDatabase } from '../core/database';
import { announceChanges } from '../core/record-changes';
import type { RestoreResult } from '../core/record-engine/backup-image';
import {
  BACKUP_CREATED,
  BACKUP_FAILED,
  BACKUP_ITERATIONS,
  BACKUP_MEDIA_TYPE,
  BACKUP_PHRASE_MIN_LENGTH,
  BackupError,
  PHRASE_TOO_SHORT,
  RESTORE_CANCELLED_STORAGE,
  backupFileName,
  encryptBackup,
  envelopeBlob,
  phraseLength,
  restoreFailureMessage,
} from './backup-envelope';
import { buildBackupDocument, readModuleTables } from './backup-document';
import {
  RESTORING_STEP,
  readBackupImage,
  restoreMessage,
  writeBackupImage,
  type RestoreAttempt,
} from './backup-restore';
import type { BackupWorkerReply, BackupWorkerRequest } from './backup-worker';
import { Pacer, noProgress, type Progress } from '../platform/pacer';

export * from './backup-envelope';
export { buildBackupDocument, readModuleTables } from './backup-document';

/** No backup worker can start here: the caller does the work in the page. */
export class WorkerUnavailable extends Error {}

export const BACKUP_CANCELLED = "Sauvegarde annulée : aucun fichier n'a été enregistré.";
export const RESTORE_CANCELLED = "Restauration annulée : aucune donnée n'a été modifiée.";

/** The user cancelled the work: its worker was ended before anything was kept. */
export class CancelledError extends BackupError {
  constructor(message: string) {
    super(message);
    this.name = 'CancelledError';
  }
}

const GREETING_TIMEOUT_MS = 15_000;

/**
 * Runs one request in a fresh backup worker, ended as soon as it answers (it may hold hundreds of
 * megabytes). The worker first answers a greeting, so that a worker that cannot start here is
 * known before anything is handed over to it: `WorkerUnavailable`, and the caller works in the
 * page instead.
 */
export async function inBackupWorker(
  request: BackupWorkerRequest,
  transfer: Transferable[],
  progress: Progress,
  interrupted: (lastStep: string) => string,
  cancel?: { signal: AbortSignal; message: string },
): Promise<BackupWorkerReply> {
  if (typeof Worker === 'undefined') throw new WorkerUnavailable();
  if (cancel?.signal.aborted) throw new CancelledError(cancel.message);
  let worker: Worker;
  try {
    worker = new Worker(new URL('./backup-worker.ts', import.meta.url), { type: 'module' });
  } catch {
    throw new WorkerUnavailable();
  }
  let started = false;
  let lastStep = '';
  try {
    return await new Promise<BackupWorkerReply>((resolve, reject) => {
      worker.onerror = (event) => {
        event.preventDefault();
        reject(started ? new BackupError(interrupted(lastStep)) : new WorkerUnavailable());
      };
      worker.onmessage = (event: MessageEvent<BackupWorkerReply>) => {
        const reply = event.data;
        if (reply.kind === 'pret') {
          started = true;
          worker.postMessage(request, transfer);
        } else if (reply.kind === 'etape') {
          lastStep = reply.step;
          progress(reply.step, reply.fraction);
        } else if (reply.kind === 'echec') reject(new BackupError(reply.message));
        else resolve(reply);
      };
      // A worker refused by the page's host may never say so: no greeting in time, none here.
      const greeting = setTimeout(() => {
        if (!started) reject(new WorkerUnavailable());
      }, GREETING_TIMEOUT_MS);
      worker.addEventListener('message', () => clearTimeout(greeting), { once: true });
      // Ending the worker drops whatever it holds: a file not yet handed over, a restore
      // transaction not yet committed (IndexedDB aborts it), so nothing is kept.
      cancel?.signal.addEventListener(
        'abort',
        () => {
          worker.terminate();
          reject(new CancelledError(cancel.message));
        },
        { once: true },
      );
      worker.postMessage({ kind: 'bonjour' } satisfies BackupWorkerRequest);
    });
  } finally {
    worker.terminate();
  }
}

export const RESTORE_INTERRUPTED =
  "Restauration annulée : la lecture du fichier s'est interrompue. Aucune donnée n'a été modifiée.";

/**
 * Why a worker that stopped without answering changed nothing: it was still reading the file, or
 * its restore transaction, never committed, was dropped with it.
 */
const restoreInterruption = (lastStep: string) =>
  lastStep === RESTORING_STEP ? RESTORE_CANCELLED_STORAGE : RESTORE_INTERRUPTED;

/**
 * The whole restore in the backup worker, which reads, decrypts and parses the file and writes
 * the database itself: the records never cross to the page. `WorkerUnavailable` when no worker
 * can start.
 */
async function restoreInWorker(
  base: string,
  source: Blob | string,
  phrase: string,
  user: string,
  progress: Progress,
  signal: AbortSignal | undefined,
): Promise<RestoreAttempt> {
  try {
    const request: BackupWorkerRequest = { kind: 'restaurer', base, source, phrase, user };
    const reply = await inBackupWorker(
      request,
      [],
      progress,
      restoreInterruption,
      signal && { signal, message: RESTORE_CANCELLED },
    );
    if (reply.kind === 'restaure')
      return { ok: true, result: reply.result, changes: reply.changes };
    return { ok: false, message: RESTORE_INTERRUPTED };
  } catch (error) {
    if (error instanceof WorkerUnavailable) throw error;
    return { ok: false, message: restoreFailureMessage(error) };
  }
}

/** The same restore on the page's thread, in slices, where no worker can start. */
async function restoreInPage(
  db: KavoriDatabase,
  source: Blob | string,
  phrase: string,
  user: string,
  progress: Progress,
  signal: AbortSignal | undefined,
): Promise<RestoreAttempt> {
  const pacer = new Pacer();
  let image: unknown;
  try {
    image = await readBackupImage(source, phrase, { pacer, progress });
  } catch (error) {
    return { ok: false, message: restoreFailureMessage(error) };
  }
  progress(RESTORING_STEP);
  await pacer.pause();
  // On the page the write is one transaction that cannot be ended from here: the last moment
  // to cancel is before it starts.
  if (signal?.aborted) return { ok: false, message: RESTORE_CANCELLED };
  return writeBackupImage(db, image, user);
}

/**
 * The backup file of the whole database, made in the backup worker (which reads the database
 * itself), or in the page, in slices, where no worker can start.
 */
async function makeBackupFile(
  db: KavoriDatabase,
  structure: Record<string, unknown>,
  phrase: string,
  exportedAt: Date,
  progress: Progress,
  signal: AbortSignal | undefined,
): Promise<Blob> {
  try {
    const request: BackupWorkerRequest = {
      kind: 'exporter',
      base: db.name,
      structure,
      phrase,
      exportedAt,
    };
    const reply = await inBackupWorker(
      request,
      [],
      progress,
      () => BACKUP_FAILED,
      signal && { signal, message: BACKUP_CANCELLED },
    );
    if (reply.kind === 'fichier') return reply.blob;
    throw new BackupError(BACKUP_FAILED);
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) throw error;
  }
  const pacer = new Pacer();
  const tables = await readModuleTables(db, progress);
  if (signal?.aborted) throw new CancelledError(BACKUP_CANCELLED);
  progress('Chiffrement…');
  const document = buildBackupDocument(structure, tables, exportedAt);
  const envelope = await encryptBackup(document, phrase, BACKUP_ITERATIONS, pacer);
  progress('Préparation du fichier…');
  return envelopeBlob(envelope, pacer);
}

export interface Outcome {
  ok: boolean;
  message: string;
}

export interface RestoreOutcome extends Outcome {
  result?: RestoreResult;
}

/**
 * Restores a backup file: read, decrypt, check the whole document, then write it in one
 * transaction, all in the backup worker (or on the page where none starts). A failure after the
 * right phrase says that nothing was changed. The replaced stores are announced here, once.
 */
export async function restoreBackup(
  db: KavoriDatabase,
  source: Blob | string,
  phrase: string,
  user: string,
  progress: Progress = noProgress,
  signal?: AbortSignal,
): Promise<RestoreOutcome> {
  if (phraseLength(phrase) < BACKUP_PHRASE_MIN_LENGTH)
    return { ok: false, message: PHRASE_TOO_SHORT };
  let attempt: RestoreAttempt;
  try {
    attempt = await restoreInWorker(db.name, source, phrase, user, progress, signal);
  } catch {
    attempt = await restoreInPage(db, source, phrase, user, progress, signal);
  }
  if (!attempt.ok) return { ok: false, message: attempt.message };
  announceChanges(attempt.changes);
  return { ok: true, message: restoreMessage(attempt.result), result: attempt.result };
}

/** A finished backup file, ready for the file output. */
export interface BackupFile {
  nomFichier: string;
  typeMime: string;
  contenu: Blob;
}

/** Builds the encrypted backup file of the whole database. */
export async function createBackupFile(
  db: KavoriDatabase,
  structure: Record<string, unknown>,
  phrase: string,
  progress: Progress = noProgress,
  now: Date = new Date(),
  signal?: AbortSignal,
): Promise<BackupFile> {
  if (phraseLength(phrase) < BACKUP_PHRASE_MIN_LENGTH) throw new BackupError(PHRASE_TOO_SHORT);
  return {
    nomFichier: backupFileName(now),
    typeMime: BACKUP_MEDIA_TYPE,
    contenu: await makeBackupFile(db, structure, phrase, now, progress, signal),
  };
}

/** The settings message after the file output answered. */
export const backupSavedMessage = (output: Outcome) =>
  output.ok ? `${BACKUP_CREATED} ${output.message}` : output.message;
