import { describe, expect, it } from 'vitest';
import { findModuleById, type ModuleDefinition } from '../core/catalogue';
import { defaultStructure } from '../core/organisation';
import {
  blankFormDescription,
  blankFormFileName,
  blankFormOrientation,
  buildDescription,
  documentFileName,
  listColumns,
  pagedDescription,
  shareFileName,
  wholeDescription,
} from './description';
import { defaultLayout, withCell, withColumn, withDensity, type Orientation } from './preferences';

const m1 = findModuleById('module1')!;
const m3 = findModuleById('module3')!;
const structure = defaultStructure();
const now = new Date(2026, 2, 5, 10, 0);

const ticket = (id: string, total: unknown, extra: Record<string, unknown> = {}) => ({
  id,
  numero_ticket: `ENT-${id}`,
  date_entree: '05/03/2026',
  immatriculation: 'AB-123',
  montant_total: total,
  ...extra,
});

function build(
  module: ModuleDefinition,
  records: Record<string, unknown>[],
  orientation: Orientation,
  kind: 'fiche' | 'liste',
  layout = defaultLayout(),
) {
  return buildDescription({
    module,
    records,
    titre: 'T',
    orientation,
    kind,
    structure,
    layout,
    now,
  });
}

describe('list report', () => {
  it.each([
    [
      'portrait',
      6,
      [
        'numero_ticket',
        'date_entree',
        'immatriculation',
        'type_vehicule',
        'zone_place',
        'montant_total',
      ],
    ],
    [
      'landscape',
      13,
      [
        'numero_ticket',
        'date_entree',
        'immatriculation',
        'type_vehicule',
        'zone_place',
        'montant_total',
        'conducteur',
        'quantite',
        'prix_unitaire',
        // What makes the report an account: paid, remaining, how, state.
        'montant_verse',
        'reste_a_payer',
        'mode_paiement',
        'statut',
      ],
    ],
  ] as const)('%s columns', (orientation, count, keys) => {
    expect(listColumns(m1, orientation)).toEqual(keys);
    const d = build(m1, [ticket('a', 1), ticket('b', 2)], orientation, 'liste');
    expect(d.entetes).toHaveLength(count);
    expect(d.entetes[0]).toBe('N° ticket');
  });

  it('one record: a reference line, no totals row', () => {
    const d = build(m1, [ticket('abcdefghij', 1500)], 'portrait', 'liste');
    expect(d.reference).toBe('ENT-abcdefghij');
    expect(d.ligneTotaux).toBeUndefined();
    expect(d.lignes[0]![5]).toBe('1\u00a0500 FCFA');
  });

  it('two records with an amount column: TOTAL (2) and the money sum, non-numbers as 0', () => {
    const d = build(m1, [ticket('a', 1500), ticket('b', 'abc')], 'portrait', 'liste');
    expect(d.reference).toBeUndefined();
    expect(d.ligneTotaux).toEqual(['TOTAL (2)', '', '', '', '', '1\u00a0500 FCFA']);
    expect(d.lignes[1]).toEqual(['ENT-b', '05/03/2026', 'AB-123', '', '', '0 FCFA']);
    expect(d.signable).toBe(true);
  });

  it('the first column reads TOTAL even when it is an amount column', () => {
    const d = build(
      { ...m1, colonnes: ['montant_verse', 'immatriculation'] },
      [
        { id: '1', montant_verse: 10 },
        { id: '2', montant_verse: 5 },
      ],
      'portrait',
      'liste',
    );
    expect(d.ligneTotaux).toEqual(['TOTAL (2)', '']);
  });

  it('adds up amounts, never a rate or unit price', () => {
    const records = [
      { ...ticket('a', 1000), prix_unitaire: 500, montant_verse: 1000, reste_a_payer: 0 },
      { ...ticket('b', 3000), prix_unitaire: 1500, montant_verse: 1000, reste_a_payer: 2000 },
    ];
    const d = build(m1, records, 'landscape', 'liste');
    const total = (heading: string) => d.ligneTotaux?.[d.entetes.indexOf(heading)];
    expect(total('Total ticket')).toBe('4\u00a0000 FCFA');
    expect(total('Montant encaissé')).toBe('2\u00a0000 FCFA');
    expect(total('Reste à payer')).toBe('2\u00a0000 FCFA');
    expect(total('Tarif unitaire')).toBe('');
    // Tariffs are rates: their grid has no totals row at all.
    const tariffs = build(
      m3,
      [
        { id: '1', cout_revient: 100, prix_unitaire: 500, marge_unitaire: 400 },
        { id: '2', cout_revient: 100, prix_unitaire: 700, marge_unitaire: 600 },
      ],
      'landscape',
      'liste',
    );
    expect(tariffs.ligneTotaux).toBeUndefined();
  });

  it('shows a margin as money, aligned as an amount', () => {
    const d = build(
      m3,
      [{ id: '1', designation: 'Zone C', marge_unitaire: 14500 }],
      'landscape',
      'liste',
    );
    const column = d.entetes.indexOf('Marge nette');
    expect(d.lignes[0]![column]).toBe('14\u00a0500 FCFA');
    expect(d.alignementsCellules?.[0]?.[column]?.h).toBe('right');
    expect(d.alignementsEntetes?.[column]?.h).toBe('right');
  });

  it('no amount column: no totals row', () => {
    const d = build(
      { ...m1, colonnes: ['numero_ticket', 'immatriculation'] },
      [ticket('a', 1), ticket('b', 2)],
      'portrait',
      'liste',
    );
    expect(d.ligneTotaux).toBeUndefined();
  });

  it('alignments come from the table layout', () => {
    let layout = withColumn(defaultLayout(), 'immatriculation', { h: 'right', v: 'bottom' });
    layout = withCell(layout, 'b', 'immatriculation', { h: 'left' });
    layout = withCell(layout, '__header__', 'numero_ticket', { pad: 'compact' });
    layout = withDensity(layout, 'confort');
    const d = build(m1, [ticket('a', 1), ticket('b', 2)], 'portrait', 'liste', layout);
    expect(d.densiteTableau).toBe('confort');
    expect(d.alignements).toEqual(['center', 'center', 'right', 'left', 'left', 'right']);
    expect(d.alignementsEntetes![0]).toEqual({ h: 'center', v: 'middle', pad: 'compact' });
    expect(d.alignementsCellules![0]![2]).toEqual({ h: 'right', v: 'bottom', pad: 'confort' });
    expect(d.alignementsCellules![1]![2]).toEqual({ h: 'left', v: 'bottom', pad: 'confort' });
  });

  it.each([
    ['no value: first 8 characters of the id', { id: '0123456789abcdef' }, '01234567'],
    ['empty text: no reference line', { id: '0123456789abcdef', numero_ticket: '' }, ''],
  ])('reference, %s', (_label, record, reference) => {
    expect(build(m1, [record], 'portrait', 'fiche').reference).toBe(reference);
  });
});

describe('record sheet', () => {
  const record = {
    id: 'r1',
    numero_ticket: 'ENT-1',
    conducteur: '  Mme Okemba  ',
    montant_verse: undefined,
    observations: '',
  };

  it('portrait: one row per field, all fields, money and dashes', () => {
    const d = build(m1, [record], 'portrait', 'fiche');
    expect(d.entetes).toEqual(['Rubrique', 'Information enregistrée']);
    expect(d.largeursColonnes).toEqual(['34%', '66%']);
    expect(d.lignes).toHaveLength(m1.champs.length);
    expect(d.lignes[0]).toEqual(['N° ticket', 'ENT-1']);
    expect(d.lignes[4]).toEqual(['Conducteur / Propriétaire', 'Mme Okemba']);
    expect(d.lignes[9]).toEqual(['Montant encaissé', '0 FCFA']);
    expect(d.lignes[13]).toEqual([m1.champs[13]!.libelle, '—']);
    expect(d.reference).toBe('ENT-1');
    expect(d.alignements).toEqual(['left', 'left']);
    expect(d.densiteTableau).toBeUndefined();
    expect(d.signable).toBe(true);
  });

  it('landscape with 15 fields: 8 rows, the eighth right pair empty', () => {
    const module = {
      ...m1,
      champs: [...m1.champs, { cle: 'extra', libelle: 'Extra', type: 'texte' as const }],
    };
    const d = build(module, [record], 'landscape', 'fiche');
    expect(d.entetes).toEqual(['Rubrique', 'Information', 'Rubrique', 'Information']);
    expect(d.largeursColonnes).toEqual(['19%', '31%', '19%', '31%']);
    expect(d.lignes).toHaveLength(8);
    expect(d.lignes[0]).toEqual(['N° ticket', 'ENT-1', 'Total ticket', '0 FCFA']);
    expect(d.lignes[7]).toEqual(['Tarif unitaire', '0 FCFA', '', '']);
  });

  it('kind fiche with several records is a list report', () => {
    const d = build(m1, [ticket('a', 1), ticket('b', 2)], 'portrait', 'fiche');
    expect(d.entetes[0]).toBe('N° ticket');
    expect(d.ligneTotaux?.[0]).toBe('TOTAL (2)');
  });
});

describe('blank form', () => {
  it.each([
    ['portrait', 12, 5 + 3],
    ['landscape', 10, 8 + 3],
  ] as const)('%s', (orientation, rows, columns) => {
    const d = blankFormDescription({ module: m1, structure, orientation, now });
    expect(d.titre).toBe('Fiche de saisie vierge — ' + m1.nom);
    expect(d.entetes).toHaveLength(columns);
    expect(d.entetes[0]).toBe('Repère');
    expect(d.entetes.slice(-2)).toEqual(['Reporté', 'Réf. app']);
    expect(d.lignes).toHaveLength(rows);
    expect(d.lignes[rows - 1]).toEqual([String(rows), ...Array(columns - 3).fill(''), '[ ]', '']);
    expect(d.signable).toBe(false);
    expect(d.reference).toBeUndefined();
    expect(d.dateDocument).toBe('05/03/2026');
  });

  it('three non-calculated fields give six columns in portrait', () => {
    const module = {
      ...m3,
      champs: m3.champs.filter((f) =>
        ['code_zone', 'designation', 'marge_unitaire', 'statut'].includes(f.cle),
      ),
    };
    const d = blankFormDescription({ module, structure, orientation: 'portrait', now });
    const label = (key: string) => module.champs.find((f) => f.cle === key)!.libelle;
    expect(d.entetes).toEqual([
      'Repère',
      label('code_zone'),
      label('designation'),
      label('statut'),
      'Reporté',
      'Réf. app',
    ]);
    expect(d.lignes).toHaveLength(12);
  });

  it.each([
    ['landscape', false, 'portrait', 'landscape'],
    ['landscape', true, 'portrait', 'portrait'],
  ] as const)('stored %s, list changed %s (%s) → %s', (stored, changed, list, result) => {
    expect(blankFormOrientation(stored, changed, list)).toBe(result);
  });
});

describe('file names', () => {
  it.each([
    [documentFileName('module1', 'portrait', 1767225600000), 'module1-portrait-1767225600000.pdf'],
    [blankFormFileName('module1', 'landscape'), 'fiche-vierge-module1-landscape.pdf'],
    [shareFileName('module4', 'landscape'), 'module4-landscape.pdf'],
  ])('%s', (name, expected) => {
    expect(name).toBe(expected);
  });

  it('uses thirteen digits of the current time', () => {
    expect(documentFileName('module2', 'landscape')).toMatch(/^module2-landscape-\d{13}\.pdf$/);
  });
});

describe('a description paged for the A4 preview', () => {
  it.each([
    ['liste', 'landscape', 23],
    ['liste', 'portrait', 2],
    ['fiche', 'landscape', 1],
    ['fiche', 'portrait', 1],
  ] as const)('%s %s of %i: its pages joined make the whole description', (kind, o, n) => {
    const records = Array.from({ length: n }, (_, i) =>
      ticket(`t${i}`, 1000 * (i + 1), { conducteur: `C${i}` }),
    );
    const layout = withCell(defaultLayout(), 't1', 'montant_total', { h: 'left' });
    const options = {
      module: m1,
      records,
      titre: 'T',
      orientation: o,
      kind,
      structure,
      layout,
      now,
    };
    const whole = buildDescription(options);
    const paged = pagedDescription(options);
    expect(paged.rowCount).toBe(whole.lignes.length);
    expect(paged.head.lignes).toEqual([]);
    expect(paged.head.ligneTotaux).toEqual(whole.ligneTotaux);
    const lignes: string[][] = [];
    const cells: unknown[] = [];
    for (let start = 0; start < paged.rowCount; start += 10) {
      const page = paged.rows(start, start + 10);
      lignes.push(...page.lignes);
      cells.push(...(page.alignementsCellules ?? []));
    }
    expect(lignes).toEqual(whole.lignes);
    expect(cells).toEqual(whole.alignementsCellules ?? []);
    expect(wholeDescription(paged, paged.rows(0, paged.rowCount))).toEqual(whole);
  });

  it('describes no row before one is asked for', () => {
    let read = 0;
    const records = Array.from({ length: 20_000 }, (_, i) => {
      const record = ticket(`t${i}`, 1000);
      return new Proxy(record, {
        get(target, key) {
          if (key === 'conducteur') read += 1;
          return Reflect.get(target, key);
        },
      });
    });
    const paged = pagedDescription({
      module: m1,
      records,
      titre: 'T',
      orientation: 'landscape',
      kind: 'liste',
      structure,
      layout: defaultLayout(),
      now,
    });
    // The totals read the amounts of every record; the texts of a page only its own rows.
    expect(read).toBe(0);
    expect(paged.rows(10, 20).lignes).toHaveLength(10);
    expect(read).toBe(10);
  });
});
