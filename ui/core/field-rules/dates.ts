// French dates as typed in a field: the strict and the as-you-type checks, the JJ/MM/AAAA mask
// with its caret, and the month grid of the calendar.

export const DATE_FORMAT_MESSAGE = 'Format attendu : JJ/MM/AAAA (ex. 20/11/2026).';
export const MONTH_MESSAGE = 'Le mois doit être compris entre 01 et 12.';
export const YEAR_MESSAGE = "L'année doit être comprise entre 1900 et 2100.";
export const DAY_MESSAGE = 'Le jour doit être compris entre 01 et 31.';
export const DATE_REQUIRED_MESSAGE = 'La date est obligatoire (format JJ/MM/AAAA).';

export type DateCheck = { ok: true; iso: string } | { ok: false; message: string };

export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** The strict check of a typed date; a valid one also yields its ISO form. */
export function checkDateStrict(text: string): DateCheck {
  const trimmed = text.trim();
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(trimmed);
  if (!match) return { ok: false, message: DATE_FORMAT_MESSAGE };
  const day = Number(match[1]);
  const month = Number(match[2]);
  const year = Number(match[3]);
  if (month < 1 || month > 12) return { ok: false, message: MONTH_MESSAGE };
  if (year < 1900 || year > 2100) return { ok: false, message: YEAR_MESSAGE };
  if (day < 1 || day > daysInMonth(year, month)) {
    return { ok: false, message: `La date ${trimmed} n'existe pas dans le calendrier.` };
  }
  return { ok: true, iso: `${match[3]}-${match[2]}-${match[1]}` };
}

/** The check made while typing: only what the digits typed so far can already tell. */
export function checkDateProgressive(text: string, required: boolean): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return required ? DATE_REQUIRED_MESSAGE : null;
  const digits = trimmed.replace(/\D/g, '');
  if (digits.length >= 2) {
    const day = Number(digits.slice(0, 2));
    if (day < 1 || day > 31) return DAY_MESSAGE;
  }
  if (digits.length >= 4) {
    const month = Number(digits.slice(2, 4));
    if (month < 1 || month > 12) return MONTH_MESSAGE;
  }
  if (trimmed.length === 10) {
    const strict = checkDateStrict(trimmed);
    return strict.ok ? null : strict.message;
  }
  return null;
}

/** The check made when the input is left. */
export function checkDateOnBlur(text: string, required: boolean): string | null {
  if (text.trim() === '') return required ? DATE_REQUIRED_MESSAGE : null;
  const strict = checkDateStrict(text);
  return strict.ok ? null : strict.message;
}

const ISO_START = /^(\d{4})-(\d{2})-(\d{2})/;

/** Keeps what is typed in the JJ/MM/AAAA shape: the program places the slashes. */
export function maskDate(text: string): string {
  const trimmed = text.trim();
  const iso = ISO_START.exec(trimmed);
  if (iso) return `${iso[3]}/${iso[2]}/${iso[1]}`;
  const digits = trimmed.replace(/\D/g, '').slice(0, 8);
  if (digits.length <= 2) return digits;
  if (digits.length <= 4) return `${digits.slice(0, 2)}/${digits.slice(2)}`;
  return `${digits.slice(0, 2)}/${digits.slice(2, 4)}/${digits.slice(4)}`;
}

/** Text position of the caret placed before digit `k` of a masked date holding `count` digits. */
export function dateCaretAt(k: number, count: number): number {
  if (k >= count) return maskDate('9'.repeat(count)).length;
  return k + (k >= 2 ? 1 : 0) + (k >= 4 ? 1 : 0);
}

const digitsBefore = (text: string, position: number) =>
  text.slice(0, position).replace(/\D/g, '').length;

export interface DateEdit {
  text: string;
  selectionStart: number;
  selectionEnd: number;
}

/**
 * Digits typed into a masked date at the selection [start, end). Each digit replaces the first
 * selected digit (the rest of the selection stays selected, so that typing over a selected day
 * replaces its two digits in place); without a selection it is inserted at the caret, or, in a
 * complete date, replaces the digit after the caret. The caret stays where the user types.
 */
export function typeIntoDate(text: string, start: number, end: number, typed: string): DateEdit {
  const digits = text.replace(/\D/g, '').slice(0, 8).split('');
  let a = digitsBefore(text, start);
  let b = Math.max(a, digitsBefore(text, end));
  for (const ch of typed) {
    if (ch < '0' || ch > '9') continue;
    if (a < b) {
      digits[a] = ch;
      a += 1;
    } else if (digits.length < 8) {
      digits.splice(a, 0, ch);
      a += 1;
      b = a;
    } else if (a < 8) {
      digits[a] = ch;
      a += 1;
      b = a;
    }
  }
  const masked = maskDate(digits.join(''));
  return {
    text: masked,
    selectionStart: dateCaretAt(a, digits.length),
    // A remaining selection ends just after its last digit, not after the slash that follows.
    selectionEnd: b > a ? dateCaretAt(b - 1, digits.length) + 1 : dateCaretAt(a, digits.length),
  };
}

/** The masked form of an edited text, the caret kept after the same number of digits. */
export function remaskDate(text: string, caret: number): DateEdit {
  const masked = maskDate(text);
  const kept = masked.replace(/\D/g, '').length;
  const position = ISO_START.test(text.trim())
    ? masked.length
    : dateCaretAt(Math.min(digitsBefore(text, caret), kept), kept);
  return { text: masked, selectionStart: position, selectionEnd: position };
}

export function isoToFrench(text: string): string {
  const iso = ISO_START.exec(text);
  return iso ? `${iso[3]}/${iso[2]}/${iso[1]}` : text;
}

/** The part of a date under the caret: day, month or year, as a [start, end) range. */
export function datePartRange(caret: number): [number, number] {
  if (caret <= 2) return [0, 2];
  if (caret <= 5) return [3, 5];
  return [6, 10];
}

export const CALENDAR_FIRST_YEAR = 1920;
export const CALENDAR_LAST_YEAR = 2050;
export const MONTH_NAMES = [
  'Janvier',
  'Février',
  'Mars',
  'Avril',
  'Mai',
  'Juin',
  'Juillet',
  'Août',
  'Septembre',
  'Octobre',
  'Novembre',
  'Décembre',
] as const;
export const WEEKDAY_HEADS = ['Lu', 'Ma', 'Me', 'Je', 'Ve', 'Sa', 'Di'] as const;

/** The calendar grid of a month (1–12): blank cells (null) up to the first day, then the days. */
export function calendarCells(year: number, month: number): (number | null)[] {
  const firstWeekday = new Date(year, month - 1, 1).getDay(); // 0 = Sunday
  const blanks = (firstWeekday + 6) % 7; // weeks start on Monday
  const cells: (number | null)[] = Array.from({ length: blanks }, () => null);
  for (let day = 1; day <= daysInMonth(year, month); day += 1) cells.push(day);
  return cells;
}

export const clampCalendarYear = (year: number) =>
  Math.min(CALENDAR_LAST_YEAR, Math.max(CALENDAR_FIRST_YEAR, year));
