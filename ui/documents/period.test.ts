import { describe, expect, it } from 'vitest';
import { findModuleById } from '../core/catalogue';
import {
  checkPeriod,
  dayNumber,
  defaultPeriod,
  periodField,
  recordDays,
  recordsInPeriod,
  titleWithPeriod,
} from './period';

describe('the register date field of a period', () => {
  it.each([
    ['module1', 'date_entree'],
    ['module2', 'date_debut'],
    ['module3', undefined],
    ['module4', 'date_vacation'],
    ['module5', 'date_operation'],
  ])('%s → %s', (id, key) => {
    expect(periodField(findModuleById(id)!)?.cle).toBe(key);
  });
});

describe('a stored date as a day', () => {
  it.each([
    ['29/11/2026', 20261129],
    ['2026-11-29', 20261129],
    ['2026-11-29T10:00:00.000Z', 20261129],
    [' 01/02/2024 ', 20240201],
    ['29/02/2024', 20240229],
    ['29/02/2026', null],
    ['31/04/2026', null],
    ['1/2/2026', null],
    ['', null],
    [undefined, null],
    [20261129, null],
  ])('%s → %s', (value, day) => {
    expect(dayNumber(value)).toBe(day);
  });
});

describe('a typed period', () => {
  it.each([
    [
      { du: '01/12/2026', au: '31/12/2026' },
      { ok: true, from: 20261201, to: 20261231 },
    ],
    [
      { du: '15/12/2026', au: '15/12/2026' },
      { ok: true, from: 20261215, to: 20261215 },
    ],
    [
      { du: '', au: '' },
      { ok: true, from: null, to: null },
    ],
    [
      { du: '01/12/2026', au: ' ' },
      { ok: true, from: 20261201, to: null },
    ],
    [
      { du: '02/12/2026', au: '01/12/2026' },
      { ok: false, message: 'La date « Du » est après la date « Au ».' },
    ],
    [
      { du: '01/13/2026', au: '' },
      { ok: false, message: '« Du » : Le mois doit être compris entre 01 et 12.' },
    ],
    [
      { du: '', au: '31/11/2026' },
      { ok: false, message: "« Au » : La date 31/11/2026 n'existe pas dans le calendrier." },
    ],
    [
      { du: '01/1', au: '' },
      { ok: false, message: '« Du » : Format attendu : JJ/MM/AAAA (ex. 20/11/2026).' },
    ],
  ])('%j', (period, expected) => {
    expect(checkPeriod(period)).toEqual(expected);
  });
});

describe('the records of a period', () => {
  const records = ['a', 'b', 'c', 'd', 'e'];
  const days = [20261130, 20261201, null, 20261215, 20261231];
  it.each([
    [20261201, 20261231, ['b', 'd', 'e']],
    [20261201, 20261201, ['b']],
    [null, 20261201, ['a', 'b']],
    [20261215, null, ['d', 'e']],
    // Open on both sides: the whole list, undated records included.
    [null, null, ['a', 'b', 'c', 'd', 'e']],
    [20270101, null, []],
  ])('from %s to %s', (from, to, kept) => {
    expect(recordsInPeriod(records, days, from, to)).toEqual(kept);
  });

  it('reads each record on its register date field', () => {
    const module = findModuleById('module2')!;
    expect(
      recordDays(module, [
        { date_debut: '01/11/2026', date_echeance: '01/12/2026' },
        { date_echeance: '01/12/2026' },
      ]),
    ).toEqual([20261101, null]);
  });
});

describe('the period a report opens with', () => {
  const year = Array.from({ length: 20_000 }, (_, i) => {
    const d = new Date(Date.UTC(2026, 0, 1) + Math.floor((i * 365) / 20_000) * 86_400_000);
    return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate();
  });
  it.each([
    [
      'a list within the limit: its first to its last day',
      [20261203, 20261128, 20261201],
      { du: '28/11/2026', au: '03/12/2026' },
    ],
    ['a list with an undated record: both sides open', [20261203, null], { du: '', au: '' }],
    ['no dated record', [null, null], { du: '', au: '' }],
    [
      'a year of 20 000 records: the month of the last day',
      year,
      { du: '01/12/2026', au: '31/12/2026' },
    ],
    [
      'over the limit, ending in February of a leap year',
      [...year.slice(0, 2600).map(() => 20240210)],
      { du: '01/02/2024', au: '29/02/2024' },
    ],
  ])('%s', (_name, days, expected) => {
    expect(defaultPeriod(days, 2500)).toEqual(expected);
  });
});

describe('the title of a report over a period', () => {
  it.each([
    [20261201, 20261231, 'État — Tickets — du 01/12/2026 au 31/12/2026'],
    [20261215, 20261215, 'État — Tickets — 15/12/2026'],
    [20261201, null, 'État — Tickets — depuis le 01/12/2026'],
    [null, 20261231, "État — Tickets — jusqu'au 31/12/2026"],
    [null, null, 'État — Tickets'],
  ])('%s to %s', (from, to, title) => {
    expect(titleWithPeriod('État — Tickets', from, to)).toBe(title);
  });
});
