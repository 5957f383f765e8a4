import { describe, expect, it } from 'vitest';
import { findModuleById, type RecordValues } from '../core/catalogue';
import { defaultStructure } from '../core/organisation';
import { exportRequest, printRequest, type DocumentRequest } from './document-actions';
import { MAX_REPORT_ROWS, TOO_MANY_ROWS_MESSAGE } from './pdf';

/** Records that fail as soon as a field is read: only a decision on their count alone passes. */
function unreadable(count: number): RecordValues[] {
  const record = new Proxy({} as RecordValues, {
    get() {
      throw new Error('champ lu');
    },
  });
  return Array.from({ length: count }, () => record);
}

const request = (count: number): DocumentRequest => ({
  module: findModuleById('module1')!,
  organisation: defaultStructure(),
  records: unreadable(count),
  kind: 'liste',
  orientation: 'landscape',
  titre: 'État',
});

describe('list reports too long for A4', () => {
  it.each([
    ['export', (r: DocumentRequest) => exportRequest(r)],
    ['print', (r: DocumentRequest) => printRequest(r)],
  ])('%s: refused on the count of records, before any of them is read', async (_name, act) => {
    expect(await act(request(MAX_REPORT_ROWS + 1))).toBe(TOO_MANY_ROWS_MESSAGE);
    expect(await act(request(20_000))).toBe(TOO_MANY_ROWS_MESSAGE);
    // At the limit the records are read (and here they fail to be).
    expect(await act(request(MAX_REPORT_ROWS))).toMatch(/^Erreur (export PDF|impression) : /);
  });
});
