/**
 * Everything the UI hands out of the application: generated files (PDF, CSV, backups, sync
 * packages, certificates) are written by the host into the user's Documents folder, or offered
 * as a browser download where no host is there. Results are plain objects with a French message;
 * nothing here throws.
 */
import { PRODUCT } from '../core/catalogue';
import { errorText, hasHost, saveLocalFile, type HostBridge } from '../core/host-bridge';

export interface FileOutputResult {
  ok: boolean;
  /** Full path written by the host, or the bare file name of a browser download. */
  chemin?: string;
  message: string;
}

export const MEDIA_TYPES = {
  pdf: 'application/pdf',
  csv: 'text/csv;charset=utf-8',
  json: 'application/json',
} as const;

/** The product name as a folder name: accents removed, only letters, digits, blanks, _ and -. */
export function applicationFolderName(productName: string = PRODUCT.nom): string {
  const kept = productName
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9 _-]/g, '')
    .trim();
  return kept === '' ? 'KAVORI' : kept;
}

const SLICE = 32768;

/** Base64 of bytes, converted in slices so that large files stay within call-argument limits. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
  }
  return btoa(binary);
}

/** Base64 of a text's UTF-8 bytes (CSV, JSON). */
export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

export interface FileRequest {
  nomFichier: string;
  /** Media type of the content; the host ignores it, a browser download is typed by the name. */
  typeMedia: string;
  contenuBase64: string;
  ouvrirApres?: boolean;
}

/** The part of the host bridge file output needs; tests pass their own. */
export type FileBridge = Pick<HostBridge, 'hasHost' | 'saveLocalFile'>;

const defaultBridge: FileBridge = { hasHost, saveLocalFile };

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
      message: withHost
        ? `Échec d'enregistrement Windows : ${text}`
        : `Échec du téléchargement : ${text}`,
    };
  }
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
