/**
 * The declarative A4 page layout of a document description, in the PDF renderer's terms: colour
 * band, header, double rule, title, table with its heading repeated on every page, signature block
 * and a footer with the page number and count.
 */
import { GEOMETRY, columnShares, type DocumentDescription } from './description';
import { structureImages, type SafeImage, type StructureImages } from './images';
import {
  SHORT_ORIENTATION_LABELS,
  type AlignmentTriple,
  type Density,
  type HorizontalAlign,
  type Orientation,
} from './preferences';

export const BLUE = '#1D3F91';
export const GOLD = '#E8A808';
const INK = '#111318';

/** Table padding in points: horizontal, vertical, vertical-alignment step. */
const PDF_PADDING: Record<Density, { h: number; v: number; step: number }> = {
  compact: { h: 3.5, v: 3, step: 1.5 },
  normal: { h: 5, v: 4.8, step: 2.5 },
  confort: { h: 7.5, v: 7.2, step: 4 },
};

export function horizontalPadding(density: Density, orientation: Orientation): number {
  const h = PDF_PADDING[density].h;
  return orientation === 'portrait' ? Math.max(3.5, h - 0.5) : h;
}

/** Vertical alignment drawn as a cell margin [left, top, right, bottom]. */
export function verticalMargin(triple: Partial<AlignmentTriple> | undefined): number[] {
  const pad = triple?.pad ?? 'normal';
  const step = PDF_PADDING[pad].step;
  if (triple?.v === 'top') return [0, 0, 0, 2 * step];
  if (triple?.v === 'bottom') return [0, 2 * step, 0, 0];
  return pad === 'confort' ? [0, 4, 0, 4] : [0, 0, 0, 0];
}

export function tableFontSize(orientation: Orientation, headingCount: number): number {
  if (orientation === 'landscape') return headingCount >= 8 ? 8 : 8.5;
  return headingCount >= 6 ? 8.2 : 9;
}

/**
 * Column widths: the description's own when it has one per heading, else equal shares. Never
 * '*': pdfmake widens such a column to its longest word and pushes the last columns off the page;
 * in a column of fixed width it breaks a word too long for it.
 */
export function columnWidths(description: DocumentDescription): string[] {
  return columnShares(description);
}

/** Images the PDF renderer can draw (PNG and JPEG); others are left out. */
export function pdfDrawable(image: SafeImage | undefined): string | undefined {
  return image && image.kind !== 'image/webp' ? image.dataUrl : undefined;
}

interface TableNode {
  table: { body: unknown[][]; widths: unknown[] };
}

type PdfContent = Record<string, unknown>;

function headerBlock(description: DocumentDescription, images: StructureImages): PdfContent {
  const s = description.structure;
  const left = [s.nomOrganisme, ...(Array.isArray(s.niveaux) ? s.niveaux : [])]
    .map((line) => String(line ?? ''))
    .filter((line) => line.trim() !== '');
  const right = [
    String(s.mentionsDroite ?? ''),
    description.reference ? `Réf. : ${description.reference}` : '',
    `Date : ${description.dateDocument}`,
  ].filter((line) => line.trim() !== '');
  const logo = pdfDrawable(images.logo);
  return {
    columns: [
      {
        width: '*',
        alignment: 'left',
        fontSize: 9.5,
        bold: true,
        color: BLUE,
        text: left.join('\n'),
      },
      {
        width: 108,
        alignment: 'center',
        stack: logo ? [{ image: logo, fit: [96, 54], alignment: 'center' }] : [],
      },
      { width: '*', alignment: 'right', fontSize: 8.5, color: '#334155', text: right.join('\n') },
    ],
    columnGap: 10,
    margin: [0, 0, 0, 10],
  };
}

function tableBlock(description: DocumentDescription, orientation: Orientation): PdfContent {
  const density = description.densiteTableau ?? 'normal';
  const columnAlign = (i: number): HorizontalAlign => description.alignements?.[i] ?? 'left';
  const fontSize = tableFontSize(orientation, description.entetes.length);
  const hPad = horizontalPadding(density, orientation);
  const vPad = PDF_PADDING[density].v;
  const widths = columnWidths(description);
  const heading = description.entetes.map((text, i) => {
    const triple = description.alignementsEntetes?.[i];
    return {
      text,
      bold: true,
      color: '#FFFFFF',
      fillColor: BLUE,
      alignment: triple?.h ?? columnAlign(i),
      margin: verticalMargin(triple),
    };
  });
  const rows = description.lignes.map((row, r) =>
    row.map((text, i) => {
      const triple = description.alignementsCellules?.[r]?.[i];
      const cell: PdfContent = { text };
      const alignment = triple?.h ?? columnAlign(i);
      if (alignment !== 'left') cell['alignment'] = alignment;
      const margin = verticalMargin(triple);
      // Cells of a long list are many: a zero margin is left out rather than written.
      if (margin.some((m) => m !== 0)) cell['margin'] = margin;
      if (r % 2 === 1) cell['fillColor'] = '#F8FAFC';
      return cell;
    }),
  );
  const body: unknown[][] = [heading, ...rows];
  if (description.ligneTotaux) {
    body.push(
      description.ligneTotaux.map((text, i) => ({
        text,
        bold: true,
        fillColor: '#E4E7EC',
        alignment: columnAlign(i),
      })),
    );
  }
  return {
    table: { headerRows: 1, dontBreakRows: true, widths, body },
    fontSize,
    layout: {
      hLineWidth: (i: number, node: TableNode) =>
        i === 0 || i === 1 || i === node.table.body.length ? 0.9 : 0.65,
      vLineWidth: (i: number, node: TableNode) =>
        i === 0 || i === node.table.widths.length ? 0.9 : 0.65,
      hLineColor: (i: number, node: TableNode) =>
        i === 0 || i === node.table.body.length ? '#64748B' : '#94A3B8',
      vLineColor: (i: number, node: TableNode) =>
        i === 0 || i === node.table.widths.length ? '#64748B' : '#94A3B8',
      paddingLeft: () => hPad,
      paddingRight: () => hPad,
      paddingTop: () => vPad,
      paddingBottom: () => vPad,
    },
  };
}

function signatureBlock(description: DocumentDescription, images: StructureImages): PdfContent {
  const s = description.structure;
  const city = String(s.villeSignature ?? '').trim() || '________';
  const lines: PdfContent[] = [
    {
      text: `Fait à ${city}, le ${description.dateDocument}`,
      fontSize: 8.5,
      color: '#475569',
      margin: [0, 0, 0, 5],
    },
    {
      text: String(s.signataireFonction ?? '').trim() || 'Le Responsable',
      bold: true,
      fontSize: 10,
      margin: [0, 0, 0, 8],
    },
  ];
  const signature = pdfDrawable(images.signature);
  const cachet = pdfDrawable(images.cachet);
  if (signature || cachet) {
    const pictures: PdfContent[] = [];
    if (signature) pictures.push({ image: signature, fit: [105, 64], width: 105 });
    if (cachet) pictures.push({ image: cachet, fit: [72, 72], width: 72 });
    lines.push({
      columns: [{ width: '*', text: '' }, ...pictures, { width: '*', text: '' }],
      columnGap: 8,
      margin: [0, 2, 0, 6],
    });
    lines.push({
      text: 'Signature importée',
      fontSize: 7,
      color: '#64748B',
      italics: true,
      margin: [0, 0, 0, 4],
    });
  } else {
    lines.push({
      text: 'Signature et cachet',
      fontSize: 8,
      color: '#5A6070',
      margin: [0, 18, 0, 32],
    });
  }
  const names = [s.signataireTitre, s.signataireNom]
    .map((part) => String(part ?? '').trim())
    .filter((part) => part !== '');
  if (names.length > 0) {
    lines.push({ text: names.join(' '), bold: true, fontSize: 10, color: BLUE });
  }
  const second = description.secondSignataire;
  const left: PdfContent = second
    ? {
        width: 240,
        alignment: 'center',
        stack: [
          { text: ' ', fontSize: 8.5, margin: [0, 0, 0, 5] },
          { text: second.fonction, bold: true, fontSize: 10, margin: [0, 0, 0, 8] },
          { text: 'Signature', fontSize: 8, color: '#5A6070', margin: [0, 18, 0, 32] },
          { text: second.nom, bold: true, fontSize: 10, color: BLUE },
        ],
      }
    : { width: '*', text: '' };
  return {
    columns: [
      left,
      ...(second ? [{ width: '*', text: '' }] : []),
      { width: 240, stack: lines, alignment: 'center' },
    ],
    margin: [0, 22, 0, 0],
    unbreakable: true,
  };
}

export function footerText(orientation: Orientation, page: number, count: number): string {
  return `${SHORT_ORIENTATION_LABELS[orientation]} · Page ${page} sur ${count}`;
}

export interface PdfDocumentDefinition {
  pageSize: 'A4';
  pageOrientation: Orientation;
  pageMargins: number[];
  defaultStyle: PdfContent;
  styles: Record<string, PdfContent>;
  info: { title: string; creator: string };
  content: PdfContent[];
  footer: (page: number, count: number) => PdfContent;
}

/**
 * The page layout of a description. `images` lets the caller pass pictures it has converted
 * (WebP to PNG); by default the structure's own acceptable pictures are used.
 */
export function buildPdfLayout(
  description: DocumentDescription,
  images: StructureImages = structureImages(description.structure),
): PdfDocumentDefinition {
  const orientation = description.orientation ?? 'portrait';
  const geometry = GEOMETRY[orientation];
  const usable = geometry.largeurUtilePt;
  const blueWidth = Math.round(usable * 0.74);
  const content: PdfContent[] = [
    {
      canvas: [
        { type: 'rect', x: 0, y: 0, w: blueWidth, h: 5, color: BLUE },
        { type: 'rect', x: blueWidth, y: 0, w: usable - blueWidth, h: 5, color: GOLD },
      ],
      margin: [0, 0, 0, 10],
    },
    headerBlock(description, images),
    {
      canvas: [
        { type: 'line', x1: 0, y1: 0, x2: usable, y2: 0, lineWidth: 1.5, lineColor: BLUE },
        { type: 'line', x1: 0, y1: 3, x2: usable, y2: 3, lineWidth: 0.8, lineColor: GOLD },
      ],
      margin: [0, 0, 0, 14],
    },
    {
      text: description.titre.toLocaleUpperCase('fr-FR'),
      style: 'titre',
      alignment: 'center',
      margin: [0, 0, 0, 12],
    },
    tableBlock(description, orientation),
  ];
  if (description.signable) content.push(signatureBlock(description, images));
  return {
    pageSize: 'A4',
    pageOrientation: orientation,
    pageMargins: [geometry.margePt, geometry.margePt, geometry.margePt, 42],
    defaultStyle: { font: 'Roboto', fontSize: geometry.taillePolicePt, color: INK },
    styles: { titre: { fontSize: 13.5, bold: true, color: INK } },
    info: { title: description.titre, creator: 'KAVORI Morvane Pro' },
    content,
    footer: (page, count) => ({
      text: footerText(orientation, page, count),
      alignment: 'right',
      fontSize: 7.5,
      color: '#5A6070',
      margin: [28, 8, 28, 16],
    }),
  };
}
