/**
 * The print page: a self-contained HTML document of a description, printed through the web view.
 * Its table is cut into pages measured in the print frame, so that every page footer carries its
 * real number and the real page count; the heading row is repeated on every page.
 */
import { GEOMETRY, columnShares, type DocumentDescription } from './description';
import { structureImages } from './images';
import {
  CSS_PADDING,
  SHORT_ORIENTATION_LABELS,
  type AlignmentTriple,
  type HorizontalAlign,
} from './preferences';

/** Text made safe for HTML content and double-quoted attributes. */
export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function styleSheet(description: DocumentDescription): string {
  const orientation = description.orientation ?? 'portrait';
  const margin = GEOMETRY[orientation].margeCssMm;
  const tableFont = orientation === 'landscape' ? '11px' : '12px';
  return [
    `@page{size:A4 ${orientation};margin:${margin}mm}`,
    'body{font-family:Inter,Arial,sans-serif;color:#111318;background:#fff;margin:0;padding:0;-webkit-print-color-adjust:exact;print-color-adjust:exact}',
    '.hdr{display:grid;grid-template-columns:1fr auto 1fr;gap:14px;align-items:center;padding-bottom:12px;border-bottom:2px solid #1D3F91;margin-bottom:16px}',
    '.org{font-weight:800;color:#1D3F91;font-size:15px}',
    '.meta{text-align:right;font-size:11.5px;color:#334155;white-space:pre-line}',
    'h1{text-align:center;font-size:16px;text-transform:uppercase;margin:0 0 14px}',
    `table{width:100%;border-collapse:collapse;border:1pt solid #64748B;font-size:${tableFont};table-layout:fixed}`,
    'thead{display:table-header-group}',
    'tr{page-break-inside:avoid;break-inside:avoid}',
    'thead th{background:#1D3F91;color:#fff;padding:6px 7px;border:0.75pt solid #93A8D8;overflow-wrap:anywhere;word-break:normal}',
    'tbody td{padding:6px 7px;border:0.75pt solid #94A3B8;overflow-wrap:anywhere;word-break:normal}',
    'tbody tr:nth-child(even) td{background:#F8FAFC}',
    'tr.tot td{background:#E4E7EC}',
    '.sign{margin-top:24px;margin-left:auto;width:270px;text-align:center;font-size:12px;page-break-inside:avoid;break-inside:avoid}',
    '.sign-second{float:left;margin-left:0}',
    '.ftr{margin-top:20px;padding-top:8px;border-top:1px solid #CBD5E1;display:flex;justify-content:space-between;font-size:10.5px;color:#5A6070}',
    '.band{height:5px;background:linear-gradient(to right,#1D3F91 0%,#1D3F91 74%,#E8A808 74%,#E8A808 100%);margin-bottom:10px}',
    '.page{break-after:page;page-break-after:always}',
    '.page:last-child{break-after:auto;page-break-after:auto}',
  ].join('\n');
}

function cellStyle(
  triple: Partial<AlignmentTriple> | undefined,
  columnAlign: HorizontalAlign | undefined,
  density: keyof typeof CSS_PADDING,
): string {
  const h = triple?.h ?? columnAlign ?? 'left';
  const v = triple?.v ?? 'middle';
  const pad = CSS_PADDING[triple?.pad ?? density];
  return `text-align:${h};vertical-align:${v};padding:${pad}`;
}

function headerHtml(description: DocumentDescription): string {
  const s = description.structure;
  const logo = structureImages(s).logo;
  const meta = [
    String(s.mentionsDroite ?? ''),
    description.reference ? `Réf. : ${description.reference}` : '',
    `Date : ${description.dateDocument}`,
  ]
    .filter((line) => line !== '')
    .join('\n');
  const logoHtml = logo
    ? `<img src="${escapeHtml(logo.dataUrl)}" alt="Logo" style="max-height:54px;max-width:110px;object-fit:contain">`
    : '';
  return (
    `<div class="band"></div><div class="hdr"><div class="org">${escapeHtml(s.nomOrganisme)}</div>` +
    `<div style="text-align:center">${logoHtml}</div><div class="meta">${escapeHtml(meta)}</div></div>` +
    `<h1>${escapeHtml(description.titre)}</h1>`
  );
}

function signatureHtml(description: DocumentDescription): string {
  const s = description.structure;
  const images = structureImages(s);
  const city = String(s.villeSignature ?? '').trim() || '________';
  const fonction = String(s.signataireFonction ?? '').trim() || 'Le Responsable';
  let middle: string;
  if (images.signature || images.cachet) {
    const pictures = [
      images.signature
        ? `<img src="${escapeHtml(images.signature.dataUrl)}" alt="Signature" style="max-height:66px;max-width:130px;object-fit:contain">`
        : '',
      images.cachet
        ? `<img src="${escapeHtml(images.cachet.dataUrl)}" alt="Cachet" style="max-height:76px;max-width:76px;object-fit:contain">`
        : '',
    ].join('');
    middle =
      `<div style="display:flex;justify-content:center;gap:12px;margin:8px 0">${pictures}</div>` +
      '<div style="font-size:10px;color:#64748B;font-style:italic">Signature importée</div>';
  } else {
    middle =
      '<div style="margin:26px 0 34px;color:#64748B;font-size:11px">Signature et cachet</div>';
  }
  const names = [s.signataireTitre, s.signataireNom]
    .map((part) => String(part ?? '').trim())
    .filter((part) => part !== '')
    .join(' ');
  const second = description.secondSignataire;
  const guard = second
    ? `<div class="sign sign-second"><div>&nbsp;</div><div style="font-weight:700;margin-top:4px">${escapeHtml(second.fonction)}</div>` +
      '<div style="margin:26px 0 34px;color:#64748B;font-size:11px">Signature</div>' +
      `<div style="font-weight:800;color:#1D3F91;margin-top:6px">${escapeHtml(second.nom)}</div></div>`
    : '';
  return (
    guard +
    `<div class="sign"><div>Fait à ${escapeHtml(city)}, le ${escapeHtml(description.dateDocument)}</div>` +
    `<div style="font-weight:700;margin-top:4px">${escapeHtml(fonction)}</div>${middle}` +
    (names
      ? `<div style="font-weight:800;color:#1D3F91;margin-top:6px">${escapeHtml(names)}</div>`
      : '') +
    '</div>'
  );
}

/** The print page's pieces: its start and end, and any of its page sections. */
export interface PrintPageParts {
  /** From the doctype to the opening body tag, style sheet included. */
  start: string;
  end: string;
  /**
   * The page section `index` of `count` holding the body rows listed: the header and title open
   * the first one; the totals row and the signature block close the last.
   */
  section(rows: readonly number[], index: number, count: number): string;
}

export function printPageParts(description: DocumentDescription): PrintPageParts {
  const orientation = description.orientation ?? 'portrait';
  const density = description.densiteTableau ?? 'normal';
  const align = (i: number) => description.alignements?.[i];
  // Every page lays its table out with the same column widths, those its rows were measured in:
  // with widths taken from each page's own content, rows grew and spilled onto extra sheets.
  const columns =
    '<colgroup>' +
    columnShares(description)
      .map((share) => `<col style="width:${escapeHtml(share)}">`)
      .join('') +
    '</colgroup>';
  const head =
    '<thead><tr>' +
    description.entetes
      .map(
        (text, i) =>
          `<th style="${cellStyle(description.alignementsEntetes?.[i], align(i), density)}">${escapeHtml(text)}</th>`,
      )
      .join('') +
    '</tr></thead>';
  const row = (r: number) =>
    `<tr data-ligne="${r}">` +
    (description.lignes[r] ?? [])
      .map(
        (text, i) =>
          `<td style="${cellStyle(description.alignementsCellules?.[r]?.[i], align(i), density)}">${escapeHtml(text)}</td>`,
      )
      .join('') +
    '</tr>';
  const totals = description.ligneTotaux
    ? '<tr class="tot">' +
      description.ligneTotaux
        .map(
          (text, i) =>
            `<td style="${cellStyle({ v: 'middle' }, align(i), density)}"><strong>${escapeHtml(text)}</strong></td>`,
        )
        .join('') +
      '</tr>'
    : '';
  const short = SHORT_ORIENTATION_LABELS[orientation];
  // Built once: the first section's header and the signature block of the last.
  let header: string | undefined;
  let signature: string | undefined;
  return {
    start:
      `<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8"><title>${escapeHtml(description.titre)}</title>` +
      `<style>${styleSheet(description)}</style></head><body>`,
    end: '</body></html>',
    section(rows, index, count) {
      const last = index === count - 1;
      const opening =
        index === 0 ? (header ??= headerHtml(description)) : '<div class="band"></div>';
      const closing =
        last && description.signable ? (signature ??= signatureHtml(description)) : '';
      return (
        `<section class="page">${opening}` +
        `<table>${columns}${head}<tbody>${rows.map(row).join('')}${last ? totals : ''}</tbody></table>` +
        closing +
        `<div class="ftr"><span></span><span>${escapeHtml(short)} · Page ${index + 1} / ${count}</span></div></section>`
      );
    },
  };
}

/**
 * The whole print page. `pages` lists, for each page, the indexes of the body rows it holds (in
 * order); by default every row on one page.
 */
export function buildPrintPage(description: DocumentDescription, pages?: number[][]): string {
  const parts = printPageParts(description);
  const cuts = pages && pages.length > 0 ? pages : [description.lignes.map((_, i) => i)];
  return (
    parts.start + cuts.map((rows, p) => parts.section(rows, p, cuts.length)).join('') + parts.end
  );
}

export interface PageMeasures {
  /** Height available on one page, in CSS pixels. */
  pageHeight: number;
  /** Height used above the table's body on the first page and on the next pages. */
  firstTop: number;
  otherTop: number;
  rowHeights: number[];
  /** Height of the totals row and the signature block, which close the last page. */
  tail: number;
  footer: number;
}

/** Cuts the body rows into pages from measured heights; a row is never split. */
export function paginate(m: PageMeasures): number[][] {
  const budget = m.pageHeight - m.footer;
  const pages: number[][] = [];
  let current: number[] = [];
  let used = m.firstTop;
  m.rowHeights.forEach((height, index) => {
    if (current.length > 0 && used + height > budget) {
      pages.push(current);
      current = [];
      used = m.otherTop;
    }
    current.push(index);
    used += height;
  });
  // The totals row and the signature block close the last page: when they do not fit, trailing
  // rows (all but one) move with them to a new page, which may hold them alone.
  if (used + m.tail > budget) {
    const moved: number[] = [];
    let freed = 0;
    while (current.length > 1 && used - freed + m.tail > budget) {
      const index = current.pop()!;
      moved.unshift(index);
      freed += m.rowHeights[index] ?? 0;
    }
    pages.push(current);
    current = moved;
  }
  pages.push(current);
  return pages;
}

/** Usable page height in CSS pixels (96 per inch), a little under the real one for safety. */
export function pageHeightPx(description: DocumentDescription): number {
  const orientation = description.orientation ?? 'portrait';
  const heightMm = orientation === 'landscape' ? 210 : 297;
  const usableMm = heightMm - 2 * GEOMETRY[orientation].margeCssMm;
  return Math.floor(((usableMm * 96) / 25.4) * 0.97);
}

/** Content width of the page in CSS pixels, used to lay the page out before measuring it. */
export function pageWidthPx(description: DocumentDescription): number {
  const orientation = description.orientation ?? 'portrait';
  const widthMm = orientation === 'landscape' ? 297 : 210;
  return Math.floor(((widthMm - 2 * GEOMETRY[orientation].margeCssMm) * 96) / 25.4);
}
