// The presentation of each field: its short label (long French labels rewritten), placeholder,
// hint, estimated width and whether it fits half a phone form's row.
import type { FieldDefinition } from '../catalogue';
import { DEFAULT_CURRENCY } from '../money';

export interface FieldPresentation {
  label: string;
  labelComplet: string;
  placeholder: string;
  hint: string;
  tooltip: string;
  largeurEmEstimee: number;
  compatibleDemiColonne: boolean;
  estMontant: boolean;
}

/** Example number shown in telephone fields: a number of the organisation's country. */
export const TELEPHONE_EXAMPLE = '+242 06 555 01 01';

const CURRENCIES = ['FCFA', 'XAF', 'XOF', 'CDF', 'USD', 'EUR', 'F CFA'];
const W = '[\\p{L}\\p{N}_]';
const START = `(?<!${W})`;
const END = `(?!${W})`;
const APOS = "['’]";
const rx = (source: string) => new RegExp(source, 'giu');

const REWRITES: readonly [RegExp, string][] = [
  [rx(`\\s*\\([^)]*(?:FCFA|XAF|XOF|CDF|USD|EUR|F\\s+CFA)[^)]*\\)`), ''],
  [rx('\\s*\\([^)]*\\)'), ''],
  [rx(`${START}Num[ée]ro\\s+d${APOS}`), 'N° '],
  [rx(`${START}Num[ée]ro\\s+de\\s+la\\s+`), 'N° '],
  [rx(`${START}Num[ée]ro\\s+du\\s+`), 'N° '],
  [rx(`${START}Num[ée]ro\\s+de\\s+`), 'N° '],
  [rx(`${START}Num[ée]ro\\s+`), 'N° '],
  [rx(`${START}Date\\s+d${APOS}expiration\\s+(?:de\\s+l${APOS}|(?:de\\s+la|du)\\s+)?`), 'Fin '],
  [rx(`${START}Date\\s+de\\s+mise\\s+en\\s+`), 'Date '],
  [rx(`${START}Date\\s+pr[ée]vue\\s+de\\s+`), 'Date '],
  [rx(`${START}Montant\\s+total\\s+`), 'Total '],
  [rx(`${START}Montant\\s+restant\\s+[àa]\\s+`), 'Reste à '],
  [rx(`${START}Montant\\s+du\\s+`), ''],
  [rx(`${START}Montant\\s+de\\s+la\\s+`), ''],
  [rx(`${START}Montant\\s+des\\s+`), ''],
  [rx(`${START}Quantit[ée]\\s+totale\\s+`), 'Qté '],
  [rx(`${START}Nombre\\s+total\\s+de\\s+`), 'Nb '],
  [rx(`${START}Nombre\\s+de\\s+`), 'Nb '],
  [rx(`${START}R[ée]f[ée]rence\\s+(?:du\\s+|de\\s+la\\s+|d${APOS})?`), 'Réf. '],
  [rx(`${START}r[ée]capitulative\\s+`), ''],
  [rx(`${START}d[ée]ductibles\\s+admises${END}`), 'déductibles'],
  [rx(`${START}r[ée]elle\\s+du\\s+`), ''],
  [rx(`${START}calcul[ée]e?${END}`), ''],
  [rx(`${START}actuellement\\s+`), ''],
  [rx(`${START}concern[ée]e?s?${END}`), ''],
  [rx(`${START}officiel(?:le)?${END}`), ''],
  [rx(`${START}constat[ée]e?s?${END}`), ''],
  [rx(`${START}enregistr[ée]e?s?${END}`), ''],
  [/\s{2,}/gu, ' '],
];

const FINAL_LINK_WORDS = new Set([
  'de',
  'du',
  'des',
  'la',
  'le',
  'les',
  "d'",
  "l'",
  'd’',
  'l’',
  'et',
  'ou',
  'en',
  'à',
  'pour',
]);

const capitalise = (text: string) => (text ? text.charAt(0).toUpperCase() + text.slice(1) : text);
// A word with no letter or digit ("/", "&") only links the words around it.
const isLinkSymbol = (word: string) => !/[\p{L}\p{N}]/u.test(word);

function parenthesisedHint(labelComplet: string): string {
  const match = /\(([^)]*)\)/.exec(labelComplet);
  return match ? match[1]!.trim() : '';
}

function baseLabel(labelComplet: string): string {
  return labelComplet
    .replace(/\s*\(\s*(?:FCFA|XAF|XOF|CDF|USD|EUR|F CFA)\s*\)\s*/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * The short label of a field. When the label is cut, a final link word or a dangling symbol such
 * as "/" or "&" is dropped: "Conducteur / Propriétaire" reads "Conducteur", not "Conducteur /".
 */
export function shortLabel(labelComplet: string): string {
  const base = baseLabel(labelComplet);
  let text = base;
  for (const [pattern, replacement] of REWRITES) text = text.replace(pattern, replacement);
  if (text.length > 24) text = text.split(/\s*[,;:]\s*/u)[0] ?? text;
  text = capitalise(text.trim());
  if (text.length > 22) {
    const words = text.split(/\s+/);
    let kept = '';
    for (const word of words) {
      const candidate = kept ? `${kept} ${word}` : word;
      if (candidate.length > 22 && kept.length >= 6) break;
      kept = candidate;
    }
    if (kept.length >= 5) {
      const keptWords = kept.split(' ');
      const last = keptWords[keptWords.length - 1] ?? '';
      if (keptWords.length > 1 && FINAL_LINK_WORDS.has(last.toLowerCase())) keptWords.pop();
      while (keptWords.length > 1 && isLinkSymbol(keptWords[keptWords.length - 1] ?? '')) {
        keptWords.pop();
      }
      text = keptWords.join(' ');
    }
  }
  return text.trim() === '' ? base : text;
}

const hasCurrencyWord = (text: string) =>
  /(?<![\p{L}\p{N}_])(?:FCFA|XAF|XOF|CDF|F CFA)(?![\p{L}\p{N}_])/iu.test(text);

/** Amount by the presentation rules: shown with the currency label in its label. */
export function isPresentationAmount(field: FieldDefinition): boolean {
  if (field.type === 'montant') return true;
  if (field.type !== 'calcule') return false;
  const key = field.cle.toLowerCase();
  if (/moyenne|pct|pourcent/.test(key)) return false;
  return (
    hasCurrencyWord(field.libelle) ||
    /montant|solde|total|part_|reste|arriere|avance|cout|prix/.test(key)
  );
}

export const isTelephoneKey = (key: string) => /telephone|tel|whatsapp/i.test(key);

const WIDE = new Set(['M', 'W', '@', '#', '%']);
const CAPITALS = /^[A-ZÀÂÄÇÉÈÊËÎÏÔÖÙÛÜ]$/;
const NARROW = new Set([
  'i',
  'l',
  '1',
  '!',
  '.',
  ',',
  ';',
  ':',
  "'",
  '’',
  '|',
  '(',
  ')',
  '[',
  ']',
  ' ',
]);
const SLIM = new Set(['f', 'r', 't', 'j', '-', '/']);

export function estimateWidthEm(text: string): number {
  let total = 0;
  for (const ch of text) {
    if (WIDE.has(ch)) total += 0.92;
    else if (CAPITALS.test(ch)) total += 0.68;
    else if (ch === 'm' || ch === 'w') total += 0.78;
    else if (NARROW.has(ch)) total += 0.32;
    else if (SLIM.has(ch)) total += 0.42;
    else total += 0.56;
  }
  return Math.round(total * 100) / 100;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function presentField(
  field: FieldDefinition,
  currency = DEFAULT_CURRENCY,
): FieldPresentation {
  const devise = currency || DEFAULT_CURRENCY;
  const labelComplet = field.libelle.trim() || field.cle;
  const short = shortLabel(labelComplet);
  const estMontant = isPresentationAmount(field);
  const currencyGroup = new RegExp(
    `\\s*\\((?:[^)]*(?:${[devise, ...CURRENCIES].map(escapeRegExp).join('|')})[^)]*)\\)`,
    'g',
  );
  let label = short.replace(currencyGroup, '').replace(/\s+/g, ' ').trim();
  if (estMontant) label = `${label} (${devise})`;
  const largeurEmEstimee = estimateWidthEm(field.obligatoire ? `${label} *` : label);
  let halfType = ['date', 'montant', 'entier', 'decimal', 'calcule', 'statut'].includes(field.type);
  if (field.type === 'select') halfType = (field.options ?? []).every((o) => o.length <= 20);
  if (field.type === 'texte') halfType = field.court === true;
  const compatibleDemiColonne = field.type !== 'textarea' && halfType && largeurEmEstimee <= 8.6;

  const telephone = isTelephoneKey(field.cle);
  let placeholder: string;
  if (field.type === 'montant') placeholder = 'Ex. 25 000';
  else if (field.type === 'entier') placeholder = 'Ex. 1';
  else if (field.type === 'decimal') placeholder = 'Ex. 10,5';
  else if (telephone) placeholder = `Ex. ${TELEPHONE_EXAMPLE}`;
  else if (field.type === 'textarea') placeholder = 'Précisions ou notes (facultatif)';
  else placeholder = `Saisir ${short.toLowerCase()}`;

  const parenthesised = parenthesisedHint(labelComplet);
  let hint: string;
  if (parenthesised && !/^(?:FCFA|XAF|XOF|CDF|auto)$/i.test(parenthesised))
    hint = capitalise(parenthesised);
  else if (field.type === 'montant') hint = 'Chiffres uniquement (espaces auto)';
  else if (field.type === 'calcule') hint = 'Calcul automatique en temps réel';
  else if (field.type === 'select' || field.type === 'statut') hint = 'Choisir une option';
  else if (field.type === 'textarea') hint = 'Notes facultatives';
  else hint = `Renseigner : ${short.toLowerCase()}`;

  return {
    label,
    labelComplet,
    placeholder,
    hint,
    tooltip: `${labelComplet} — ${hint}`,
    largeurEmEstimee,
    compatibleDemiColonne,
    estMontant,
  };
}
