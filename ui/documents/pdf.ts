/**
 * Document operations: generate a PDF (off the page's thread when the browser allows it), export
 * it through the file output, print it, and the blank form. Results carry French messages.
 */
import type { DocumentDescription } from './description';
import { saveFile, type FileOutputResult } from '../platform/file-output';
import { MEDIA_TYPES } from '../platform/media-types';
import { structureImages, type StructureImages } from './images';
import type { RenderReply, RenderRequest } from './pdf-worker';
import { ORIENTATION_LABELS, type Orientation } from './preferences';
import { renderDescriptionHere, pdfImages } from './renderer';

export type ProgressListener = (fraction: number) => void;

/**
 * Most rows a list report is rendered with. Measured in Chromium on a loaded two-core machine,
 * 2 000 landscape rows take about 7 s and 5 000 about 14 s; above this limit the user is asked to
 * filter first rather than wait.
 */
export const MAX_REPORT_ROWS = 2500;

/**
 * The refusal of a list report over the limit, saying how to narrow it: the period fields of the
 * preview where the register has a date field (`periodLabel`), else a filter or a search.
 * `inPreview`: the report was asked from the preview, whose period fields are on screen.
 */
export function tooManyRowsMessage(
  count: number,
  periodLabel: string | undefined,
  inPreview: boolean,
): string {
  const fr = (n: number) => n.toLocaleString('fr-FR');
  const head = `Liste trop longue pour un document A4 : ${fr(count)} lignes pour ${fr(MAX_REPORT_ROWS)} au plus.`;
  if (periodLabel === undefined) return `${head} Filtrez ou recherchez d'abord.`;
  if (inPreview) {
    return `${head} Raccourcissez la période : champs « Du » et « Au » (${periodLabel}) en haut de l'aperçu, par exemple un jour, une semaine ou un mois.`;
  }
  return `${head} Ouvrez « Aperçu » et choisissez une période avec ses champs « Du » et « Au » (${periodLabel}), ou sélectionnez moins de lignes.`;
}

let worker: Worker | null = null;
let workerBroken = typeof Worker === 'undefined';

/** Starts the rendering worker once; null when workers are unavailable here. */
function renderingWorker(): Worker | null {
  if (workerBroken) return null;
  if (worker === null) {
    try {
      worker = new Worker(new URL('./pdf-worker.ts', import.meta.url), { type: 'module' });
    } catch {
      workerBroken = true;
      return null;
    }
  }
  return worker;
}

class WorkerUnavailable extends Error {}

function renderInWorker(
  w: Worker,
  request: RenderRequest,
  onProgress?: ProgressListener,
): Promise<string> {
  return new Promise((resolve, reject) => {
    const cleanup = () => {
      w.onmessage = null;
      w.onerror = null;
    };
    w.onmessage = (event: MessageEvent<RenderReply>) => {
      const reply = event.data;
      if (reply.kind === 'progress') onProgress?.(reply.fraction);
      else if (reply.kind === 'done') {
        cleanup();
        resolve(reply.base64);
      } else {
        cleanup();
        reject(new Error(reply.message));
      }
    };
    w.onerror = (event) => {
      event.preventDefault();
      cleanup();
      reject(new WorkerUnavailable(event.message));
    };
    w.postMessage(request);
  });
}

/** The base64 text of the description's PDF. */
export async function renderPdf(
  description: DocumentDescription,
  onProgress?: ProgressListener,
): Promise<string> {
  const images: StructureImages = await pdfImages(structureImages(description.structure));
  const w = renderingWorker();
  if (w !== null) {
    try {
      return await renderInWorker(w, { description, images }, onProgress);
    } catch (error) {
      if (!(error instanceof WorkerUnavailable)) throw error;
      // The worker could not run here (script refused by the page's host): render in the page.
      w.terminate();
      worker = null;
      workerBroken = true;
    }
  }
  return renderDescriptionHere(description, images, onProgress);
}

export interface GeneratedPdf {
  ok: boolean;
  base64: string;
}

export async function generatePdf(
  description: DocumentDescription,
  onProgress?: ProgressListener,
): Promise<GeneratedPdf> {
  return { ok: true, base64: await renderPdf(description, onProgress) };
}

export const withPdfExtension = (name: string) =>
  name.toLowerCase().endsWith('.pdf') ? name : `${name}.pdf`;

/** Renders and saves the PDF; errors of the renderer reach the caller. */
export async function exportPdf(
  description: DocumentDescription,
  fileName: string,
  openAfter = false,
  onProgress?: ProgressListener,
): Promise<FileOutputResult> {
  const base64 = await renderPdf(description, onProgress);
  return saveFile({
    nomFichier: withPdfExtension(fileName),
    typeMedia: MEDIA_TYPES.pdf,
    contenuBase64: base64,
    ouvrirApres: openAfter,
  });
}

export type DocumentAction = 'export' | 'print' | 'vierge';

/** The workspace's message after a document action, given its outcome or its error. */
export function actionMessage(
  action: DocumentAction,
  orientation: Orientation,
  outcome: { ok: boolean; message?: string } | { error: unknown },
): string {
  const label = ORIENTATION_LABELS[orientation];
  if ('error' in outcome) {
    const text = outcome.error instanceof Error ? outcome.error.message : String(outcome.error);
    return action === 'print' ? `Erreur impression : ${text}` : `Erreur export PDF : ${text}`;
  }
  if (outcome.message) return `${outcome.message} (${label})`;
  if (action === 'export')
    return outcome.ok ? `Export PDF terminé (${label}).` : "Échec de l'export PDF.";
  if (action === 'print')
    return outcome.ok ? `Impression prête (${label}).` : 'Impression impossible.';
  return outcome.ok ? `Fiche vierge PDF générée (${label}).` : 'Échec fiche vierge.';
}
