// Exposes the file output to the end-to-end driver: a generated file of any size saved through
// the page's host, as the backup export saves its file, with the progress it reported.
import { saveBlobFile } from '../../ui/documents/file-output';

/** Bytes that differ all along the file, so a piece lost, doubled or moved shows. */
function generated(size: number, seed: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(size);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  return bytes;
}

async function saveGenerated(nomFichier: string, size: number, seed: number) {
  const bytes = generated(size, seed);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const steps: (number | undefined)[] = [];
  const result = await saveBlobFile({
    nomFichier,
    typeMedia: 'application/json',
    contenu: new Blob([bytes]),
    progression: (_step, fraction) => steps.push(fraction),
  });
  return {
    result,
    steps,
    sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
  };
}

Object.assign(window, { saveGenerated });
