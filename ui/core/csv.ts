// CSV export of the displayed list and import of a file into new records. Files are written for
// spreadsheets in French locales: UTF-8 with a byte-order mark, ";" between fields, CR LF lines.
import { autoValue, frenchDate, type ModuleDefinition, type RecordValues } from './catalogue';
import { textToBase64 } from '../platform/base64';
import { saveFile, type FileOutputResult } from '../platform/file-output';
import { MEDIA_TYPES } from '../platform/media-types';

export const CSV_MEDIA_TYPE = MEDIA_TYPES.csv;
export const CSV_UNREADABLE_MESSAGE =
  "Impossible de lire ce fichier CSV. Vérifiez l'encodage UTF-8 et les colonnes.";
export const CSV_EMPTY_MESSAGE = 'Le fichier CSV ne contient aucune donnée à importer.';
export const CSV_IMPORT_REFUSED_MESSAGE = 'Rôle Lecteur : import CSV refusé.';
export const CSV_NO_COLUMN_MESSAGE =
  "Aucune colonne du fichier CSV ne correspond aux champs de ce module : rien n'a été importé.";

// A spreadsheet runs a cell starting with one of these as a formula: such text is written behind
// a quote so that opening an exported file never executes what a user typed.
const FORMULA_STARTS = new Set(['=', '+', '-', '@', '\t', '\r']);

export function guardFormula(text: string): string {
  return text.length > 0 && FORMULA_STARTS.has(text[0]!) ? `'${text}` : text;
}

/** Undoes the guard: one leading quote in front of a formula character is removed. */
export function unguardFormula(text: string): string {
  return text.length > 1 && text[0] === "'" && FORMULA_STARTS.has(text[1]!) ? text.slice(1) : text;
}

/** One value as written in the file: plain text, numbers in their shortest form, quoted when needed. */
export function csvCell(value: unknown): string {
  if (value === undefined || value === null) return '';
  const text = typeof value === 'string' ? guardFormula(value) : String(value);
  return /[;"\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The whole file: byte-order mark, the labels, then one line per record, CR LF between lines. */
export function buildCsv(module: ModuleDefinition, records: readonly RecordValues[]): string {
  const lines = [module.champs.map((f) => csvCell(f.libelle)).join(';')];
  for (const record of records)
    lines.push(module.champs.map((f) => csvCell(record[f.cle])).join(';'));
  return `\uFEFF${lines.join('\r\n')}`;
}

export function csvFileName(module: ModuleDefinition, now: Date = new Date()): string {
  return `${module.id}-${frenchDate(now).replace(/\//g, '-')}.csv`;
}

/** Base64 of a text's UTF-8 bytes (the file output's encoder). */
export const utf8Base64 = textToBase64;

export type FileResult = FileOutputResult;

/** Hands the CSV file to the one file output of the application. */
export function saveGeneratedFile(fileName: string, base64: string): Promise<FileResult> {
  return saveFile({ nomFichier: fileName, typeMedia: CSV_MEDIA_TYPE, contenuBase64: base64 });
}

export async function exportCsv(
  module: ModuleDefinition,
  displayed: readonly RecordValues[],
  save: (fileName: string, base64: string) => Promise<FileResult> = saveGeneratedFile,
): Promise<FileResult> {
  const result = await save(csvFileName(module), utf8Base64(buildCsv(module, displayed)));
  return result.ok
    ? { ...result, message: `${displayed.length} ligne(s) CSV exportée(s). ${result.message}` }
    : result;
}

/** Strict UTF-8: null when the bytes are not valid UTF-8. */
export function decodeUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

export type CsvEncoding = 'utf-8' | 'windows-1252';

// Control characters other than tab, CR and LF never occur in a spreadsheet's text: a file holding
// them is binary or in an encoding this reader does not know.
function hasForeignControls(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === 0x09 || code === 0x0a || code === 0x0d) continue;
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return true;
  }
  return false;
}

/**
 * The file's text. Files saved by the system and most tools are UTF-8; French Excel writes its
 * semicolon CSV in Windows-1252, read as such when the bytes are not valid UTF-8. A file that is
 * neither gives null.
 */
export function decodeCsvBytes(bytes: Uint8Array): { text: string; encoding: CsvEncoding } | null {
  const utf8 = decodeUtf8(bytes);
  const decoded =
    utf8 !== null
      ? { text: utf8, encoding: 'utf-8' as const }
      : { text: new TextDecoder('windows-1252').decode(bytes), encoding: 'windows-1252' as const };
  return hasForeignControls(decoded.text) ? null : decoded;
}

/**
 * Splits CSV text into rows of trimmed cells. A cell is quoted only when it starts with a double
 * quote (blanks before it aside): a quoted value may hold separators, doubled quotes and line
 * breaks and stays one value, so files with multi-line notes read back whole. A double quote
 * inside an unquoted cell is text (`Pneu 17" crevé`), so that one stray quote never swallows the
 * rest of the file. A CR in front of a line break outside quotes is dropped. Rows that hold only
 * blanks are dropped.
 */
export function parseCsv(text: string, separator: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  let rowText = '';
  const endCell = () => {
    row.push(cell.trim());
    cell = '';
  };
  const endRow = () => {
    endCell();
    if (rowText.trim() !== '') rows.push(row);
    row = [];
    rowText = '';
  };
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i]!;
    if (quoted) {
      rowText += ch;
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i += 1;
        } else quoted = false;
      } else cell += ch;
      continue;
    }
    if (ch === '\n') {
      endRow();
      continue;
    }
    if (ch === '\r' && text[i + 1] === '\n') continue;
    rowText += ch;
    if (ch === '"' && cell.trim() === '') {
      cell = '';
      quoted = true;
    } else if (ch === separator) endCell();
    else cell += ch;
  }
  if (cell !== '' || row.length > 0 || rowText !== '') endRow();
  return rows;
}

export const splitCsvLine = (line: string, separator: string): string[] =>
  parseCsv(line, separator)[0] ?? [''];

/** A number cell: every kind of blank removed (French spreadsheets group with no-break spaces). */
export function csvNumber(cell: string): number {
  const compact = cell.replace(/[\s\u00A0\u202F]/g, '').replace(',', '.');
  if (compact === '') return 0;
  const n = Number(compact);
  return Number.isFinite(n) ? n : 0;
}

export type SaveOutcome = { ok: boolean; message?: string };

export interface ImportResult {
  ok: boolean;
  imported: number;
  message: string;
}

/** The field each header cell names (by key or label, any case), or null. */
export function matchHeader(
  module: ModuleDefinition,
  header: readonly string[],
): (string | null)[] {
  const named = header.map((cell) => {
    // Files from macOS write accents decomposed (e + combining accent): compared composed.
    const wanted = cell.normalize('NFC').toLowerCase();
    const field = module.champs.find(
      (f) => f.cle.toLowerCase() === wanted || f.libelle.normalize('NFC').toLowerCase() === wanted,
    );
    return field ? field.cle : null;
  });
  // When two cells name the same field, the later one wins.
  return named.map((cle, i) => (cle !== null && named.indexOf(cle, i + 1) !== -1 ? null : cle));
}

/** One data row turned into record values, with computed and automatic values filled in. */
export function rowToRecord(
  module: ModuleDefinition,
  columns: readonly (string | null)[],
  cells: readonly string[],
  now: Date = new Date(),
): RecordValues {
  const record: RecordValues = { est_exemple: false };
  columns.forEach((cle, i) => {
    if (cle === null || i >= cells.length) return;
    const field = module.champs.find((f) => f.cle === cle)!;
    const cell = unguardFormula(cells[i]!);
    record[cle] =
      field.type === 'entier' || field.type === 'decimal' || field.type === 'montant'
        ? csvNumber(cell)
        : cell;
  });
  for (const field of module.champs) {
    if (field.type === 'calcule' && field.calcule) {
      record[field.cle] = field.calcule(record);
      continue;
    }
    const value = record[field.cle];
    if (value === undefined || value === null || value === '') {
      const auto = autoValue(field, now);
      if (auto !== undefined) record[field.cle] = auto;
    }
  }
  return record;
}

export const CSV_WINDOWS_1252_NOTE =
  'Fichier lu en Windows-1252 (encodage des tableurs Windows) : vérifiez les accents.';
export const IMPORT_BATCH_SIZE = 500;

export type CsvReading =
  | { ok: false; message: string }
  | { ok: true; records: RecordValues[]; linesRead: number; encoding: CsvEncoding };

/** Reads a file's bytes into the records an import would save, without saving anything. */
export function readCsvImport(
  module: ModuleDefinition,
  bytes: Uint8Array,
  now: Date = new Date(),
): CsvReading {
  let rows: string[][];
  let decoded: { text: string; encoding: CsvEncoding } | null;
  let linesRead: number;
  try {
    decoded = decodeCsvBytes(bytes);
    if (decoded === null) return { ok: false, message: CSV_UNREADABLE_MESSAGE };
    const text = decoded.text.startsWith('\uFEFF') ? decoded.text.slice(1) : decoded.text;
    const firstLine = text.split('\n', 1)[0] ?? '';
    rows = parseCsv(text, firstLine.includes(';') ? ';' : ',');
    linesRead = Math.max(0, text.split('\n').filter((line) => line.trim() !== '').length - 1);
  } catch {
    return { ok: false, message: CSV_UNREADABLE_MESSAGE };
  }
  if (rows.length < 2) return { ok: false, message: CSV_EMPTY_MESSAGE };
  const columns = matchHeader(module, rows[0]!);
  // A file whose header names no field belongs elsewhere (another module, another program):
  // importing it would only add records made of automatic values.
  if (columns.every((cle) => cle === null)) return { ok: false, message: CSV_NO_COLUMN_MESSAGE };
  const records = rows.slice(1).map((cells) => rowToRecord(module, columns, cells, now));
  return { ok: true, records, linesRead, encoding: decoded.encoding };
}

export interface ImportOptions {
  batchSize?: number;
  /** Called once the file is read, with the number of records to save. */
  onStart?: (total: number) => void;
  /** Called after each saved batch with the number of records saved so far. */
  onProgress?: (done: number) => void;
}

/** The success message: the count, and what the reader noticed on the way. */
export function importedMessage(
  imported: number,
  linesRead: number,
  encoding: CsvEncoding,
): string {
  let message = `${imported} ligne(s) importée(s) depuis le fichier CSV.`;
  // A quoted value over several lines makes one record of several lines: said, so that a count
  // that differs from the spreadsheet's does not look like lost lines.
  if (linesRead !== imported) message += ` ${linesRead} ligne(s) lue(s) dans le fichier.`;
  if (encoding === 'windows-1252') message += ` ${CSV_WINDOWS_1252_NOTE}`;
  return message;
}

/**
 * Imports a file's bytes: the records are saved in batches through `saveBatch`, each batch whole
 * or not at all. Stops at the first failed batch; the batches saved before it stay saved and the
 * message says how many lines they hold.
 */
export async function importCsv(
  module: ModuleDefinition,
  bytes: Uint8Array,
  canWrite: boolean,
  saveBatch: (records: RecordValues[]) => Promise<SaveOutcome>,
  options: ImportOptions = {},
): Promise<ImportResult> {
  if (!canWrite) return { ok: false, imported: 0, message: CSV_IMPORT_REFUSED_MESSAGE };
  const reading = readCsvImport(module, bytes);
  if (!reading.ok) return { ok: false, imported: 0, message: reading.message };
  const { records } = reading;
  const size = Math.max(1, options.batchSize ?? IMPORT_BATCH_SIZE);
  options.onStart?.(records.length);
  let imported = 0;
  for (let start = 0; start < records.length; start += size) {
    const batch = records.slice(start, start + size);
    let outcome: SaveOutcome;
    try {
      outcome = await saveBatch(batch);
    } catch {
      outcome = { ok: false };
    }
    if (!outcome.ok) {
      return {
        ok: false,
        imported,
        message: `${CSV_UNREADABLE_MESSAGE} ${imported} ligne(s) importée(s) avant l'erreur.`,
      };
    }
    imported += batch.length;
    options.onProgress?.(imported);
  }
  return {
    ok: true,
    imported,
    message: importedMessage(imported, reading.linesRead, reading.encoding),
  };
}
