import { describe, expect, it } from 'vitest';
import { findModuleById, type RecordValues } from '../core/catalogue';
import { defaultStructure } from '../core/organisation';
import {
  describeRequest,
  exportRequest,
  printRequest,
  type DocumentRequest,
} from './document-actions';
import { buildDescription } from './description';
import { MAX_REPORT_ROWS } from './pdf';
import { defaultLayout } from './preferences';

/** Records that fail as soon as a field is read: only a decision on their count alone passes. */
function unreadable(count: number): RecordValues[] {
  const record = new Proxy({} as RecordValues, {
    get() {
      throw new Error('champ lu');
    },
  });
  return Array.from({ length: count }, () => record);
}

const request = (count: number, moduleId = 'module1', fromPreview = false): DocumentRequest => ({
  module: findModuleById(moduleId)!,
  organisation: defaultStructure(),
  records: unreadable(count),
  kind: 'liste',
  orientation: 'landscape',
  titre: 'État',
  fromPreview,
});

describe('list reports too long for A4', () => {
  it.each([
    ['export', (r: DocumentRequest) => exportRequest(r)],
    ['print', (r: DocumentRequest) => printRequest(r)],
  ])('%s: refused on the count of records, before any of them is read', async (_name, act) => {
    expect(await act(request(MAX_REPORT_ROWS + 1))).toMatch(
      /^Liste trop longue pour un document A4 : 2\u202f501 lignes pour 2\u202f500 au plus\./,
    );
    expect(await act(request(20_000))).toMatch(/ : 20\u202f000 lignes pour /);
    // At the limit the records are read (and here they fail to be).
    expect(await act(request(MAX_REPORT_ROWS))).toMatch(/^Erreur (export PDF|impression) : /);
  });
});

describe('the refusal says how to narrow the list', () => {
  it.each([
    // From the preview of a register with a date field: its period fields, named.
    [
      'module1',
      true,
      /Raccourcissez la période : champs « Du » et « Au » \(Date entrée\) en haut de l'aperçu/,
    ],
    ['module4', true, /champs « Du » et « Au » \(Date vacation\)/],
    // From the selection bar: the preview's period, or a shorter selection.
    [
      'module1',
      false,
      /Ouvrez « Aperçu » et choisissez une période avec ses champs « Du » et « Au » \(Date entrée\), ou sélectionnez moins de lignes\.$/,
    ],
    // The tariff grid has no date: a filter or a search.
    ['module3', true, /au plus\. Filtrez ou recherchez d'abord\.$/],
  ])('%s (from the preview: %s)', async (moduleId, fromPreview, expected) => {
    expect(await exportRequest(request(MAX_REPORT_ROWS + 1, moduleId, fromPreview))).toMatch(
      expected,
    );
  });
});

describe('a whole description described in slices', () => {
  it.each([
    ['liste', 'landscape', 0],
    ['liste', 'portrait', 1],
    ['liste', 'landscape', 257],
    ['fiche', 'landscape', 1],
    ['fiche', 'portrait', 1],
  ] as const)('%s %s of %i records equals the one built at once', async (kind, orientation, n) => {
    const module = findModuleById('module1')!;
    const records = Array.from({ length: n }, (_, i) => ({
      id: `r${i}`,
      numero_ticket: `ENT-${i}`,
      date_entree: '01/12/2026',
      conducteur: `Conducteur ${i}`,
      quantite: 1 + (i % 3),
      prix_unitaire: 500,
      montant_total: 500 * (1 + (i % 3)),
    }));
    const now = new Date(2026, 11, 15);
    const sliced = await describeRequest({
      module,
      organisation: defaultStructure(),
      records,
      kind,
      orientation,
      titre: 'État',
    });
    const atOnce = buildDescription({
      module,
      records,
      titre: 'État',
      orientation,
      kind,
      structure: sliced.structure,
      layout: defaultLayout(),
      now,
    });
    expect({ ...sliced, dateDocument: '' }).toEqual({ ...atOnce, dateDocument: '' });
    expect(sliced.lignes).toHaveLength(kind === 'fiche' ? atOnce.lignes.length : n);
  });
});
