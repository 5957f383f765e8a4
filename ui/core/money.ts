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

/**
 * The decimal digits of a whole number, never in exponent form (String(2e21) is "2e+21"; amounts
 * that large are refused at input, but a stored or imported one still prints in full).
 */
export function wholeDigits(value: number): string {
  return BigInt(Math.trunc(Math.abs(value))).toString();
}

export function moneyText(value: unknown, currency = DEFAULT_CURRENCY): string {
  const rounded = roundHalfUp(toNumber(value));
  const sign = rounded < 0 ? '-' : '';
  return `${sign}${groupThousands(wholeDigits(rounded))} ${currency}`;
}
