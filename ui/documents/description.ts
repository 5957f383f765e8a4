/**
 * Document descriptions: the neutral form of an A4 document (title, header data, table, signature
 * flag, orientation) built from a module's records. A description becomes a PDF, a print page or
 * the on-screen preview.
 */
import {
  frenchDate,
  toNumber,
  type FieldDefinition,
  type ModuleDefinition,
  type RecordValues,
} from '../core/catalogue';
import { isAmountField, moneyDisplay } from '../core/field-rules/numbers';
import type { Structure } from '../core/organisation';
import {
  HEADER_ROW_ID,
  resolveAlignment,
  type AlignmentTriple,
  type Density,
  type HorizontalAlign,
  type ModuleLayout,
  type Orientation,
} from './preferences';

export interface DocumentDescription {
  titre: string;
  reference?: string;
  dateDocument: string;
  structure: Structure;
  entetes: string[];
  lignes: string[][];
  ligneTotaux?: string[];
  alignements?: HorizontalAlign[];
  alignementsEntetes?: AlignmentTriple[];
  alignementsCellules?: AlignmentTriple[][];
  largeursColonnes?: string[];
  densiteTableau?: Density;
  signable: boolean;
  /**
   * A second signatory beside the organisation's (the guard of a shift report): the words above
   * the line, then the name under it.
   */
  secondSignataire?: { fonction: string; nom: string };
  orientation?: Orientation;
}

export interface PageGeometry {
  largeurPt: number;
  hauteurPt: number;
  largeurUtilePt: number;
  margePt: number;
  margeCssMm: number;
  maxColonnes: number;
  maxChampsVierge: number;
  taillePolicePt: number;
}

export const GEOMETRY: Record<Orientation, PageGeometry> = {
  portrait: {
    largeurPt: 595.28,
    hauteurPt: 841.89,
    largeurUtilePt: 539,
    margePt: 28,
    margeCssMm: 12,
    maxColonnes: 6,
    maxChampsVierge: 5,
    taillePolicePt: 9,
  },
  landscape: {
    largeurPt: 841.89,
    hauteurPt: 595.28,
    largeurUtilePt: 786,
    margePt: 28,
    margeCssMm: 10,
    maxColonnes: 9,
    maxChampsVierge: 8,
    taillePolicePt: 8.5,
  },
};

/**
 * Each column's share of the table width, as a percentage text: the description's own widths when
 * it has one per heading, else equal shares. The PDF, the A4 preview and the print page all lay
 * their tables out with these, so a long word wraps in its column instead of widening it.
 */
export function columnShares(description: {
  entetes: string[];
  largeursColonnes?: string[];
}): string[] {
  const own = description.largeursColonnes;
  if (own && own.length === description.entetes.length) return [...own];
  const count = description.entetes.length;
  return description.entetes.map(() => `${(100 / Math.max(1, count)).toFixed(4)}%`);
}

export type DocumentKindBuilt = 'fiche' | 'liste';

const fieldOf = (module: ModuleDefinition, key: string): FieldDefinition | undefined =>
  module.champs.find((f) => f.cle === key);

const recordId = (record: RecordValues) => String(record['id'] ?? '');

/** A value as printed in a table: money text for amounts (absent counts as 0), else text. */
function cellText(
  field: FieldDefinition | undefined,
  value: unknown,
  currency: string,
  empty: string,
): string {
  if (field && isAmountField(field)) return moneyDisplay(value, currency);
  if (value === undefined || value === null) return empty;
  const text = String(value).trim();
  return text === '' ? empty : text;
}

/** The record's value in `key`, or the first 8 characters of its id when it has none. */
function referenceOf(record: RecordValues, key: string | undefined): string {
  const value = key === undefined ? undefined : record[key];
  if (value === undefined || value === null) return recordId(record).slice(0, 8);
  return String(value);
}

export interface BuildOptions {
  module: ModuleDefinition;
  records: readonly RecordValues[];
  titre: string;
  orientation: Orientation;
  kind: DocumentKindBuilt;
  structure: Structure;
  layout: ModuleLayout;
  now?: Date;
}

/** The description of a record sheet (one record) or a list report (several, or kind `liste`). */
export function buildDescription(options: BuildOptions): DocumentDescription {
  const { kind, records } = options;
  if (kind === 'fiche' && records.length === 1) return recordSheet(options, records[0]!);
  return listReport(options);
}

function recordSheet(options: BuildOptions, record: RecordValues): DocumentDescription {
  const { module, orientation, structure } = options;
  const pairs = module.champs.map((field) => [
    field.libelle,
    cellText(field, record[field.cle], structure.devise, '—'),
  ]);
  let entetes: string[];
  let largeursColonnes: string[];
  let lignes: string[][];
  if (orientation === 'landscape') {
    entetes = ['Rubrique', 'Information', 'Rubrique', 'Information'];
    largeursColonnes = ['19%', '31%', '19%', '31%'];
    const half = Math.ceil(pairs.length / 2);
    lignes = [];
    for (let i = 0; i < half; i++) lignes.push([...pairs[i]!, ...(pairs[i + half] ?? ['', ''])]);
  } else {
    entetes = ['Rubrique', 'Information enregistrée'];
    largeursColonnes = ['34%', '66%'];
    lignes = pairs.map((pair) => [...pair]);
  }
  return {
    titre: options.titre,
    reference: referenceOf(record, module.colonnes[0]),
    dateDocument: frenchDate(options.now ?? new Date()),
    structure,
    entetes,
    lignes,
    alignements: entetes.map(() => 'left'),
    largeursColonnes,
    signable: true,
    orientation,
  };
}

/**
 * The columns of a list report: list columns, widened with further fields in landscape, then the
 * module's account columns (paid, remaining, how, state) so that a landscape report of tickets or
 * subscriptions says what was paid and what is owed.
 */
export function listColumns(module: ModuleDefinition, orientation: Orientation): string[] {
  const max = GEOMETRY[orientation].maxColonnes;
  const keys = [...module.colonnes];
  if (orientation === 'landscape') {
    for (const field of module.champs) {
      if (keys.length >= max) break;
      if (field.type === 'textarea' || keys.includes(field.cle)) continue;
      keys.push(field.cle);
    }
  }
  const columns = keys.slice(0, max);
  if (orientation === 'landscape') {
    for (const key of module.colonnesCompte ?? []) if (!columns.includes(key)) columns.push(key);
  }
  return columns;
}

/** A column shown as money aligns as an amount, whatever its field's own type. */
const alignmentType = (field: FieldDefinition | undefined) =>
  field !== undefined && isAmountField(field) ? 'montant' : field?.type;

/** Amounts that add up in a totals row: not rates or unit prices. */
const addsUp = (field: FieldDefinition | undefined) =>
  field !== undefined && isAmountField(field) && field.parUnite !== true;

/** Body rows of a description, with their cells' alignment when it has them. */
export interface DescribedRows {
  lignes: string[][];
  alignementsCellules?: AlignmentTriple[][];
}

/**
 * A description whose body rows are described when asked: the head (everything but `lignes` and
 * `alignementsCellules`, the totals row included), the number of rows and the rows of a range. The
 * A4 preview asks only for the page it shows, so a list of a year of records opens at once.
 */
export interface PagedDescription {
  head: DocumentDescription;
  rowCount: number;
  rows(start: number, end: number): DescribedRows;
}

/** A description already built, seen page by page. */
export function pagedOf(description: DocumentDescription): PagedDescription {
  const { lignes, alignementsCellules, ...rest } = description;
  return {
    head: { ...rest, lignes: [] },
    rowCount: lignes.length,
    rows: (start, end) => {
      const rows: DescribedRows = { lignes: lignes.slice(start, end) };
      if (alignementsCellules) rows.alignementsCellules = alignementsCellules.slice(start, end);
      return rows;
    },
  };
}

/** The head and the rows of a paged description joined into a whole one. */
export function wholeDescription(
  paged: PagedDescription,
  rows: DescribedRows,
): DocumentDescription {
  const description: DocumentDescription = { ...paged.head, lignes: rows.lignes };
  if (rows.alignementsCellules) description.alignementsCellules = rows.alignementsCellules;
  return description;
}

/** The description of `options`, paged: a list report describes its rows only when asked. */
export function pagedDescription(options: BuildOptions): PagedDescription {
  const { kind, records } = options;
  if (kind === 'fiche' && records.length === 1) return pagedOf(recordSheet(options, records[0]!));
  return listReportPaged(options);
}

function listReport(options: BuildOptions): DocumentDescription {
  const paged = listReportPaged(options);
  return wholeDescription(paged, paged.rows(0, paged.rowCount));
}

function listReportPaged(options: BuildOptions): PagedDescription {
  const { module, orientation, structure, layout, records } = options;
  const keys = listColumns(module, orientation);
  const fields = keys.map((key) => fieldOf(module, key));
  const alignementsEntetes = keys.map((key, i) =>
    resolveAlignment(layout, HEADER_ROW_ID, key, alignmentType(fields[i])),
  );
  const amountColumns = fields.map(addsUp);
  let ligneTotaux: string[] | undefined;
  if (records.length > 1 && amountColumns.some(Boolean)) {
    ligneTotaux = keys.map((key, i) => {
      if (i === 0) return `TOTAL (${records.length})`;
      if (!amountColumns[i]) return '';
      const sum = records.reduce((acc, r) => acc + toNumber(r[key]), 0);
      return moneyDisplay(sum, structure.devise);
    });
  }
  const head: DocumentDescription = {
    titre: options.titre,
    dateDocument: frenchDate(options.now ?? new Date()),
    structure,
    entetes: keys.map((key, i) => fields[i]?.libelle ?? key),
    lignes: [],
    alignements: alignementsEntetes.map((t) => t.h),
    alignementsEntetes,
    densiteTableau: layout.densiteGlobale,
    signable: true,
    orientation,
  };
  if (ligneTotaux) head.ligneTotaux = ligneTotaux;
  if (records.length === 1) head.reference = referenceOf(records[0]!, keys[0]);
  return {
    head,
    rowCount: records.length,
    rows: (start, end) => {
      const chosen = records.slice(start, end);
      return {
        lignes: chosen.map((record) =>
          keys.map((key, i) => cellText(fields[i], record[key], structure.devise, '')),
        ),
        alignementsCellules: chosen.map((record) =>
          keys.map((key, i) =>
            resolveAlignment(layout, recordId(record), key, alignmentType(fields[i])),
          ),
        ),
      };
    },
  };
}

export interface BlankFormOptions {
  module: ModuleDefinition;
  structure: Structure;
  orientation: Orientation;
  now?: Date;
}

export function blankFormDescription(options: BlankFormOptions): DocumentDescription {
  const { module, orientation } = options;
  const fields = module.champs
    .filter((f) => f.type !== 'calcule')
    .slice(0, GEOMETRY[orientation].maxChampsVierge);
  const entetes = ['Repère', ...fields.map((f) => f.libelle), 'Reporté', 'Réf. app'];
  const rowCount = orientation === 'portrait' ? 12 : 10;
  const lignes: string[][] = [];
  for (let i = 1; i <= rowCount; i++) lignes.push([String(i), ...fields.map(() => ''), '[ ]', '']);
  return {
    titre: `Fiche de saisie vierge — ${module.nom}`,
    dateDocument: frenchDate(options.now ?? new Date()),
    structure: options.structure,
    entetes,
    lignes,
    densiteTableau: 'normal',
    signable: false,
    orientation,
  };
}

/**
 * The blank form follows its own stored orientation, unless the list orientation was changed in
 * this module since it was opened.
 */
export function blankFormOrientation(
  stored: Orientation,
  listChanged: boolean,
  listOrientation: Orientation,
): Orientation {
  return listChanged ? listOrientation : stored;
}

export function documentFileName(moduleId: string, orientation: Orientation, now = Date.now()) {
  return `${moduleId}-${orientation}-${now}.pdf`;
}

export function blankFormFileName(moduleId: string, orientation: Orientation) {
  return `fiche-vierge-${moduleId}-${orientation}.pdf`;
}

/** The file name offered when a preview is shared. */
export function shareFileName(moduleId: string, orientation: Orientation) {
  return `${moduleId}-${orientation}.pdf`;
}

export const listReportTitle = (module: ModuleDefinition) => `État — ${module.nom}`;
export const selectionTitle = (module: ModuleDefinition) => `${module.nom} — Sélection`;
export const recordSheetTitle = (module: ModuleDefinition) => module.objetCentral;
