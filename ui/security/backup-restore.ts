// The restore of a backup file, in two steps that the backup worker and the page share: read and
// decrypt the file into the backup document, then write it with the engine's restore (one
// transaction with its journal entry). Neither announces the change: whoever answers the user
// does, once.
import type { KavoriDatabase } from '../core/database';
import {
  InvalidImageError,
  writeDatabaseImage,
  type RestoreResult,
  type WrittenImage,
} from '../core/record-engine/backup-image';
import { RESTORE_CANCELLED_STORAGE, openBackupFile, parseBackupDocument } from './backup-envelope';
import { Pacer, noProgress, type Progress } from '../platform/pacer';

export const RESTORING_STEP = 'Restauration des fiches…';

export type RestoreAttempt = ({ ok: true } & WrittenImage) | { ok: false; message: string };

export const restoreMessage = (r: RestoreResult) =>
  `Sauvegarde restaurée : ${r.tablesRestaurees} module(s), ${r.lignesRestaurees} fiche(s).`;

/** The text of a restore whose write was refused: nothing was written either way. */
export const restoreWriteFailureMessage = (error: unknown) =>
  error instanceof InvalidImageError
    ? `Restauration annulée. ${error.message}`
    : RESTORE_CANCELLED_STORAGE;

/**
 * The backup document of a file: read, decrypted and parsed. Throws on an unreadable file, a wrong
 * phrase or a damaged file; `restoreFailureMessage` gives the text.
 */
export async function readBackupImage(
  source: Blob | string,
  phrase: string,
  options: { pacer?: Pacer; progress?: Progress } = {},
): Promise<unknown> {
  return parseBackupDocument(await openBackupFile(source, phrase, options), options);
}

/** Writes a backup document into `db`: every table it holds, or, on any failure, nothing. */
export async function writeBackupImage(
  db: KavoriDatabase,
  image: unknown,
  user: string,
  progress: Progress = noProgress,
): Promise<RestoreAttempt> {
  try {
    const written = await writeDatabaseImage(db, image, user, (done, total) =>
      progress(RESTORING_STEP, total === 0 ? 1 : done / total),
    );
    return { ok: true, ...written };
  } catch (error) {
    return { ok: false, message: restoreWriteFailureMessage(error) };
  }
}
