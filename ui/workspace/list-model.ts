// The workspace's list and form logic, free of the DOM: the displayed list (search, status filter,
// stable sort), indicators, status badges, display names, form defaults, drafts and validation.
// A module may hold a year of tickets (100 000 records): search keys and sort keys are computed
// once per record and reused, so a keystroke only scans precomputed texts.
import {
  autoValue,
  compute,
  frenchDate,
  toNumber,
  type FieldDefinition,
  type ModuleDefinition,
  type RecordValues,
} from '../core/catalogue';
import { checkDateStrict } from '../core/field-rules/dates';
import { isAmountField } from '../core/field-rules/numbers';
import type { KeyValueStore } from '../platform/storage';

export type SortDirection = 'asc' | 'desc';

export interface ListContext {
  recherche: string;
  filtreStatut: string;
  triColonne: string;
  triSens: SortDirection;
  scrollY: number;
}

export const ALL_STATUSES = 'TOUS';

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
// Search

const COMBINING_MARKS = /[\u0300-\u036f]/g;

export function normaliseSearch(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase().trim();
}

const searchKeys = new WeakMap<object, string>();

/** Every property value of the record, system fields included, as one normalised text. */
export function searchKeyOf(record: RecordValues): string {
  let key = searchKeys.get(record);
  if (key === undefined) {
    const parts: string[] = [];
    for (const name in record) {
      const value = record[name];
      parts.push(value === undefined || value === null ? '' : String(value));
    }
    key = normaliseSearch(parts.join(' '));
    searchKeys.set(record, key);
  }
  return key;
}

/** Computes the search keys ahead of the first keystroke. */
export function prepareSearchKeys(records: readonly RecordValues[]): void {
  for (const record of records) searchKeyOf(record);
}

export function filterRecords<T extends RecordValues>(
  records: readonly T[],
  status: string,
  search: string,
): T[] {
  const needle = normaliseSearch(search);
  const byStatus = status !== ALL_STATUSES && status !== '';
  if (!byStatus && needle === '') return records.slice();
  const kept: T[] = [];
  for (const record of records) {
    if (byStatus && String(record['statut'] ?? '') !== status) continue;
    if (needle !== '' && !searchKeyOf(record).includes(needle)) continue;
    kept.push(record);
  }
  return kept;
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
const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value));

export function dateSortKey(value: unknown): string {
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

/** Stable sort of the loaded order: equal values keep their loaded order in both directions. */
export function sortRecords<T extends RecordValues>(
  module: ModuleDefinition,
  records: readonly T[],
  column: string,
  direction: SortDirection,
): T[] {
  if (!column) return records.slice();
  const factor = direction === 'asc' ? 1 : -1;
  const keys = sortKeys(module, records, column);
  const order = Array.from({ length: records.length }, (_, i) => i);
  order.sort((a, b) => (keys[a]! - keys[b]!) * factor || a - b);
  return order.map((i) => records[i]!);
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

export function displayedList<T extends RecordValues>(
  module: ModuleDefinition,
  records: readonly T[],
  context: ListContext,
): T[] {
  const sorted = sortRecords(module, records, context.triColonne, context.triSens);
  return filterRecords(sorted, context.filtreStatut, context.recherche);
}

// ---------------------------------------------------------------------------------------------
// Indicators, badges, names, totals

export interface IndicatorValue {
  libelle: string;
  value: number;
  estMontant: boolean;
}

/** Samples are left out as soon as the displayed list holds one real record. */
export function indicatorRecords<T extends RecordValues>(displayed: readonly T[]): readonly T[] {
  const real = displayed.filter((r) => r['est_exemple'] !== true);
  return real.length > 0 ? real : displayed;
}

export function indicatorValues(
  module: ModuleDefinition,
  displayed: readonly RecordValues[],
): IndicatorValue[] {
  const records = indicatorRecords(displayed);
  return module.indicateurs.map((indicator) => ({
    libelle: indicator.libelle,
    value: indicator.formule(records),
    estMontant: indicator.estMontant === true,
  }));
}

/**
 * The indicators of a long list, added up part by part: every indicator formula of the catalogue
 * is a sum or a count, so its value over a list is the sum of its values over the list's parts.
 * Real records and samples are tallied apart, so that the samples count only when the list holds
 * no real record, as in `indicatorValues`.
 */
export class IndicatorTally {
  private readonly real: number[];
  private readonly samples: number[];
  private realCount = 0;
  private done = 0;

  constructor(
    private readonly module: ModuleDefinition,
    private readonly displayed: readonly RecordValues[],
  ) {
    this.real = module.indicateurs.map(() => 0);
    this.samples = module.indicateurs.map(() => 0);
  }

  get finished(): boolean {
    return this.done >= this.displayed.length;
  }

  /** Adds the next `size` records; true when the whole list has been added. */
  addNext(size: number): boolean {
    const part = this.displayed.slice(this.done, this.done + size);
    this.done += part.length;
    const real = part.filter((r) => r['est_exemple'] !== true);
    const samples =
      real.length === part.length ? [] : part.filter((r) => r['est_exemple'] === true);
    this.realCount += real.length;
    this.module.indicateurs.forEach((indicator, i) => {
      if (real.length > 0) this.real[i]! += indicator.formule(real);
      if (samples.length > 0) this.samples[i]! += indicator.formule(samples);
    });
    return this.finished;
  }

  values(): IndicatorValue[] {
    const totals = this.realCount > 0 ? this.real : this.samples;
    return this.module.indicateurs.map((indicator, i) => ({
      libelle: indicator.libelle,
      value: totals[i]!,
      estMontant: indicator.estMontant === true,
    }));
  }
}

export type BadgeColour = 'vert' | 'orange' | 'rouge' | 'gris' | 'bleu';

/**
 * Red words are looked for first: "Impayé / Incident" contains "pay" and must not read as paid.
 */
export function badgeColour(status: unknown): BadgeColour {
  const text = textOf(status).toLowerCase();
  const has = (...words: string[]) => words.some((w) => text.includes(w));
  if (has('annul', 'rejet', 'retard', 'suspend', 'impay', 'incident')) return 'rouge';
  if (has('pay', 'valid', 'term', 'actif', 'service', 'confirm')) return 'vert';
  if (has('attent', 'cours', 'bas', 'planif', 'garage', 'suivi')) return 'orange';
  if (has('archiv')) return 'gris';
  return 'bleu';
}

const NAME_KEYS = [
  'numero_evenement',
  'numero_contrat',
  'immatriculation',
  'nom_complet',
  'designation',
  'libelle',
  'numero_dossier',
  'code_client',
  'code_produit',
  'reference_article',
  'numero',
];

export function displayName(record: RecordValues): string {
  for (const key of NAME_KEYS) {
    const value = textOf(record[key]).trim();
    if (value) return value;
  }
  for (const key of Object.keys(record)) {
    if (!/^(?:numero|reference|code)/.test(key)) continue;
    const value = textOf(record[key]).trim();
    if (value) return value;
  }
  return textOf(record['id']);
}

/** Header line: "<n> élément(s)", " (exemples)" when only samples are shown, " · Lecture seule". */
export function countLine(displayed: readonly RecordValues[], canWrite: boolean): string {
  const n = displayed.length;
  let text = `${n} ${n > 1 ? 'éléments' : 'élément'}`;
  if (n > 0 && displayed.every((r) => r['est_exemple'] === true)) text += ' (exemples)';
  if (!canWrite) text += ' · Lecture seule';
  return text;
}

/** Sum of each amount column over the displayed list, to hundredths; non-numbers ignored. */
export function columnTotals(
  displayed: readonly RecordValues[],
  keys: readonly string[],
): Record<string, number> {
  const totals: Record<string, number> = {};
  for (const key of keys) {
    let sum = 0;
    for (const record of displayed) {
      const value = record[key];
      const n =
        typeof value === 'number'
          ? value
          : typeof value === 'string' && value.trim() !== ''
            ? Number(value)
            : NaN;
      if (Number.isFinite(n)) sum += n;
    }
    totals[key] = Math.round(sum * 100) / 100;
  }
  return totals;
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

// ---------------------------------------------------------------------------------------------
// Form

export const draftKey = (module: ModuleDefinition, training: boolean) =>
  `kavori-draft-${module.id}-${training ? 'form' : 'op'}`;

export function readDraft(storage: KeyValueStore | undefined, key: string): RecordValues {
  try {
    const text = storage?.getItem(key);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as RecordValues)
      : {};
  } catch {
    return {};
  }
}

export function writeDraft(
  storage: KeyValueStore | undefined,
  key: string,
  values: RecordValues,
): void {
  try {
    storage?.setItem(key, JSON.stringify(values));
  } catch {
    // A full or blocked storage only loses the draft; typing goes on.
  }
}

export function removeDraft(storage: KeyValueStore | undefined, key: string): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Same as above.
  }
}

const isEmpty = (value: unknown) =>
  value === undefined || value === null || textOf(value).trim() === '';

/** A new record's form: the draft, completed with automatic values, today, first options. */
export function newFormValues(
  module: ModuleDefinition,
  draft: RecordValues,
  now: Date = new Date(),
): RecordValues {
  const values: RecordValues = {};
  for (const field of module.champs) {
    const drafted = draft[field.cle];
    if (!isEmpty(drafted)) {
      values[field.cle] = drafted;
      continue;
    }
    const auto = autoValue(field, now);
    if (auto !== undefined) values[field.cle] = auto;
    else if (field.type === 'date') values[field.cle] = frenchDate(now);
    else if ((field.type === 'select' || field.type === 'statut') && field.options?.length)
      values[field.cle] = field.options[0];
    else values[field.cle] = '';
  }
  return compute(module, values);
}

/** An existing record's form: every field of the module (empty when missing) and its id. */
export function editFormValues(module: ModuleDefinition, record: RecordValues): RecordValues {
  const values: RecordValues = { id: record['id'] };
  for (const field of module.champs) values[field.cle] = record[field.cle] ?? '';
  return values;
}

export function validateForm(
  module: ModuleDefinition,
  formValues: RecordValues,
): Record<string, string> {
  const values = compute(module, formValues);
  const errors: Record<string, string> = {};
  for (const field of module.champs) {
    const value = values[field.cle];
    if (field.obligatoire && isEmpty(value)) {
      errors[field.cle] = `Le champ « ${field.libelle} » est obligatoire.`;
      continue;
    }
    if (isEmpty(value)) continue;
    if (field.type === 'date') {
      const check = checkDateStrict(textOf(value));
      if (!check.ok) errors[field.cle] = check.message;
    } else if ((field.type === 'entier' || field.type === 'montant') && toNumber(value) < 0) {
      errors[field.cle] = `Le champ « ${field.libelle} » ne peut pas être négatif.`;
    }
  }
  return errors;
}

/**
 * What a save writes: form values with computed fields, never a sample, under the form's record id
 * and operation id. Stamps carried over from a stored record are dropped: its last `op_uuid` would
 * make the engine take the save for a replay of that operation.
 */
export function valuesToSave(
  module: ModuleDefinition,
  formValues: RecordValues,
  recordId?: string,
  opUuid?: string,
): RecordValues {
  const values: RecordValues = { ...compute(module, formValues), est_exemple: false };
  for (const stamp of ['version_enregistrement', 'cree_le', 'modifie_le', 'est_formation'])
    delete values[stamp];
  if (recordId) values['id'] = recordId;
  else delete values['id'];
  if (opUuid) values['op_uuid'] = opUuid;
  else delete values['op_uuid'];
  return values;
}
