// A subscription's "Date échéance": its start date moved on by its months, the day kept where the
// month has it, else the month's last day (31/01 + 1 month = 28/02 or 29/02).
import { toNumber } from '../core/catalogue';
import { text } from '../platform/text';

const pad = (n: number) => String(n).padStart(2, '0');

/** The due date of a start "JJ/MM/AAAA" and a number of months, or null when either is unusable. */
export function dueDate(start: unknown, months: unknown): string | null {
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(text(start).trim());
  const count = toNumber(months);
  if (!match || !Number.isInteger(count) || count < 1 || count > 1200) return null;
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCDate() !== day || check.getUTCMonth() !== month - 1) return null;
  const target = month - 1 + count;
  const targetYear = year + Math.floor(target / 12);
  const targetMonth = target % 12;
  const lastDay = new Date(Date.UTC(targetYear, targetMonth + 1, 0)).getUTCDate();
  return `${pad(Math.min(day, lastDay))}/${pad(targetMonth + 1)}/${targetYear}`;
}
