import { describe, expect, it } from 'vitest';
import { frenchDate } from '../catalogue';
import {
  calendarCells,
  checkDateOnBlur,
  checkDateProgressive,
  checkDateStrict,
  datePartRange,
  isoToFrench,
  maskDate,
  remaskDate,
  typeIntoDate,
} from './dates';

describe('dates', () => {
  it.each([
    ['20/11/2026', null, '2026-11-20'],
    [' 29/02/2028 ', null, '2028-02-29'],
    ['31/04/2026', "La date 31/04/2026 n'existe pas dans le calendrier.", ''],
    ['29/02/2027', "La date 29/02/2027 n'existe pas dans le calendrier.", ''],
    ['00/01/2026', "La date 00/01/2026 n'existe pas dans le calendrier.", ''],
    ['12/13/2026', 'Le mois doit être compris entre 01 et 12.', ''],
    ['01/01/1899', "L'année doit être comprise entre 1900 et 2100.", ''],
    ['1/1/2026', 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).', ''],
    ['2026-11-20', 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).', ''],
  ])('strict check of %j', (text, message, iso) => {
    const result = checkDateStrict(text);
    if (message === null) expect(result).toEqual({ ok: true, iso });
    else expect(result).toEqual({ ok: false, message });
  });

  it.each([
    ['', true, 'La date est obligatoire (format JJ/MM/AAAA).'],
    ['', false, null],
    ['3', true, null],
    ['32', true, 'Le jour doit être compris entre 01 et 31.'],
    ['00', false, 'Le jour doit être compris entre 01 et 31.'],
    ['20/1', true, null],
    ['20/13', true, 'Le mois doit être compris entre 01 et 12.'],
    ['20/11/20', true, null],
    ['31/04/2026', true, "La date 31/04/2026 n'existe pas dans le calendrier."],
    ['20/11/1850', true, "L'année doit être comprise entre 1900 et 2100."],
  ])('progressive check of %j (required %s)', (text, required, message) => {
    expect(checkDateProgressive(text, required)).toBe(message);
  });

  it.each([
    ['', true, 'La date est obligatoire (format JJ/MM/AAAA).'],
    ['  ', false, null],
    ['20/11', false, 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).'],
    ['20/11/2026', true, null],
  ])('blur check of %j (required %s)', (text, required, message) => {
    expect(checkDateOnBlur(text, required)).toBe(message);
  });

  it.each([
    ['2', '2'],
    ['20', '20'],
    ['201', '20/1'],
    ['2011', '20/11'],
    ['20112', '20/11/2'],
    ['20112026', '20/11/2026'],
    ['201120269', '20/11/2026'],
    ['20/', '20'],
    ['20/11/2026', '20/11/2026'],
    ['2026-11-20', '20/11/2026'],
    [' 2026-11-20T10:00', '20/11/2026'],
    ['ab12cd', '12'],
  ])('masks %j as %j', (typed, shown) => {
    expect(maskDate(typed)).toBe(shown);
  });

  it('typing digits one at a time builds the date', () => {
    let value = '';
    for (const digit of '20112026') value = maskDate(value + digit);
    expect(value).toBe('20/11/2026');
  });

  // [text, selection start, selection end, typed] → [text, selection start, selection end]
  it.each([
    ['13/12/2026', 0, 2, '05', '05/12/2026', 3, 3],
    ['13/12/2026', 0, 2, '0', '03/12/2026', 1, 2],
    ['13/12/2026', 3, 5, '01', '13/01/2026', 6, 6],
    ['13/12/2026', 6, 10, '2027', '13/12/2027', 10, 10],
    ['13/12/2026', 0, 0, '2', '23/12/2026', 1, 1],
    ['13/12/2026', 10, 10, '5', '13/12/2026', 10, 10],
    ['', 0, 0, '20112026', '20/11/2026', 10, 10],
    ['20/1', 2, 2, '9', '20/91', 4, 4],
    ['13/12/2026', 0, 10, '01012027', '01/01/2027', 10, 10],
  ])('typing into %j at [%i, %i) the digits %j', (text, start, end, typed, shown, s2, e2) => {
    expect(typeIntoDate(text, start, end, typed)).toEqual({
      text: shown,
      selectionStart: s2,
      selectionEnd: e2,
    });
  });

  it('typing over the selected day digit by digit ends on the new date, caret in place', () => {
    let edit = { text: '13/12/2026', selectionStart: 0, selectionEnd: 2 };
    for (const digit of '05') {
      edit = typeIntoDate(edit.text, edit.selectionStart, edit.selectionEnd, digit);
    }
    expect(edit).toEqual({ text: '05/12/2026', selectionStart: 3, selectionEnd: 3 });
  });

  it.each([
    // A deleted digit: the caret stays after the digits before it.
    ['1/12/2026', 1, '11/22/026', 1],
    ['13/122026', 5, '13/12/2026', 6],
    ['2026-11-20', 10, '20/11/2026', 10],
    ['', 0, '', 0],
  ])('remasks %j with the caret at %i', (text, caret, shown, position) => {
    expect(remaskDate(text, caret)).toEqual({
      text: shown,
      selectionStart: position,
      selectionEnd: position,
    });
  });

  it.each([
    ['2026-11-20', '20/11/2026'],
    ['2026-11-20T08:00:00.000Z', '20/11/2026'],
    ['20/11/2026', '20/11/2026'],
    ['bientôt', 'bientôt'],
  ])('ISO to French: %j', (text, french) => {
    expect(isoToFrench(text)).toBe(french);
  });

  it('today is the zero-padded local date', () => {
    expect(frenchDate(new Date(2026, 0, 5, 23, 59))).toBe('05/01/2026');
  });

  it.each([
    [0, [0, 2]],
    [2, [0, 2]],
    [3, [3, 5]],
    [5, [3, 5]],
    [6, [6, 10]],
    [10, [6, 10]],
  ])('caret %i selects %j', (caret, range) => {
    expect(datePartRange(caret)).toEqual(range);
  });

  it.each([
    [2028, 2, 1, 29],
    [2026, 11, 6, 30],
    [2026, 6, 0, 30],
    [2027, 2, 0, 28],
  ])('calendar of %i-%i: %i blank cells, %i days', (year, month, blanks, days) => {
    const cells = calendarCells(year, month);
    expect(cells.filter((c) => c === null)).toHaveLength(blanks);
    expect(cells.slice(blanks)).toEqual(Array.from({ length: days }, (_, i) => i + 1));
  });
});
