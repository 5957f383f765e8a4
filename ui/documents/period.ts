/**
 * The period of a list report: "du … au …" on the register's date field. A report of a year of
 * records is rarely wanted whole: an owner prints a day, a week or a month, and the period keeps
 * the report under the A4 limit.
 */
import type { FieldDefinition, ModuleDefinition, RecordValues } from '../core/catalogue';
import { checkDateStrict, daysInMonth } from '../core/field-rules/dates';

/** The register's date field: its first field of type date; none for a register without dates. */
export function periodField(module: ModuleDefinition): FieldDefinition | undefined {
  return module.champs.find((field) => field.type === 'date');
}

/** A period as typed: two "JJ/MM/AAAA" texts; an empty one leaves that side open. */
export interface Period {
  du: string;
  au: string;
}

/**
 * A day as a sortable number (20261129), from a stored "JJ/MM/AAAA" or ISO date; null when the
 * value is not a date of the calendar.
 */
export function dayNumber(value: unknown): number | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  const iso = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  const french = iso ? `${iso[3]}/${iso[2]}/${iso[1]}` : text;
  const check = checkDateStrict(french);
  return check.ok ? Number(check.iso.replaceAll('-', '')) : null;
}

const frenchOf = (day: number) => {
  const text = String(day);
  return `${text.slice(6, 8)}/${text.slice(4, 6)}/${text.slice(0, 4)}`;
};

/** Each record's day on the period field, in the records' order (null where it has none). */
export function recordDays(
  module: ModuleDefinition,
  records: readonly RecordValues[],
): (number | null)[] {
  const field = periodField(module);
  return records.map((record) => (field ? dayNumber(record[field.cle]) : null));
}

export type PeriodCheck =
  { ok: true; from: number | null; to: number | null } | { ok: false; message: string };

/** Checks a typed period: each side empty or a date of the calendar, the start not after the end. */
export function checkPeriod(period: Period): PeriodCheck {
  const side = (text: string, name: string) => {
    if (text.trim() === '') return { ok: true as const, day: null };
    const check = checkDateStrict(text);
    if (!check.ok) return { ok: false as const, message: `« ${name} » : ${check.message}` };
    return { ok: true as const, day: Number(check.iso.replaceAll('-', '')) };
  };
  const from = side(period.du, 'Du');
  if (!from.ok) return from;
  const to = side(period.au, 'Au');
  if (!to.ok) return to;
  if (from.day !== null && to.day !== null && from.day > to.day) {
    return { ok: false, message: 'La date « Du » est après la date « Au ».' };
  }
  return { ok: true, from: from.day, to: to.day };
}

/**
 * The records of a checked period, in their order. With both sides open every record is kept;
 * otherwise a record without a date on the period field is outside it.
 */
export function recordsInPeriod<T>(
  records: readonly T[],
  days: readonly (number | null)[],
  from: number | null,
  to: number | null,
): T[] {
  if (from === null && to === null) return [...records];
  const kept: T[] = [];
  for (let i = 0; i < records.length; i++) {
    const day = days[i];
    if (day === null || day === undefined) continue;
    if ((from === null || day >= from) && (to === null || day <= to)) kept.push(records[i]!);
  }
  return kept;
}

/**
 * The period a report opens with. A list that fits the A4 limit is covered whole, from its
 * earliest to its latest day (both open when no record has a date). A longer one opens on the
 * calendar month of its latest day: a year of tickets opens on its last month.
 */
export function defaultPeriod(days: readonly (number | null)[], limit: number): Period {
  let first: number | null = null;
  let last: number | null = null;
  let dated = 0;
  for (const day of days) {
    if (day === null) continue;
    dated += 1;
    if (first === null || day < first) first = day;
    if (last === null || day > last) last = day;
  }
  if (first === null || last === null) return { du: '', au: '' };
  if (days.length <= limit) {
    // Records without a date stay in only while both sides are open.
    if (dated < days.length) return { du: '', au: '' };
    return { du: frenchOf(first), au: frenchOf(last) };
  }
  const year = Math.floor(last / 10000);
  const month = Math.floor(last / 100) % 100;
  const start = year * 10000 + month * 100 + 1;
  return { du: frenchOf(start), au: frenchOf(start - 1 + daysInMonth(year, month)) };
}

/** A report's title with the period it covers, when it is bounded. */
export function titleWithPeriod(titre: string, from: number | null, to: number | null): string {
  if (from !== null && to !== null) {
    return from === to
      ? `${titre} — ${frenchOf(from)}`
      : `${titre} — du ${frenchOf(from)} au ${frenchOf(to)}`;
  }
  if (from !== null) return `${titre} — depuis le ${frenchOf(from)}`;
  if (to !== null) return `${titre} — jusqu'au ${frenchOf(to)}`;
  return titre;
}

/** Whether a typed period is far enough along for its fault to be told (each side empty or whole). */
export const periodTyped = (period: Period) =>
  [period.du, period.au].every((side) => side.trim() === '' || side.trim().length === 10);
