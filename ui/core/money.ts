// Money text: a rounded amount, thousands separated by no-break spaces, then the currency.
import { toNumber } from './catalogue';

const NO_BREAK_SPACE = '\u00A0';

export const DEFAULT_CURRENCY = 'FCFA';

/** Nearest integer, halves going upwards (2.5 → 3, −2.5 → −2). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** A string of digits with `separator` between groups of three, counted from the right. */
export function groupThousands(digits: string, separator = NO_BREAK_SPACE): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, separator);
}

export function moneyText(value: unknown, currency = DEFAULT_CURRENCY): string {
  const rounded = roundHalfUp(toNumber(value));
  const sign = rounded < 0 ? '-' : '';
  return `${sign}${groupThousands(String(Math.abs(rounded)))} ${currency}`;
}
