/**
 * Everything the UI hands out of the application: generated files (PDF, CSV, backups, sync
 * packages, certificates) are written by the host into the user's Documents folder, or offered
 * as a browser download where no host is there. Results are plain objects with a French message;
 * nothing here throws.
 */
import { blobToBase64, bytesToBase64 } from './base64';
import { downloadBlob } from './download';
import { PRODUCT } from './product';
import { errorText, hasHost, invokeHost, saveLocalFile, type HostBridge } from './host-bridge';

export interface FileOutputResult {
  ok: boolean;
  /** The user cancelled the save: nothing was written. */
  annule?: true;
  /** Full path written by the host, or the bare file name of a browser download. */
  chemin?: string;
  message: string;
}

/** The product name as a folder name: accents removed, only letters, digits, blanks, _ and -. */
export function applicationFolderName(productName: string = PRODUCT.nom): string {
  const kept = productName
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9 _-]/g, '')
    .trim();
  return kept === '' ? 'KAVORI' : kept;
}

export interface FileRequest {
  nomFichier: string;
  /** Media type of the content; the host ignores it, a browser download is typed by the name. */
  typeMedia: string;
  contenuBase64: string;
  ouvrirApres?: boolean;
}

/** The part of the host bridge file output needs; tests pass their own. */
export type FileBridge = Pick<HostBridge, 'hasHost' | 'saveLocalFile' | 'invokeHost'>;

const defaultBridge: FileBridge = { hasHost, saveLocalFile, invokeHost };

/** Writes a generated file: through the host into Documents, else as a browser download. */
export async function saveFile(
  request: FileRequest,
  bridge: FileBridge = defaultBridge,
): Promise<FileOutputResult> {
  const withHost = bridge.hasHost();
  try {
    const outcome = await bridge.saveLocalFile({
      dossierApp: applicationFolderName(),
      nomFichier: request.nomFichier,
      contenuBase64: request.contenuBase64,
      ouvrirApres: request.ouvrirApres ?? false,
    });
    return outcome.mode === 'hote'
      ? { ok: true, chemin: outcome.chemin, message: `Fichier enregistré dans : ${outcome.chemin}` }
      : {
          ok: true,
          chemin: outcome.chemin,
          message: `Fichier « ${request.nomFichier} » téléchargé.`,
        };
  } catch (reason) {
    const text = errorText(reason);
    return {
      ok: false,
      message: withHost ? `${hostSaveFailurePrefix()}${text}` : `Échec du téléchargement : ${text}`,
    };
  }
}

/**
 * The start of a host refusal's message names the system whose Documents folder was written: the
 * Windows host keeps its own wording, and the desktop host on Linux says Linux.
 */
export function hostSaveFailurePrefix(
  userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent,
): string {
  return /Windows/i.test(userAgent)
    ? "Échec d'enregistrement Windows : "
    : "Échec d'enregistrement Linux : ";
}

/** Hands a file to the user for sharing: on the desktop and in a browser, a saved file. */
export async function shareFile(
  request: Omit<FileRequest, 'ouvrirApres'>,
  bridge: FileBridge = defaultBridge,
): Promise<FileOutputResult> {
  const saved = await saveFile({ ...request, ouvrirApres: false }, bridge);
  if (!saved.ok) return saved;
  return { ...saved, message: `Fichier prêt à partager : ${saved.chemin || request.nomFichier}` };
}

export interface BlobFileRequest {
  nomFichier: string;
  typeMedia: string;
  contenu: Blob;
  /** Told how far the host has written, for files sent in pieces. */
  progression?: (step: string, fraction?: number) => void;
  /** Ends a save in pieces between two pieces; the host then drops the file. */
  signal?: AbortSignal;
}

export const SAVE_CANCELLED = "Enregistrement annulé : aucun fichier n'a été écrit.";

/** Above this size a file goes to the host in pieces rather than in one call. */
export const PIECES_THRESHOLD = 8 * (1 << 20);
/** Bytes of one piece (its base64 text, a whole one of its own, is 4 MiB). */
export const PIECE_BYTES = 3 * (1 << 20);

export const SAVING_STEP = 'Enregistrement du fichier…';

/**
 * Base64 of one piece. A browser encodes it natively, away from the page's thread (a data URL
 * read by FileReader); elsewhere the bytes are encoded here.
 */
async function pieceToBase64(piece: Blob): Promise<string> {
  if (typeof FileReader !== 'function') {
    return bytesToBase64(new Uint8Array(await piece.arrayBuffer()));
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('lecture du fichier impossible'));
    reader.readAsDataURL(piece);
  });
}

/**
 * Sends a Blob to the host in pieces: the host writes them to a temporary file and puts the
 * whole file in place only after the last one, so an interrupted save leaves nothing half
 * written. Only one piece's text is in memory at a time.
 */
async function saveBlobInPieces(
  request: BlobFileRequest,
  bridge: FileBridge,
  pieceBytes: number,
): Promise<FileOutputResult> {
  const progression = request.progression ?? (() => undefined);
  let jeton: string | null = null;
  try {
    jeton = await bridge.invokeHost('commencer_fichier_local', {
      dossierApp: applicationFolderName(),
      nomFichier: request.nomFichier,
    });
    if (jeton === null) throw "Réponse vide de l'hôte";
    const size = request.contenu.size;
    progression(SAVING_STEP, 0);
    // Numbered, so that the host refuses a piece lost or sent twice instead of writing a file
    // with a gap; every piece but the last is a multiple of 3 bytes, so that its text is whole
    // base64 without padding (the host refuses padding anywhere but at the very end).
    const step = Math.max(3, pieceBytes - (pieceBytes % 3));
    for (let start = 0, index = 0; start < size; start += step, index += 1) {
      if (request.signal?.aborted) {
        await bridge.invokeHost('abandonner_fichier_local', { jeton }).catch(() => undefined);
        return { ok: false, annule: true, message: SAVE_CANCELLED };
      }
      const contenuBase64 = await pieceToBase64(request.contenu.slice(start, start + step));
      await bridge.invokeHost('ajouter_au_fichier_local', { jeton, index, contenuBase64 });
      progression(SAVING_STEP, Math.min(1, (start + step) / size));
    }
    const chemin =
      (await bridge.invokeHost('terminer_fichier_local', { jeton, ouvrirApres: false })) ?? '';
    return { ok: true, chemin, message: `Fichier enregistré dans : ${chemin}` };
  } catch (reason) {
    if (jeton !== null) {
      // The host drops a failed file itself; this covers a failure on this side.
      await bridge.invokeHost('abandonner_fichier_local', { jeton }).catch(() => undefined);
    }
    return { ok: false, message: `${hostSaveFailurePrefix()}${errorText(reason)}` };
  }
}

/**
 * Writes a large generated file held as a Blob (backups): the host gets its base64, in pieces
 * above PIECES_THRESHOLD; a browser downloads the Blob as it is, since a text of several hundred
 * megabytes would not fit in memory.
 */
export async function saveBlobFile(
  request: BlobFileRequest,
  bridge: FileBridge = defaultBridge,
  download: (fileName: string, blob: Blob) => void = downloadBlob,
  pieces: { threshold: number; bytes: number } = {
    threshold: PIECES_THRESHOLD,
    bytes: PIECE_BYTES,
  },
): Promise<FileOutputResult> {
  if (bridge.hasHost()) {
    if (request.contenu.size > pieces.threshold) {
      return saveBlobInPieces(request, bridge, pieces.bytes);
    }
    return saveFile(
      {
        nomFichier: request.nomFichier,
        typeMedia: request.typeMedia,
        contenuBase64: await blobToBase64(request.contenu),
        ouvrirApres: false,
      },
      bridge,
    );
  }
  try {
    download(request.nomFichier, request.contenu);
    return {
      ok: true,
      chemin: request.nomFichier,
      message: `Fichier « ${request.nomFichier} » téléchargé.`,
    };
  } catch (reason) {
    return { ok: false, message: `Échec du téléchargement : ${errorText(reason)}` };
  }
}
