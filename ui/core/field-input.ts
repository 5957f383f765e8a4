// How fields are typed, checked, shown and laid out: French dates, numbers and amounts, the
// presentation of each field (short label, placeholder, hint), the form rows of wide screens, the
// half/full columns of phone forms and the short column set of phone lists. No DOM here: the
// workspace's components draw every field through these rules.
import type { FieldDefinition, FieldType, ModuleDefinition } from './catalogue';
import { moneyText } from './money';

export const DEFAULT_CURRENCY = 'FCFA';

// ---------------------------------------------------------------------------------------------
// Dates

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

// ---------------------------------------------------------------------------------------------
// Numbers and amounts

export const isNumericType = (type: FieldType) =>
  type === 'entier' || type === 'montant' || type === 'decimal';

export const WHOLE_NUMBER_HINT =
  'Nombre entier attendu : la virgule ou le point décimal ne sont pas acceptés ici.';

export type NumericInput = { ok: true; value: number | '' } | { ok: false; message: string };

const NUMBER_BLANKS = /[\s\u00A0\u202F]/g;

/**
 * Converts what is typed into a numeric input. A decimal separator in a whole-number field is
 * refused rather than dropped: silently joining 12,5 into 125 would store ten times the amount.
 */
export function convertNumericInput(text: string, type: FieldType): NumericInput {
  const compact = text.replace(NUMBER_BLANKS, '');
  if (type !== 'decimal' && /[.,]/.test(compact)) return { ok: false, message: WHOLE_NUMBER_HINT };
  const dotted = compact.replace(',', '.');
  const kept = dotted.replace(type === 'decimal' ? /[^0-9.-]/g : /[^0-9-]/g, '');
  if (kept === '' || kept === '-' || kept === '.' || kept === '-.') return { ok: true, value: '' };
  const n = Number(kept);
  return { ok: true, value: Number.isFinite(n) ? n : '' };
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
  const whole = Math.trunc(Math.abs(n));
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return n < 0 ? `-${grouped}` : grouped;
}

export function moneyDisplay(value: unknown, currency: string): string {
  return moneyText(value, currency || DEFAULT_CURRENCY);
}

// ---------------------------------------------------------------------------------------------
// Field presentation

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

/** Amount as the lists, sorts and totals see it. */
export function isAmountField(field: FieldDefinition): boolean {
  if (field.type === 'montant') return true;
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

// ---------------------------------------------------------------------------------------------
// Form layout

export type Profile = 'compact' | 'modere' | 'genereux' | 'etendu' | 'pleine_largeur';

export interface FieldLayout {
  cle: string;
  profil: Profile;
  poidsBase: number;
  pourcentage: number;
  ligneIndex: number;
}

const PLACE_WORDS =
  /adresse|rue|avenue|boulevard|voie|lieu|emplacement|etablissement|universite|centre|organisme|prestataire|fournisseur|grossiste|bailleur|compagnie|hotel|destination|consulat|departement|ministere|classe_therapeutique|categorie|rubrique|poste|volet|bloc|service|guichet|chapitre|procedure|itineraire|trajet|bien|logement|immeuble|fonction|signataire_fonction|mutuelle|entite/;
const COMPACT_KEYS = new Set(
  'age coefficient coef credit credits credits_ects credit_ects credits_valides credit_valides seuil seuil_alerte seuil_mini qte quantite quantite_stock effectif effectif_presents nouveaux_visiteurs taille_foyer duree duree_jours duree_minutes heures heures_prevues temps_compose note note_obtenue note_visee taux pourcent pourcentage rang etage places chambres pax score code_postal cp'.split(
    ' ',
  ),
);
const word = (w: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${w}(?![\\p{L}\\p{N}_])`, 'iu');

export function fieldProfile(field: FieldDefinition): [Profile, number] {
  const key = field.cle.toLowerCase();
  const label = field.libelle;
  if (
    field.type === 'textarea' ||
    /observations?|commentaires?|remarques?|notes?_?long|description_?long|protocole|programme_?detail|consignes|bibliographie/.test(
      key,
    )
  )
    return ['pleine_largeur', 100];
  if (
    COMPACT_KEYS.has(key) ||
    /^(?:nb_|nombre_)[a-z0-9_]+$/.test(key) ||
    word('[âa]ge').test(label)
  )
    return ['compact', 10];
  if (
    (field.type === 'entier' || field.type === 'decimal') &&
    !/kilometr|compteur|annee|surface|superficie|montant|prix|cout|valeur|budget|solde|reste|verse|attendu|salaire|loyer|taxe/.test(
      key,
    )
  )
    return ['compact', 10];
  if (['date', 'montant', 'calcule', 'statut'].includes(field.type)) return ['modere', 20];
  if (/^(?:code|ref|reference|numero|num|matricule)(?:_|$)/.test(key)) return ['modere', 20];
  if (field.type === 'select') {
    const long = (field.options ?? []).some((o) => o.length > 24);
    return long || PLACE_WORDS.test(key) ? ['genereux', 30] : ['modere', 20];
  }
  if (
    /nom_complet|nom_prenom|client_nom|patient_nom|conducteur_nom|nom_patient|nom_client|nom_fidele|nom_organisme|nom_structure|signataire_nom|chauffeur|beneficiaire|employe|salarie|fidele|responsable|prescripteur|enseignant|designation|intitule|libelle|motif|sujet|theme|objet|formation|matiere|medicament|article|prestation|evenement|email|courriel/.test(
      key,
    ) ||
    /nom complet/i.test(label)
  )
    return ['etendu', 40];
  if (PLACE_WORDS.test(key) || word('adresse').test(label)) return ['genereux', 30];
  if (
    /ville|commune|localite|quartier|cellule|pays|zone|telephone|tel|whatsapp|date|statut|etat|mode_|sens|type_|session|serie|niveau|salle|amphi|rayon|creneau|plaque|immatriculation|lot|code|ref|reference|numero|num|matricule|civilite|sexe|genre|pin|identifiant|kilometr|surface|superficie/.test(
      key,
    ) ||
    /(?<![\p{L}\p{N}_])(?:ville|commune|localit[ée]|t[ée]l[ée]phone)(?![\p{L}\p{N}_])/iu.test(label)
  )
    return ['modere', 20];
  if (field.court) return ['modere', 20];
  return ['genereux', 30];
}

/** Shares of a row's width for the given weights. */
export function rowPercentages(weights: readonly number[]): number[] {
  const n = weights.length;
  if (n === 0) return [];
  if (n === 1) return [100];
  const sum = weights.reduce((a, b) => a + b, 0);
  if (sum === 100) return [...weights];
  const shares = weights.map((w) => (w * 100) / sum);
  const result = shares.map((s) => Math.max(10, Math.floor(s)));
  let total = result.reduce((a, b) => a + b, 0);
  if (total < 100) {
    const order = weights
      .map((w, i) => ({ i, frac: shares[i]! - Math.floor(shares[i]!), w }))
      .sort((a, b) => b.frac - a.frac || b.w - a.w || a.i - b.i);
    for (let k = 0; total < 100; k += 1) {
      result[order[k % n]!.i]! += 1;
      total += 1;
    }
  } else if (total > 100) {
    for (let round = 0; round < 4 && total > 100; round += 1) {
      const order = result.map((p, i) => ({ p, i })).sort((a, b) => b.p - a.p || a.i - b.i);
      for (const { i } of order) {
        if (total <= 100) break;
        if (result[i]! > 10) {
          result[i]! -= 1;
          total -= 1;
        }
      }
    }
  }
  return result;
}

/** The rows of a wide-screen form, in field order, with each field's share of its row. */
export function formLayout(fields: readonly FieldDefinition[]): FieldLayout[][] {
  type Item = { cle: string; profil: Profile; poidsBase: number };
  const rows: Item[][] = [];
  let current: Item[] = [];
  const close = () => {
    if (current.length > 0) rows.push(current);
    current = [];
  };
  for (const field of fields) {
    const [profil, poidsBase] = fieldProfile(field);
    const item = { cle: field.cle, profil, poidsBase };
    if (poidsBase === 100) {
      close();
      rows.push([item]);
      continue;
    }
    const weight = current.reduce((a, b) => a + b.poidsBase, 0);
    if (weight + poidsBase > 100 || current.length >= 4) close();
    current.push(item);
  }
  close();

  const weightOf = (row: Item[]) => row.reduce((a, b) => a + b.poidsBase, 0);
  for (let r = 1; r < rows.length;) {
    const row = rows[r]!;
    const previous = rows[r - 1]!;
    if (row.length === 1 && row[0]!.poidsBase <= 30 && previous[0]!.poidsBase < 100) {
      if (previous.length < 4 && weightOf(previous) + row[0]!.poidsBase <= 115) {
        previous.push(row[0]!);
        rows.splice(r, 1);
        continue;
      }
      if (previous.length >= 2) row.unshift(previous.pop()!);
    }
    r += 1;
  }

  return rows.map((row, ligneIndex) => {
    const percentages = rowPercentages(row.map((i) => i.poidsBase));
    return row.map((item, i) => ({ ...item, pourcentage: percentages[i]!, ligneIndex }));
  });
}

/** Half or full width of each field of a phone form, by field key. */
export function phoneColumns(
  fields: readonly FieldDefinition[],
  currency = DEFAULT_CURRENCY,
): Record<string, 'half' | 'full'> {
  const result: Record<string, 'half' | 'full'> = {};
  let waiting: string | null = null;
  for (const field of fields) {
    if (presentField(field, currency).compatibleDemiColonne) {
      if (waiting === null) waiting = field.cle;
      else {
        result[waiting] = 'half';
        result[field.cle] = 'half';
        waiting = null;
      }
    } else {
      if (waiting !== null) result[waiting] = 'full';
      waiting = null;
      result[field.cle] = 'full';
    }
  }
  if (waiting !== null) result[waiting] = 'full';
  return result;
}

// ---------------------------------------------------------------------------------------------
// Phone lists

export interface NarrowColumn {
  cle: string;
  libelleCourt: string;
  type: FieldType;
  align: 'left' | 'center' | 'right';
  estMontant: boolean;
}

function isNarrowAmount(field: FieldDefinition): boolean {
  if (field.type === 'montant') return true;
  const key = field.cle.toLowerCase();
  return (
    field.type === 'calcule' &&
    /montant|solde|total|verse|attendu|arriere|avance|cout|prix|part_/.test(key) &&
    !/moyenne|pct/.test(key)
  );
}

export function shortColumnTitle(libelle: string): string {
  const label = libelle.replace(/\s*\([^)]*\)/g, '').trim();
  const l = label.toLowerCase();
  if (l.startsWith('immatriculation')) return 'Véhicule';
  if (l.startsWith('numéro') || l.startsWith('numero') || l.includes('n°')) return 'Réf.';
  if (l.startsWith('catégorie')) return 'Cat.';
  if (l.startsWith('conducteur')) return 'Conducteur';
  if (l.startsWith('statut')) return 'Statut';
  if (l.startsWith('date')) return 'Date';
  if (l.startsWith('montant réellement versé')) return 'Versé';
  if (l.startsWith('montant attendu')) return 'Attendu';
  if (l.startsWith('reste à verser') || l.includes('arriér') || l.includes('arrier'))
    return 'Arriéré';
  if (l.startsWith('solde')) return 'Solde';
  if (l.startsWith('coût total')) return 'Coût';
  if (l.startsWith('montant')) return 'Montant';
  if (l.startsWith('prix')) return 'Prix';
  if (label.length <= 13) return label;
  const first = label.split(/\s+/)[0] ?? '';
  if (first.length >= 4 && first.length <= 13) return first;
  return label.slice(0, 12);
}

/** At most three columns for a phone list: reference, another one or two, amount, status. */
export function narrowColumns(module: ModuleDefinition): NarrowColumn[] {
  const fields = module.colonnes
    .map((cle) => module.champs.find((f) => f.cle === cle))
    .filter((f): f is FieldDefinition => f !== undefined);
  if (fields.length === 0) return [];
  const first = fields[0]!;
  const status = fields.find((f) => f.type === 'statut');
  const amount = fields.slice(1).find(isNarrowAmount);
  const limit = status ? 2 : 3;
  const taken: FieldDefinition[] = [first];
  for (const field of fields.slice(1)) {
    if (taken.length >= limit) break;
    if (field === status || field === amount) continue;
    taken.push(field);
  }
  if (amount && !taken.includes(amount)) {
    if (taken.length < limit) taken.push(amount);
    else if (taken.length >= 2) taken[taken.length - 1] = amount;
  }
  if (status) taken.push(status);
  return taken.map((field) => {
    const estMontant = field === amount || isNarrowAmount(field);
    const align: NarrowColumn['align'] =
      field === amount || field.type === 'entier' || field.type === 'decimal'
        ? 'right'
        : field.type === 'statut' || field.type === 'date'
          ? 'center'
          : 'left';
    return {
      cle: field.cle,
      libelleCourt: shortColumnTitle(field.libelle),
      type: field.type,
      align,
      estMontant,
    };
  });
}
