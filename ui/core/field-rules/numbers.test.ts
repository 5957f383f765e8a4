import { describe, expect, it } from 'vitest';
import { findModuleById, type FieldDefinition, type ModuleDefinition } from '../catalogue';
import {
  TOO_LARGE_HINT,
  WHOLE_NUMBER_HINT,
  convertNumericInput,
  numericRefusal,
  fieldDisplay,
  moneyDisplay,
  numericDisplay,
} from './numbers';

const moduleById = (id: string): ModuleDefinition => findModuleById(id)!;
const fieldOf = (moduleId: string, cle: string): FieldDefinition =>
  moduleById(moduleId).champs.find((f) => f.cle === cle)!;

describe('numbers and amounts', () => {
  it.each([
    ['module3', 'marge_unitaire', 750, '750\u00A0FCFA'],
    ['module3', 'marge_unitaire', 14500, '14\u00A0500\u00A0FCFA'],
    ['module1', 'montant_total', 4500, '4\u00A0500\u00A0FCFA'],
    ['module1', 'quantite', 3, '3'],
    ['module1', 'immatriculation', 'BZ-1', 'BZ-1'],
    ['module1', 'observations', undefined, ''],
  ])('%s %s %j is shown as %j in lists and the record view', (moduleId, cle, value, shown) => {
    expect(fieldDisplay(fieldOf(moduleId, cle), value, 'FCFA')).toBe(
      shown.replace(/\u00A0FCFA$/, ' FCFA'),
    );
  });

  it.each([
    ['25 000', 'montant', 25000],
    ['25000', 'montant', 25000],
    ['25\u00A0000', 'montant', 25000],
    ['25\u202F000', 'entier', 25000],
    ['-1500', 'montant', -1500],
    ['-', 'montant', ''],
    ['', 'entier', ''],
    ['abc', 'entier', ''],
    ['1-2', 'entier', ''],
    ['12,5', 'decimal', 12.5],
    ['1 234,5678', 'decimal', 1234.5678],
    ['-.', 'decimal', ''],
    ['.', 'decimal', ''],
  ] as const)('converts %j in a %s field', (typed, type, value) => {
    expect(convertNumericInput(typed, type)).toEqual({ ok: true, value });
  });

  it.each([
    ['12,5', 'montant'],
    ['12.5', 'entier'],
    ['1 500,50', 'montant'],
    [',', 'entier'],
    ['1.50', 'montant'],
    ['1.5000', 'montant'],
    ['1500.000.', 'montant'],
    ['12.500,5', 'montant'],
  ] as const)('refuses the decimal separator of %j in a %s field', (typed, type) => {
    expect(convertNumericInput(typed, type)).toEqual({ ok: false, message: WHOLE_NUMBER_HINT });
  });

  // A dot followed by exactly three digits groups thousands, as "1 500" does.
  it.each([
    ['1.500', 'montant', 1500],
    ['1.500.000', 'montant', 1500000],
    ['-2.500', 'entier', -2500],
    ['25.000', 'entier', 25000],
    ['1.5', 'decimal', 1.5],
    ['1.500', 'decimal', 1.5],
  ] as const)('reads %j in a %s field as %j', (typed, type, value) => {
    expect(convertNumericInput(typed, type)).toEqual({ ok: true, value });
  });

  // Money prints amounts exactly up to 10^15; beyond, a number would print in exponent form.
  it.each([
    ['1000000000000000', 'montant', { ok: true, value: 1e15 }],
    ['1000000000000001', 'montant', { ok: false, message: TOO_LARGE_HINT }],
    ['-2000000000000000', 'entier', { ok: false, message: TOO_LARGE_HINT }],
    ['2000000000000000000000', 'montant', { ok: false, message: TOO_LARGE_HINT }],
  ] as const)('%j in a %s field gives %o', (typed, type, outcome) => {
    expect(convertNumericInput(typed, type)).toEqual(outcome);
    if (!outcome.ok) expect(numericRefusal(typed, type)).toBe(TOO_LARGE_HINT);
  });

  it.each([
    ['', 'montant', false, ''],
    [25000, 'montant', true, '25000'],
    [25000, 'montant', false, '25 000'],
    [-1500, 'entier', false, '-1 500'],
    [1234567.9, 'entier', false, '1 234 567'],
    ['n/a', 'montant', false, 'n/a'],
    ['25 000', 'montant', false, '25 000'],
    [1234.56789, 'decimal', false, '1\u202F234,5679'],
  ] as const)('shows %j (%s, focused %s) as %j', (value, type, focused, shown) => {
    expect(numericDisplay(value, type, focused)).toBe(shown);
  });

  it.each([
    [-1500, 'FCFA', '-1\u00A0500 FCFA'],
    [999.5, 'FCFA', '1\u00A0000 FCFA'],
    [25000, 'CDF', '25\u00A0000 CDF'],
    ['', '', '0 FCFA'],
  ])('money of %j with %j', (value, currency, text) => {
    expect(moneyDisplay(value, currency)).toBe(text);
  });
});
