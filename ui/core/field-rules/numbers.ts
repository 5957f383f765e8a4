// Numbers and amounts in fields: what a numeric input accepts and shows, and which fields are
// money wherever they are shown.
import type { FieldDefinition, FieldType } from '../catalogue';
import { DEFAULT_CURRENCY, groupThousands, moneyText, wholeDigits } from '../money';

export const isNumericType = (type: FieldType) =>
  type === 'entier' || type === 'montant' || type === 'decimal';

export const WHOLE_NUMBER_HINT =
  'Nombre entier attendu : la virgule ou le point décimal ne sont pas acceptés ici.';

export type NumericInput = { ok: true; value: number | '' } | { ok: false; message: string };

const NUMBER_BLANKS = /[\s\u00A0\u202F]/g;

/** Largest amount or count a field takes: money prints it exactly, digit for digit. */
export const LARGEST_NUMBER = 1e15;

export const TOO_LARGE_HINT =
  'Nombre trop grand : 1 000 000 000 000 000 au plus (en valeur absolue).';

// "1.500" and "1.500.000": dots that group thousands, as often typed here.
const DOT_GROUPED = /^-?\d{1,3}(\.\d{3})+$/;

/**
 * Converts what is typed into a numeric input. A decimal separator in a whole-number field is
 * refused rather than dropped: silently joining 12,5 into 125 would store ten times the amount.
 * Dots that group thousands ("1.500") are taken as such in whole numbers. A number past what
 * money prints exactly is refused.
 */
export function convertNumericInput(text: string, type: FieldType): NumericInput {
  let compact = text.replace(NUMBER_BLANKS, '');
  if (type !== 'decimal' && DOT_GROUPED.test(compact)) compact = compact.replace(/\./g, '');
  if (type !== 'decimal' && /[.,]/.test(compact)) return { ok: false, message: WHOLE_NUMBER_HINT };
  const dotted = compact.replace(',', '.');
  const kept = dotted.replace(type === 'decimal' ? /[^0-9.-]/g : /[^0-9-]/g, '');
  if (kept === '' || kept === '-' || kept === '.' || kept === '-.') return { ok: true, value: '' };
  const n = Number(kept);
  if (!Number.isFinite(n)) return { ok: true, value: '' };
  if (Math.abs(n) > LARGEST_NUMBER) return { ok: false, message: TOO_LARGE_HINT };
  return { ok: true, value: n };
}

/** Why a typed text was refused by a numeric input of this type. */
export function numericRefusal(typed: string, type: FieldType): string {
  const converted = convertNumericInput(typed, type);
  return converted.ok ? WHOLE_NUMBER_HINT : converted.message;
}

const frenchDecimal = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 4 });

/** What a numeric input shows for a stored value. */
export function numericDisplay(value: unknown, type: FieldType, focused: boolean): string {
  if (value === undefined || value === null || value === '') return '';
  if (focused) return String(value);
  const text = String(value);
  const n = Number(text.replace(NUMBER_BLANKS, '').replace(',', '.'));
  if (!Number.isFinite(n)) return text;
  if (type === 'decimal') return frenchDecimal.format(n);
  const grouped = groupThousands(wholeDigits(n), ' ');
  return n < 0 ? `-${grouped}` : grouped;
}

export function moneyDisplay(value: unknown, currency: string): string {
  return moneyText(value, currency || DEFAULT_CURRENCY);
}

/** Amount as the lists, sorts and totals see it. */
export function isAmountField(field: FieldDefinition): boolean {
  if (field.type === 'montant' || field.parUnite === true) return true;
  return field.type === 'calcule' && /total|reste|valeur|montant|cout|recette/.test(field.cle);
}

/** Computed numbers are money wherever they are shown, like amounts. */
export function showsAsMoney(field: FieldDefinition): boolean {
  return isAmountField(field) || field.type === 'calcule';
}

/**
 * A field's value as lists and the record view show it: amounts as money, a computed number as
 * money (the form shows it so), anything else as its text.
 */
export function fieldDisplay(field: FieldDefinition, value: unknown, currency: string): string {
  if (isAmountField(field)) return moneyDisplay(value, currency);
  if (field.type === 'calcule' && typeof value === 'number' && Number.isFinite(value))
    return moneyDisplay(value, currency);
  return value === undefined || value === null ? '' : String(value);
}
