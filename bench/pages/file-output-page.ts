// Exposes the file output to the end-to-end driver: a generated file of any size saved through
// the page's host, as the backup export saves its file, with the progress it reported.
import { saveBlobFile } from '../../ui/platform/file-output';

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
  const contenu = new Blob([bytes]);
  // The page's longest stretch without a turn of its event loop while the file is saved.
  let freeze = 0;
  let last = performance.now();
  let watching = true;
  const watch = () => {
    const now = performance.now();
    freeze = Math.max(freeze, now - last);
    last = now;
    if (watching) setTimeout(watch, 0);
  };
  setTimeout(watch, 0);
  const start = performance.now();
  const result = await saveBlobFile({
    nomFichier,
    typeMedia: 'application/json',
    contenu,
    progression: (_step, fraction) => steps.push(fraction),
  });
  const elapsed = performance.now() - start;
  watching = false;
  return {
    result,
    steps,
    elapsed,
    freeze,
    sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
  };
}

Object.assign(window, { saveGenerated });
