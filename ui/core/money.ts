// Money text: a rounded amount, thousands separated by no-break spaces, then the currency.
import { toNumber } from './catalogue';

const NO_BREAK_SPACE = '\u00A0';

/** Nearest integer, halves going upwards (2.5 → 3, −2.5 → −2). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, NO_BREAK_SPACE);
}

export function moneyText(value: unknown, currency = 'FCFA'): string {
  const rounded = roundHalfUp(toNumber(value));
  const sign = rounded < 0 ? '-' : '';
  return `${sign}${groupThousands(String(Math.abs(rounded)))} ${currency}`;
}
