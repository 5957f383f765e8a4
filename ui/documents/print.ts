/**
 * Printing a print page through a hidden frame. The page is first laid out in the frame at the
 * page's width, its rows measured and cut into pages, then written again with real page numbers
 * and printed. Printing never reports a failure: every path ends with a print dialog.
 */
import type { DocumentDescription } from './description';
import { buildPrintPage, pageHeightPx, pageWidthPx, paginate } from './print-page';

export interface PrintResult {
  ok: true;
  message: string;
}

export const PRINT_SENT_MESSAGE = "Aperçu d'impression A4 envoyé vers l'imprimante.";
export const PRINT_WINDOW_MESSAGE = "Fenêtre d'impression ouverte.";

/**
 * Heights measured in a laid-out print page, for `paginate`. The page's elements belong to the
 * frame's own window, so they are told apart by presence, never by `instanceof` of this window's
 * classes (which is false for all of them).
 */
function measure(doc: Document, description: DocumentDescription) {
  const table = doc.querySelector<HTMLElement>('table');
  const thead = doc.querySelector<HTMLElement>('thead');
  const band = doc.querySelector<HTMLElement>('.band');
  const rows = [...doc.querySelectorAll<HTMLElement>('tbody tr[data-ligne]')];
  const tot = doc.querySelector<HTMLElement>('tr.tot');
  const sign = doc.querySelector<HTMLElement>('.sign');
  const footer = doc.querySelector<HTMLElement>('.ftr');
  const tableTop = table?.offsetTop ?? 0;
  const headHeight = thead?.offsetHeight ?? 0;
  const bandHeight = band ? band.offsetHeight + 10 : 15;
  return paginate({
    pageHeight: pageHeightPx(description),
    firstTop: tableTop + headHeight,
    otherTop: bandHeight + headHeight,
    rowHeights: rows.map((r) => r.getBoundingClientRect().height),
    tail: (tot?.getBoundingClientRect().height ?? 0) + (sign ? sign.offsetHeight + 24 : 0),
    footer: footer ? footer.offsetHeight + 20 : 40,
  });
}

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

/**
 * Writes the print page of `description` into a new hidden frame laid out at the page's width,
 * cut into measured pages. Null when the frame has no document to write into (the frame is then
 * removed).
 */
export function preparePrintFrame(
  description: DocumentDescription,
): { frame: HTMLIFrameElement; pages: number } | null {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('data-testid', 'cadre-impression');
  frame.tabIndex = -1;
  // Laid out at the page's width but never seen: the rows must have their real heights.
  frame.style.cssText = `position:fixed;right:0;bottom:0;width:${pageWidthPx(description)}px;height:10px;border:0;visibility:hidden;pointer-events:none;opacity:0`;
  document.body.appendChild(frame);
  try {
    const first = writeInto(frame, buildPrintPage(description));
    if (!first) {
      frame.remove();
      return null;
    }
    const pages = measure(first, description);
    if (pages.length > 1) writeInto(frame, buildPrintPage(description, pages));
    return { frame, pages: pages.length };
  } catch (error) {
    frame.remove();
    throw error;
  }
}

export function printDescription(description: DocumentDescription): PrintResult {
  try {
    const prepared = preparePrintFrame(description);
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
