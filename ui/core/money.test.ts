import { describe, expect, it } from 'vitest';
import { moneyText } from './money';

const nb = (text: string) => text.replace(/_/g, '\u00A0');

describe('money text', () => {
  it.each([
    [0, 'FCFA', '0 FCFA'],
    [999, 'FCFA', '999 FCFA'],
    [1000, 'FCFA', nb('1_000 FCFA')],
    [-1500, 'FCFA', nb('-1_500 FCFA')],
    [1234567.5, 'FCFA', nb('1_234_568 FCFA')],
    [2.5, 'FCFA', '3 FCFA'],
    [-2.5, 'FCFA', '-2 FCFA'],
    [-0.4, 'FCFA', '0 FCFA'],
    ['pas un nombre', 'FCFA', '0 FCFA'],
    ['2500', 'FCFA', nb('2_500 FCFA')],
    [25000, 'CDF', nb('25_000 CDF')],
    [1e9, 'FCFA', nb('1_000_000_000 FCFA')],
  ])('%s %s gives "%s"', (value, currency, expected) => {
    expect(moneyText(value, currency)).toBe(expected);
  });

  it('separates the currency with an ordinary space and defaults to FCFA', () => {
    expect(moneyText(12)).toBe('12 FCFA');
  });
});

describe('large amounts', () => {
  it.each([
    [1e15, '1\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000 FCFA'],
    [2e21, '2\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000 FCFA'],
    [-3e22, '-30\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000 FCFA'],
  ])('prints %d in full, never in exponent form', (value, text) => {
    expect(moneyText(value)).toBe(text);
  });
});
