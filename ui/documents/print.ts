/**
 * Printing a print page through a hidden frame. The page is first laid out in the frame at the
 * page's width, its rows measured and cut into pages, then written again with real page numbers
 * and printed. Printing never reports a failure: every path ends with a print dialog.
 */
import type { DocumentDescription } from './description';
import { Pacer } from '../platform/pacer';
import {
  pageHeightPx,
  pageWidthPx,
  paginate,
  printPageParts,
  type PrintPageParts,
} from './print-page';

export interface PrintResult {
  ok: true;
  message: string;
}

export const PRINT_SENT_MESSAGE = "Aperçu d'impression A4 envoyé vers l'imprimante.";
export const PRINT_WINDOW_MESSAGE = "Fenêtre d'impression ouverte.";

function writeInto(frame: HTMLIFrameElement, html: string): Document | null {
  const doc = frame.contentDocument;
  if (!doc) return null;
  doc.open();
  doc.write(html);
  doc.close();
  return doc;
}

function printMainWindow(): void {
  try {
    window.print();
  } catch {
    // Nothing more can be tried; the message says a print window was asked for.
  }
}

/** Body rows laid out and measured at once: enough to be quick, few enough to stay short. */
const MEASURED_ROWS = 12;

/** Longest slice of the preparation before the page may draw and answer again. */
const PRINT_SLICE_MS = 30;

/** Share of the preparation spent measuring; writing the pages takes the rest. */
const MEASURE_SHARE = 0.6;

/**
 * The heights `paginate` needs, measured in the frame: the fixed parts on a one-page document
 * (header, title and heading row, totals, signature, footer), then the body rows a few dozen at a
 * time in a table laid out like every page's. The document's elements belong to the frame's own
 * window: they are told apart by presence, never by `instanceof` of this window's classes.
 */
async function measure(
  frame: HTMLIFrameElement,
  description: DocumentDescription,
  parts: PrintPageParts,
  pacer: Pacer,
  onProgress: (fraction: number) => void,
): Promise<number[][] | null> {
  const doc = writeInto(frame, parts.start + parts.section([], 0, 1) + parts.end);
  if (!doc) return null;
  const table = doc.querySelector<HTMLElement>('table');
  const thead = doc.querySelector<HTMLElement>('thead');
  const tot = doc.querySelector<HTMLElement>('tr.tot');
  const sign = doc.querySelector<HTMLElement>('.sign');
  const footer = doc.querySelector<HTMLElement>('.ftr');
  const headHeight = thead?.offsetHeight ?? 0;
  const fixed = {
    pageHeight: pageHeightPx(description),
    firstTop: (table?.offsetTop ?? 0) + headHeight,
    tail: (tot?.getBoundingClientRect().height ?? 0) + (sign ? sign.offsetHeight + 24 : 0),
    footer: footer ? footer.offsetHeight + 20 : 40,
  };
  // A page between the first and the last: its band and heading row come above the rows.
  doc.body.innerHTML = parts.section([], 1, 3);
  const band = doc.querySelector<HTMLElement>('.band');
  const otherTop = (band ? band.offsetHeight + 10 : 15) + headHeight;
  const count = description.lignes.length;
  const rowHeights: number[] = [];
  for (let from = 0; from < count; from += MEASURED_ROWS) {
    await pacer.tick();
    const rows = Array.from({ length: Math.min(MEASURED_ROWS, count - from) }, (_, i) => from + i);
    doc.body.innerHTML = parts.section(rows, 1, 3);
    for (const tr of doc.querySelectorAll<HTMLElement>('tbody tr[data-ligne]')) {
      rowHeights.push(tr.getBoundingClientRect().height);
    }
    onProgress((MEASURE_SHARE * (from + rows.length)) / count);
  }
  return paginate({ ...fixed, otherTop, rowHeights });
}

/**
 * Writes the print page of `description` into a new hidden frame laid out at the page's width,
 * cut into measured pages, in slices between which the page draws and answers; `onProgress` gets
 * 0 to 1. Null when the frame has no document to write into (the frame is then removed).
 */
export async function preparePrintFrame(
  description: DocumentDescription,
  onProgress: (fraction: number) => void = () => undefined,
): Promise<{ frame: HTMLIFrameElement; pages: number } | null> {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('data-testid', 'cadre-impression');
  frame.tabIndex = -1;
  // Laid out at the page's width but never seen: the rows must have their real heights.
  frame.style.cssText = `position:fixed;right:0;bottom:0;width:${pageWidthPx(description)}px;height:10px;border:0;visibility:hidden;pointer-events:none;opacity:0`;
  document.body.appendChild(frame);
  try {
    const pacer = new Pacer(PRINT_SLICE_MS, 'frame');
    const parts = printPageParts(description);
    const pages = await measure(frame, description, parts, pacer, onProgress);
    // Pages out of the frame's small view are not laid out on screen while they are added (the
    // print lays every page out itself): the page stays responsive however long the list.
    const offScreen = `<style>.page{content-visibility:auto;contain-intrinsic-size:auto ${pageWidthPx(description)}px ${pageHeightPx(description)}px}</style>`;
    const doc = pages ? writeInto(frame, parts.start + offScreen + parts.end) : null;
    if (!pages || !doc) {
      frame.remove();
      return null;
    }
    for (let p = 0; p < pages.length; p += 1) {
      await pacer.tick();
      doc.body.insertAdjacentHTML('beforeend', parts.section(pages[p]!, p, pages.length));
      onProgress(MEASURE_SHARE + ((1 - MEASURE_SHARE) * (p + 1)) / pages.length);
    }
    return { frame, pages: pages.length };
  } catch (error) {
    frame.remove();
    throw error;
  }
}

/** Prints the description; `onProgress` follows the preparation of its pages (0 to 1). */
export async function printDescription(
  description: DocumentDescription,
  onProgress?: (fraction: number) => void,
): Promise<PrintResult> {
  try {
    const prepared = await preparePrintFrame(description, onProgress);
    if (!prepared) {
      printMainWindow();
      return { ok: true, message: PRINT_WINDOW_MESSAGE };
    }
    const { frame } = prepared;
    setTimeout(() => {
      try {
        frame.contentWindow?.focus();
        frame.contentWindow?.print();
      } catch {
        printMainWindow();
      }
      // The keyboard comes back to the application (Escape, shortcuts) once the dialog is done.
      window.focus();
      setTimeout(() => frame.remove(), 3000);
    }, 180);
    return { ok: true, message: PRINT_SENT_MESSAGE };
  } catch {
    printMainWindow();
    return { ok: true, message: PRINT_WINDOW_MESSAGE };
  }
}
