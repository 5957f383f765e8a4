import { describe, expect, it } from 'vitest';
import {
  closeFigures,
  closeJournalDetails,
  closeRecord,
  expectedCounts,
  previousShift,
  readClose,
  shiftAt,
} from './shift-close';

// Local times: the shifts follow the clock of the car park.
const at = (d: number, h: number, m: number, month = 12) => new Date(2026, month - 1, d, h, m);
const entry = (id: string, created: Date, method: string, entree: number, sortie = 0) => ({
  id,
  cree_le: created.toISOString(),
  mode_paiement: method,
  montant_entree: entree,
  montant_sortie: sortie,
});

describe('the shift of a moment', () => {
  it.each([
    [at(14, 6, 30), 'jour', '14/12/2026', 'cloture-caisse-2026-12-14-jour'],
    [at(14, 18, 29), 'jour', '14/12/2026', 'cloture-caisse-2026-12-14-jour'],
    [at(14, 18, 30), 'nuit', '14/12/2026', 'cloture-caisse-2026-12-14-nuit'],
    [at(14, 23, 59), 'nuit', '14/12/2026', 'cloture-caisse-2026-12-14-nuit'],
    [at(15, 0, 0), 'nuit', '14/12/2026', 'cloture-caisse-2026-12-14-nuit'],
    [at(15, 6, 29), 'nuit', '14/12/2026', 'cloture-caisse-2026-12-14-nuit'],
    [at(1, 2, 0, 1), 'nuit', '31/12/2025', 'cloture-caisse-2025-12-31-nuit'],
  ])('%s is in the %s shift begun %s', (moment, kind, day, id) => {
    const shift = shiftAt(moment);
    expect(shift.kind).toBe(kind);
    expect(shift.label).toContain(day);
    expect(shift.closeId).toBe(id);
  });

  it('knows the shift before', () => {
    expect(previousShift(shiftAt(at(15, 7, 0))).closeId).toBe('cloture-caisse-2026-12-14-nuit');
    expect(previousShift(shiftAt(at(15, 2, 0))).closeId).toBe('cloture-caisse-2026-12-14-jour');
    expect(previousShift(shiftAt(at(14, 19, 0))).closeId).toBe('cloture-caisse-2026-12-14-jour');
  });
});

describe('expected cash across midnight', () => {
  const book = [
    entry('before', at(14, 18, 29), 'Espèces', 9000),
    entry('evening', at(14, 18, 30), 'Espèces', 2000),
    entry('late', at(14, 23, 50), 'Espèces', 3000),
    entry('outflow', at(15, 0, 10), 'Espèces', 0, 1500),
    entry('mobile', at(15, 1, 0), 'MTN Mobile Money', 4000),
    entry('dawn', at(15, 6, 29), 'Espèces', 500),
    entry('after', at(15, 6, 30), 'Espèces', 7000),
    {
      ...entry('cloture-caisse-2026-12-14-jour', at(14, 18, 40), 'Espèces', 0),
      montant_entree: 0,
    },
  ];
  const night = shiftAt(at(15, 3, 0));

  it.each([
    // opening float → cash expected (2000 + 3000 − 1500 + 500 = 4000 in the night)
    [0, 4000],
    [10000, 14000],
  ])('with a float of %d the night expects %d in cash', (float, cash) => {
    expect(expectedCounts(book, night, float)).toEqual([
      { method: 'Espèces', receipts: 5500, outflows: 1500, expected: cash },
      { method: 'MTN Mobile Money', receipts: 4000, outflows: 0, expected: 4000 },
    ]);
  });

  it.each([
    ['the day before', shiftAt(at(14, 12, 0)), 9000],
    ['the next day', shiftAt(at(15, 12, 0)), 7000],
  ])('%s counts its own entries only', (_, shift, cash) => {
    expect(expectedCounts(book, shift, 0)).toEqual([
      { method: 'Espèces', receipts: cash, outflows: 0, expected: cash },
    ]);
  });

  it('lists cash even when nothing moved', () => {
    expect(expectedCounts([], night, 2500)).toEqual([
      { method: 'Espèces', receipts: 0, outflows: 0, expected: 2500 },
    ]);
  });
});

describe('a close', () => {
  const night = shiftAt(at(15, 3, 0));
  const expected = [
    { method: 'Espèces', receipts: 5500, outflows: 1500, expected: 14000 },
    { method: 'MTN Mobile Money', receipts: 4000, outflows: 0, expected: 4000 },
  ];

  it('takes what was counted, expected where nothing was typed, and shows the difference', () => {
    const figures = closeFigures(night, 'Gardien Moukala', 10000, expected, { Espèces: 13000 });
    expect(figures.methods).toEqual([
      { method: 'Espèces', expected: 14000, counted: 13000, difference: -1000 },
      { method: 'MTN Mobile Money', expected: 4000, counted: 4000, difference: 0 },
    ]);
    expect(figures.difference).toBe(-1000);
  });

  it('is a cash-book entry of no amount under the shift id, read back the same', () => {
    const figures = closeFigures(night, 'Gardien Moukala', 10000, expected, { Espèces: 13000 });
    const record = closeRecord(figures, night, at(15, 6, 35), 'op-close');
    expect(record).toMatchObject({
      id: 'cloture-caisse-2026-12-14-nuit',
      op_uuid: 'op-close',
      date_operation: '15/12/2026',
      montant_entree: 0,
      montant_sortie: 0,
      mode_paiement: 'Espèces',
      statut: 'À pointer',
    });
    expect(String(record['libelle_operation'])).toBe(
      'Clôture de caisse — relève Nuit du 14/12/2026 (18h30–06h30)',
    );
    expect(closeJournalDetails(figures)).toBe(
      'releve=Relève Nuit du 14/12/2026 (18h30–06h30); fond=10000; ' +
        'Espèces: attendu=14000, compte=13000, ecart=-1000; ' +
        'MTN Mobile Money: attendu=4000, compte=4000, ecart=0; ecart_total=-1000',
    );
    const back = readClose({ ...record, cree_le: '2026-12-15T05:35:00.000Z' });
    expect(back).toEqual({ ...figures, closedAt: '2026-12-15T05:35:00.000Z' });
    const even = closeRecord(
      closeFigures(night, 'G', 0, expected, { Espèces: 14000 }),
      night,
      at(15, 6, 35),
      'op',
    );
    expect(even['statut']).toBe('Validé');
    expect(readClose({ id: 'autre', observations: String(record['observations']) })).toBeNull();
  });
});
