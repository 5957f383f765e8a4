import { describe, expect, it } from 'vitest';
import { CashLedger, dayBefore, shiftDay } from './cash-takings';

const entry = (id: string, day: string, method: string, entree: number, sortie = 0) => ({
  id,
  date_operation: day,
  mode_paiement: method,
  montant_entree: entree,
  montant_sortie: sortie,
});

const figures = (ledger: CashLedger, day: string) => {
  const taken = ledger.day(day);
  const byMethod = Object.fromEntries(
    taken.methods.filter((m) => m.entrees || m.sorties).map((m) => [m.method, m.net]),
  );
  return { byMethod, total: taken.total, count: taken.count };
};

describe('the day takings', () => {
  const book = [
    entry('a', '14/12/2026', 'Espèces', 1000),
    entry('b', '14/12/2026', 'Espèces', 4000),
    entry('c', '14/12/2026', 'MTN Mobile Money', 1500),
    entry('d', '14/12/2026', 'Espèces', 0, 2500),
    entry('e', '13/12/2026', 'Wave', 7000),
    entry('f', '14/12/2026', 'Chèque', 3000),
  ];

  it('sums entries and outflows per method, the register methods first, for the day asked', () => {
    const ledger = new CashLedger(book);
    const day = ledger.day('14/12/2026');
    expect(day.methods.map((m) => m.method)).toEqual([
      'Espèces',
      'MTN Mobile Money',
      'Airtel Money',
      'Orange Money',
      'Wave',
      'Virement bancaire',
      'Chèque',
    ]);
    expect(figures(ledger, '14/12/2026')).toEqual({
      byMethod: { Espèces: 2500, 'MTN Mobile Money': 1500, Chèque: 3000 },
      total: { method: 'Total', entrees: 9500, sorties: 2500, net: 7000 },
      count: 5,
    });
    expect(figures(ledger, '13/12/2026').byMethod).toEqual({ Wave: 7000 });
    expect(figures(ledger, '12/12/2026').total.net).toBe(0);
  });

  it.each([
    [
      'a new receipt',
      { changed: [entry('g', '14/12/2026', 'Wave', 500)], removed: [] },
      { Espèces: 2500, 'MTN Mobile Money': 1500, Chèque: 3000, Wave: 500 },
      7500,
    ],
    [
      'an amount corrected',
      { changed: [entry('a', '14/12/2026', 'Espèces', 1200)], removed: [] },
      { Espèces: 2700, 'MTN Mobile Money': 1500, Chèque: 3000 },
      7200,
    ],
    [
      'a method corrected',
      { changed: [entry('c', '14/12/2026', 'Airtel Money', 1500)], removed: [] },
      { Espèces: 2500, 'Airtel Money': 1500, Chèque: 3000 },
      7000,
    ],
    [
      'an entry moved to another day',
      { changed: [entry('b', '13/12/2026', 'Espèces', 4000)], removed: [] },
      { Espèces: -1500, 'MTN Mobile Money': 1500, Chèque: 3000 },
      3000,
    ],
    [
      'entries deleted',
      { changed: [], removed: ['d', 'f', 'unknown'] },
      { Espèces: 5000, 'MTN Mobile Money': 1500 },
      6500,
    ],
  ])('follows %s without reading the book again', (_, change, byMethod, net) => {
    const ledger = new CashLedger(book);
    ledger.apply(change);
    const after = figures(ledger, '14/12/2026');
    expect(after.byMethod).toEqual(byMethod);
    expect(after.total.net).toBe(net);
    // The same as a ledger built from the book as it now is.
    const rebuilt = new Map(book.map((r) => [r.id, r]));
    for (const id of change.removed) rebuilt.delete(id);
    for (const r of change.changed) rebuilt.set(r.id, r);
    expect(after).toEqual(figures(new CashLedger([...rebuilt.values()]), '14/12/2026'));
  });

  it.each([
    ['14/12/2026', '13/12/2026'],
    ['01/01/2027', '31/12/2026'],
    ['01/03/2028', '29/02/2028'],
    ['01/03/2027', '28/02/2027'],
    ['31/02/2026', ''],
    ['14-12-2026', ''],
  ])('the day before %s is %s', (day, before) => {
    expect(dayBefore(day)).toBe(before);
  });

  it('moves forward across a month and a year', () => {
    expect(shiftDay('31/12/2026', 1)).toBe('01/01/2027');
    expect(shiftDay('28/02/2028', 1)).toBe('29/02/2028');
  });
});
