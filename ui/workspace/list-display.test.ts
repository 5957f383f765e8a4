import { describe, expect, it } from 'vitest';
import { listContextOf, mod } from '../test-support/module-samples';
import {
  nextSort,
  normaliseSearch,
  phoneListColumns,
  recordSearchText,
  searchWords,
  toggleAll,
} from './list-display';

describe('search text', () => {
  it.each([
    ['  Nuitée PROLONGÉE ', 'nuitee prolongee'],
    ['Ça', 'ca'],
    ['', ''],
  ])('normalises %j', (text, normalised) => {
    expect(normaliseSearch(text)).toBe(normalised);
  });
});

describe('search words', () => {
  it.each([
    ['bz 4410 cg', ['4410', 'bz', 'cg']],
    ['bz-4410-cg', ['bz4410cg']],
    ['bz4410cg', ['bz4410cg']],
    ['14/12/2026 especes', ['14122026', 'especes']],
    ['ngoma  ngoma eboue', ['ngoma', 'eboue']],
    ["l'epi d'or", ['lepi', 'dor']],
    ['— - /', []],
    ['', []],
  ])('%j gives %j', (needle, words) => {
    expect(searchWords(needle)).toEqual(words);
  });

  it('keeps each value apart and its letters and digits only', () => {
    expect(
      recordSearchText({
        immatriculation: 'BZ-4410-CG',
        zone_place: 'Zone C — Passage',
        observations: 'Ligne une\nligne deux',
        quantite: 2,
        vide: '',
        absent: undefined,
        est_exemple: false,
      }),
    ).toBe('bz4410cg zonecpassage ligneunelignedeux 2   false');
  });
});

describe('sort column', () => {
  it.each([
    [{ triColonne: 'x', triSens: 'asc' }, 'x', { triColonne: 'x', triSens: 'desc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'x', { triColonne: 'x', triSens: 'asc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'y', { triColonne: 'y', triSens: 'asc' }],
  ] as const)('title click from %j on %s', (from, column, to) => {
    expect(nextSort({ ...listContextOf('module1'), ...from }, column)).toEqual(to);
  });
});

describe('selection', () => {
  it.each([
    [[], ['a', 'b'], ['a', 'b']],
    [['a'], ['a', 'b'], ['a', 'b']],
    [['a', 'b'], ['a', 'b'], []],
    [['z'], ['a'], ['a']],
  ])('select all from %j over %j', (selected, shown, result) => {
    expect([...toggleAll(new Set(selected), shown)]).toEqual(result);
  });
});

describe('phone list columns', () => {
  it.each([
    ['module1', 'immatriculation Véhicule, date_entree Date, reste_a_payer Reste à payer'],
    ['module2', 'nom_abonne Abonné, date_echeance Échéance, reste_a_payer Reste dû'],
    ['module3', 'code_zone Code, designation Formule, prix_unitaire Tarif'],
    ['module4', 'date_vacation Date, tranche_horaire Poste, gardien_chef Gardien'],
    ['module5', 'date_operation Date, libelle_operation Motif, montant_entree Entrée caisse'],
  ])('%s shows what is looked for there', (moduleId, expected) => {
    const columns = phoneListColumns(mod(moduleId));
    expect(columns.map((c) => `${c.cle} ${c.libelleCourt}`).join(', ')).toBe(expected);
    // Amounts are money, right-aligned, and add up in the totals row.
    const last = columns[columns.length - 1]!;
    expect([last.estMontant, last.align]).toEqual(
      moduleId === 'module4' ? [false, 'left'] : [true, 'right'],
    );
  });

  it('a register without its own choice keeps the general rule', () => {
    const other = { ...mod('module1'), id: 'autre' };
    expect(phoneListColumns(other).map((c) => c.cle)).toEqual([
      'numero_ticket',
      'date_entree',
      'montant_total',
    ]);
  });
});
