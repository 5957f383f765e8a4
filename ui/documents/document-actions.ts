/**
 * What the workspace's document buttons do: build the description of the chosen records, then
 * export, print, make the blank form or send the WhatsApp summary. Each returns the message the
 * workspace shows; errors never escape.
 */
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import { mergeStructure, type Structure } from '../core/organisation';
import {
  blankFormDescription,
  blankFormFileName,
  documentFileName,
  pagedDescription,
  wholeDescription,
  type DescribedRows,
  type DocumentDescription,
  type DocumentKindBuilt,
  type PagedDescription,
} from './description';
import { actionMessage, exportPdf, MAX_REPORT_ROWS, tooManyRowsMessage } from './pdf';
import { periodField } from './period';
import { layoutOf, type Orientation } from './preferences';
import { printDescription } from './print';
import { recordSummary, SUMMARY_SENT_MESSAGE } from './record-summary';
import { openWhatsApp } from '../platform/whatsapp';
import { Pacer } from '../platform/pacer';

export interface DocumentRequest {
  module: ModuleDefinition;
  /** The organisation settings record (merged again with the defaults before use). */
  organisation: Structure;
  records: readonly RecordValues[];
  kind: DocumentKindBuilt;
  orientation: Orientation;
  titre: string;
  /** Asked from the A4 preview, whose period fields narrow a list report. */
  fromPreview?: boolean;
}

/** The request's description, its body rows described only when asked (the A4 preview's pages). */
export function describeRequestPaged(request: DocumentRequest): PagedDescription {
  return pagedDescription({
    module: request.module,
    records: request.records,
    titre: request.titre,
    orientation: request.orientation,
    kind: request.kind,
    structure: mergeStructure(request.organisation),
    layout: layoutOf(request.module.id),
  });
}

/** Rows described between two pauses of a whole description. */
const ROWS_PER_SLICE = 100;

/**
 * The request's whole description, its rows described in slices: between two, the page draws and
 * answers (2 500 rows take a few hundred milliseconds on a busy machine).
 */
export async function describeRequest(request: DocumentRequest): Promise<DocumentDescription> {
  const paged = describeRequestPaged(request);
  const pacer = new Pacer(30);
  const rows: DescribedRows = { lignes: [] };
  let start = 0;
  // At least one slice, even empty: it tells whether the rows carry their cells' alignment.
  do {
    const slice = paged.rows(start, start + ROWS_PER_SLICE);
    rows.lignes.push(...slice.lignes);
    if (slice.alignementsCellules) {
      (rows.alignementsCellules ??= []).push(...slice.alignementsCellules);
    }
    start += ROWS_PER_SLICE;
    await pacer.tick();
  } while (start < paged.rowCount);
  return wholeDescription(paged, rows);
}

/** Message while a PDF is being made, with its progress. */
export const progressMessage = (fraction: number) =>
  `Génération du PDF A4… ${Math.round(Math.min(1, Math.max(0, fraction)) * 100)} %`;

/**
 * Whether a list report is refused for its length, decided on the count of records alone: a list
 * has one row per record, and describing tens of thousands of rows first would freeze the page
 * only to refuse them.
 */
export const tooLongList = (request: DocumentRequest) => request.records.length > MAX_REPORT_ROWS;

/** The refusal of a list over the limit, naming what narrows it from where it was asked. */
export const tooLongMessage = (request: DocumentRequest) =>
  tooManyRowsMessage(
    request.records.length,
    periodField(request.module)?.libelle,
    request.fromPreview === true,
  );

export async function exportRequest(
  request: DocumentRequest,
  onProgress?: (fraction: number) => void,
  openAfter = false,
): Promise<string> {
  if (tooLongList(request)) return tooLongMessage(request);
  try {
    const description = await describeRequest(request);
    const fileName = documentFileName(request.module.id, request.orientation);
    const result = await exportPdf(description, fileName, openAfter, onProgress);
    return actionMessage('export', request.orientation, result);
  } catch (error) {
    return actionMessage('export', request.orientation, { error });
  }
}

/** Prints the request; `onProgress` follows the preparation of its pages (0 to 1). */
export async function printRequest(
  request: DocumentRequest,
  onProgress?: (fraction: number) => void,
): Promise<string> {
  if (tooLongList(request)) return tooLongMessage(request);
  try {
    const description = await describeRequest(request);
    return actionMessage(
      'print',
      request.orientation,
      await printDescription(description, onProgress),
    );
  } catch (error) {
    return actionMessage('print', request.orientation, { error });
  }
}

export async function exportBlankForm(
  module: ModuleDefinition,
  organisation: Structure,
  orientation: Orientation,
): Promise<string> {
  try {
    const description = blankFormDescription({
      module,
      structure: mergeStructure(organisation),
      orientation,
    });
    const result = await exportPdf(description, blankFormFileName(module.id, orientation));
    return actionMessage('vierge', orientation, result);
  } catch (error) {
    return actionMessage('export', orientation, { error });
  }
}

export function sendSummary(
  module: ModuleDefinition,
  record: RecordValues,
  organisation: Structure,
): string {
  const structure: Structure = mergeStructure(organisation);
  openWhatsApp(recordSummary(module, record, structure));
  return SUMMARY_SENT_MESSAGE;
}
