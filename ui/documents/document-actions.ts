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
  buildDescription,
  documentFileName,
  type DocumentDescription,
  type DocumentKindBuilt,
} from './description';
import {
  actionMessage,
  exportPdf,
  MAX_REPORT_ROWS,
  tooManyRows,
  TOO_MANY_ROWS_MESSAGE,
} from './pdf';
import { layoutOf, type Orientation } from './preferences';
import { printDescription } from './print';
import { recordSummary, SUMMARY_SENT_MESSAGE } from './record-summary';
import { openWhatsApp } from '../platform/whatsapp';

export interface DocumentRequest {
  module: ModuleDefinition;
  /** The organisation settings record (merged again with the defaults before use). */
  organisation: Structure;
  records: readonly RecordValues[];
  kind: DocumentKindBuilt;
  orientation: Orientation;
  titre: string;
}

export function describeRequest(request: DocumentRequest): DocumentDescription {
  return buildDescription({
    module: request.module,
    records: request.records,
    titre: request.titre,
    orientation: request.orientation,
    kind: request.kind,
    structure: mergeStructure(request.organisation),
    layout: layoutOf(request.module.id),
  });
}

/** Message while a PDF is being made, with its progress. */
export const progressMessage = (fraction: number) =>
  `Génération du PDF A4… ${Math.round(Math.min(1, Math.max(0, fraction)) * 100)} %`;

/**
 * Whether a list report is refused for its length, decided on the count of records alone: a list
 * has one row per record, and describing tens of thousands of rows first would freeze the page
 * only to refuse them.
 */
export const tooLongList = (request: DocumentRequest) =>
  request.kind === 'liste' && request.records.length > MAX_REPORT_ROWS;

export async function exportRequest(
  request: DocumentRequest,
  onProgress?: (fraction: number) => void,
  openAfter = false,
): Promise<string> {
  if (tooLongList(request)) return TOO_MANY_ROWS_MESSAGE;
  try {
    const description = describeRequest(request);
    if (tooManyRows(description)) return TOO_MANY_ROWS_MESSAGE;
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
  if (tooLongList(request)) return TOO_MANY_ROWS_MESSAGE;
  try {
    const description = describeRequest(request);
    if (tooManyRows(description)) return TOO_MANY_ROWS_MESSAGE;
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
