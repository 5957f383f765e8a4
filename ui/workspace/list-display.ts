// The displayed list's rules, free of the DOM: the list context (search, status filter, sort),
// search normalisation, sort keys and the selection's header check box. `ListIndex` applies them
// at scale (list-index.ts).
import {
  toNumber,
  type FieldDefinition,
  type ModuleDefinition,
  type RecordValues,
} from '../core/catalogue';
import {
  chosenNarrowColumns,
  narrowColumns,
  type NarrowColumn,
} from '../core/field-rules/form-layout';
import { isAmountField } from '../core/field-rules/numbers';
import { text as textOf } from '../platform/text';

export type SortDirection = 'asc' | 'desc';

export interface ListContext {
  recherche: string;
  filtreStatut: string;
  triColonne: string;
  triSens: SortDirection;
  scrollY: number;
}

export const ALL_STATUSES = 'TOUS';

/** The filter beside the statuses that keeps the records with something left to pay. */
export const OWING_FILTER = 'RESTE_A_PAYER';
export const OWING_FILTER_LABEL = 'Reste à payer > 0';
const REMAINING = 'reste_a_payer';

/** Whether a register has what is left to pay, and so the filter. */
export const hasOwingFilter = (module: ModuleDefinition) =>
  module.champs.some((f) => f.cle === REMAINING);

export const owes = (record: RecordValues) => toNumber(record[REMAINING]) > 0;

export function defaultListContext(
  module: ModuleDefinition,
  given?: Partial<ListContext>,
): ListContext {
  return {
    recherche: typeof given?.recherche === 'string' ? given.recherche : '',
    filtreStatut:
      typeof given?.filtreStatut === 'string' && given.filtreStatut
        ? given.filtreStatut
        : ALL_STATUSES,
    triColonne:
      typeof given?.triColonne === 'string' && given.triColonne
        ? given.triColonne
        : module.triDefaut.colonne,
    triSens:
      given?.triSens === 'asc' || given?.triSens === 'desc'
        ? given.triSens
        : (module.triDefaut.sens ?? 'desc'),
    scrollY:
      typeof given?.scrollY === 'number' && Number.isFinite(given.scrollY) ? given.scrollY : 0,
  };
}

// ---------------------------------------------------------------------------------------------
// Phone columns

/**
 * What each register shows on a phone, for what a guard looks for there: the plate of a ticket
 * and what is left to pay; the subscriber, the expiry date and what is owed; the zone and its
 * price; the day, shift and guard of a round; the day, reason and amount of a cash operation.
 */
export const PHONE_LIST_COLUMNS: Readonly<
  Record<string, readonly (string | readonly [cle: string, titre: string])[]>
> = {
  module1: ['immatriculation', 'date_entree', 'reste_a_payer'],
  module2: ['nom_abonne', ['date_echeance', 'Échéance'], 'reste_a_payer'],
  module3: ['code_zone', 'designation', 'prix_unitaire'],
  module4: ['date_vacation', 'tranche_horaire', 'gardien_chef'],
  module5: ['date_operation', 'libelle_operation', 'montant_entree'],
};

/** The phone list's columns: the register's own choice, else the general narrow-list rule. */
export function phoneListColumns(module: ModuleDefinition): NarrowColumn[] {
  const chosen = PHONE_LIST_COLUMNS[module.id] ?? [];
  const titles = new Map(chosen.filter((c) => typeof c !== 'string'));
  const keys = chosen.map((c) => (typeof c === 'string' ? c : c[0]));
  const columns = chosenNarrowColumns(module, keys).map((c) => ({
    ...c,
    libelleCourt: titles.get(c.cle) ?? c.libelleCourt,
  }));
  return columns.length > 0 ? columns : narrowColumns(module);
}

// ---------------------------------------------------------------------------------------------
// Search

const COMBINING_MARKS = /[\u0300-\u036f]/g;

export function normaliseSearch(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase().trim();
}

/**
 * What search leaves out of a normalised text: blanks, punctuation and symbols (ASCII, Latin-1,
 * general punctuation such as "—" and "’"), the tab excepted (it parts values, below). A class
 * of code points rather than \p{L}/\p{N}: reading a year of tickets this way is several times
 * faster.
 */
// eslint-disable-next-line no-control-regex -- control characters separate words as blanks do
const SEPARATORS = /[\x00-\x08\x0a-\x2f:-@[-`{-~\x7f-\xbf\xd7\xf7\u2000-\u206f\u3000-\u303f]+/g;

/**
 * A normalised text without its separators: plates are written with hyphens, spaces or nothing
 * between their parts ("BZ-4410-CG", "bz 4410 cg", "BZ4410CG"), and all three must find one
 * another.
 */
export function compactSearch(normalised: string): string {
  return normalised.replace(SEPARATORS, '').replace(/\t/g, '');
}

/**
 * The words of a normalised search, compacted, each once, the longest first (the one that keeps
 * the fewest records is looked for first). A record is shown when it holds every word, in any
 * order; a word made of separators only ("-", "—") asks for nothing.
 */
export function searchWords(normalised: string): string[] {
  const words = new Set<string>();
  for (const part of normalised.split(/\s+/)) {
    const word = compactSearch(part);
    if (word) words.add(word);
  }
  return [...words].sort((a, b) => b.length - a.length);
}

/**
 * What a record is searched in: each of its values, normalised and without its separators,
 * separated by blanks (so that a word never runs from one value into the next).
 */
export function recordSearchText(record: RecordValues): string {
  const parts: string[] = [];
  for (const name in record) {
    const value = record[name];
    parts.push(value === undefined || value === null ? '' : String(value));
  }
  // One normalisation of the whole line is much cheaper than one per value; a tab marks where
  // each value ends (one inside a value then ends a word, as a blank would).
  return normaliseSearch(parts.join('\t')).replace(SEPARATORS, '').replace(/\t/g, ' ');
}

// ---------------------------------------------------------------------------------------------
// Sort

export type SortKind = 'nombre' | 'date' | 'texte';

/** Computed fields sort as numbers, like amounts and whole numbers. */
export function sortKind(field: FieldDefinition | undefined): SortKind {
  if (!field) return 'texte';
  if (
    isAmountField(field) ||
    field.type === 'entier' ||
    field.type === 'decimal' ||
    field.type === 'calcule'
  )
    return 'nombre';
  if (field.type === 'date') return 'date';
  return 'texte';
}

const collator = new Intl.Collator('fr');

function dateSortKey(value: unknown): string {
  const text = textOf(value);
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(text);
  return match ? `${match[3]}-${match[2]}-${match[1]}` : text;
}

/** What a text or date column compares for a value. */
export const sortText = (kind: SortKind, value: unknown): string =>
  kind === 'date' ? dateSortKey(value) : textOf(value);

/** Dates compare as their year-month-day text, texts with the French collation. */
export function compareSortTexts(kind: SortKind, a: string, b: string): number {
  if (kind === 'texte') return collator.compare(a, b);
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * One number per record that orders it for the column. Text values are ranked once among their
 * distinct values with the French collation, so that sorting itself only compares numbers.
 */
export function sortKeys(
  module: ModuleDefinition,
  records: readonly RecordValues[],
  column: string,
): Float64Array {
  const kind = sortKind(module.champs.find((f) => f.cle === column));
  const n = records.length;
  const keys = new Float64Array(n);
  if (kind === 'nombre') {
    for (let i = 0; i < n; i += 1) keys[i] = toNumber(records[i]![column]);
    return keys;
  }
  const texts = records.map((r) => sortText(kind, r[column]));
  const distinct = [...new Set(texts)];
  distinct.sort((a, b) => compareSortTexts(kind, a, b));
  const rank = new Map<string, number>();
  distinct.forEach((text, i) => {
    // Texts the collation finds equal share one rank, so that the sort keeps their order.
    const previous = distinct[i - 1];
    const same = i > 0 && compareSortTexts(kind, previous!, text) === 0;
    rank.set(text, same ? rank.get(previous!)! : i);
  });
  for (let i = 0; i < n; i += 1) keys[i] = rank.get(texts[i]!)!;
  return keys;
}

/** Clicking a title: the sort column flips its direction, another column sorts ascending. */
export function nextSort(
  context: ListContext,
  column: string,
): Pick<ListContext, 'triColonne' | 'triSens'> {
  if (context.triColonne === column) {
    return { triColonne: column, triSens: context.triSens === 'asc' ? 'desc' : 'asc' };
  }
  return { triColonne: column, triSens: 'asc' };
}

/**
 * The header check box: when every displayed record is selected it clears the selection, otherwise
 * it selects every displayed record. Comparing counts alone would clear a selection of other
 * records kept from an earlier search instead of selecting what is shown.
 */
export function toggleAll(
  selection: ReadonlySet<string>,
  displayedIds: readonly string[],
): Set<string> {
  if (displayedIds.length > 0 && displayedIds.every((id) => selection.has(id))) return new Set();
  return new Set(displayedIds);
}
