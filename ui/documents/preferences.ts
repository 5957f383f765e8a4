/**
 * Per-device look of documents and tables, kept in local storage: one orientation per document
 * kind, and per module a table density with column and cell alignments. Unreadable or invalid
 * stored text always gives the defaults; failed writes are ignored.
 */
import type { FieldType } from '../core/catalogue';
import { localStore, readKey, removeKey, writeKey, type KeyValueStore } from '../platform/storage';

export type Orientation = 'portrait' | 'landscape';
export type DocumentKind = 'fiche' | 'liste' | 'vierge' | 'contrat';
export type HorizontalAlign = 'left' | 'center' | 'right';
export type VerticalAlign = 'top' | 'middle' | 'bottom';
export type Density = 'compact' | 'normal' | 'confort';

export interface AlignmentTriple {
  h: HorizontalAlign;
  v: VerticalAlign;
  pad: Density;
}

export type AlignmentEntry = Partial<AlignmentTriple>;

export interface OrientationPreferences {
  fiche: Orientation;
  liste: Orientation;
  vierge: Orientation;
  contrat: Orientation;
  derniere: Orientation;
}

export interface ModuleLayout {
  densiteGlobale: Density;
  colonnes: Record<string, AlignmentEntry>;
  cellules: Record<string, AlignmentEntry>;
}

export const ORIENTATION_KEY = 'kavori-doc-orientation-v1';
export const TABLE_LAYOUT_KEY = 'kavori-table-align-v1';
export const HEADER_ROW_ID = '__header__';

export const ORIENTATIONS: readonly Orientation[] = ['portrait', 'landscape'];
export const DENSITIES: readonly Density[] = ['compact', 'normal', 'confort'];
const H_VALUES: readonly HorizontalAlign[] = ['left', 'center', 'right'];
const V_VALUES: readonly VerticalAlign[] = ['top', 'middle', 'bottom'];

/** CSS padding of each density (vertical, then horizontal). */
export const CSS_PADDING: Record<Density, string> = {
  compact: '6px 9px',
  normal: '10px 12px',
  confort: '14px 16px',
};

export const ORIENTATION_LABELS: Record<Orientation, string> = {
  portrait: 'Portrait (A4 vertical)',
  landscape: 'Paysage (A4 horizontal)',
};
export const SHORT_ORIENTATION_LABELS: Record<Orientation, string> = {
  portrait: 'A4 Portrait',
  landscape: 'A4 Paysage',
};
export const CHOOSER_LABELS: Record<Orientation, string> = {
  portrait: 'Portrait',
  landscape: 'Paysage',
};

export function recommendedOrientation(kind: DocumentKind): Orientation {
  return kind === 'liste' || kind === 'vierge' ? 'landscape' : 'portrait';
}

export function defaultOrientations(): OrientationPreferences {
  return {
    fiche: 'portrait',
    liste: 'landscape',
    vierge: 'landscape',
    contrat: 'portrait',
    derniere: 'portrait',
  };
}

const isOneOf = <T extends string>(values: readonly T[], value: unknown): value is T =>
  typeof value === 'string' && (values as readonly string[]).includes(value);

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function parseStored(store: KeyValueStore | undefined, key: string): unknown {
  const text = readKey(store, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function readOrientations(
  store: KeyValueStore | undefined = localStore(),
): OrientationPreferences {
  const result = defaultOrientations();
  const stored = parseStored(store, ORIENTATION_KEY);
  if (!isPlainObject(stored)) return result;
  for (const key of Object.keys(result) as (keyof OrientationPreferences)[]) {
    const value = stored[key];
    if (isOneOf(ORIENTATIONS, value)) result[key] = value;
  }
  return result;
}

export function orientationOf(
  kind: DocumentKind,
  store: KeyValueStore | undefined = localStore(),
): Orientation {
  return readOrientations(store)[kind];
}

export function rememberOrientation(
  kind: DocumentKind,
  orientation: Orientation,
  store: KeyValueStore | undefined = localStore(),
): OrientationPreferences {
  const next = { ...readOrientations(store), [kind]: orientation, derniere: orientation };
  writeKey(store, ORIENTATION_KEY, JSON.stringify(next));
  return next;
}

export function resetOrientations(
  store: KeyValueStore | undefined = localStore(),
): OrientationPreferences {
  removeKey(store, ORIENTATION_KEY);
  return defaultOrientations();
}

// ---------------------------------------------------------------------------------------------
// Table layout

export function defaultLayout(): ModuleLayout {
  return { densiteGlobale: 'normal', colonnes: {}, cellules: {} };
}

function normaliseEntry(value: unknown): AlignmentEntry | undefined {
  if (!isPlainObject(value)) return undefined;
  const entry: AlignmentEntry = {};
  if (isOneOf(H_VALUES, value['h'])) entry.h = value['h'];
  if (isOneOf(V_VALUES, value['v'])) entry.v = value['v'];
  if (isOneOf(DENSITIES, value['pad'])) entry.pad = value['pad'];
  return Object.keys(entry).length === 0 ? undefined : entry;
}

function normaliseEntries(value: unknown): Record<string, AlignmentEntry> {
  const result: Record<string, AlignmentEntry> = {};
  if (!isPlainObject(value)) return result;
  for (const [key, raw] of Object.entries(value)) {
    const entry = normaliseEntry(raw);
    if (entry) result[key] = entry;
  }
  return result;
}

export function normaliseLayout(value: unknown): ModuleLayout {
  if (!isPlainObject(value)) return defaultLayout();
  return {
    densiteGlobale: isOneOf(DENSITIES, value['densiteGlobale'])
      ? value['densiteGlobale']
      : 'normal',
    colonnes: normaliseEntries(value['colonnes']),
    cellules: normaliseEntries(value['cellules']),
  };
}

export function readLayouts(
  store: KeyValueStore | undefined = localStore(),
): Record<string, ModuleLayout> {
  const stored = parseStored(store, TABLE_LAYOUT_KEY);
  const result: Record<string, ModuleLayout> = {};
  if (!isPlainObject(stored)) return result;
  for (const [moduleId, layout] of Object.entries(stored))
    result[moduleId] = normaliseLayout(layout);
  return result;
}

export function layoutOf(
  moduleId: string,
  store: KeyValueStore | undefined = localStore(),
): ModuleLayout {
  return readLayouts(store)[moduleId] ?? defaultLayout();
}

export function saveLayout(
  moduleId: string,
  layout: ModuleLayout,
  store: KeyValueStore | undefined = localStore(),
): ModuleLayout {
  const normalised = normaliseLayout(layout);
  const all = { ...readLayouts(store), [moduleId]: normalised };
  writeKey(store, TABLE_LAYOUT_KEY, JSON.stringify(all));
  return normalised;
}

export const cellKey = (recordId: string, fieldKey: string) => `${recordId}::${fieldKey}`;

export function withCell(
  layout: ModuleLayout,
  recordId: string,
  fieldKey: string,
  partial: AlignmentEntry,
): ModuleLayout {
  const key = cellKey(recordId, fieldKey);
  return {
    ...layout,
    cellules: { ...layout.cellules, [key]: { ...layout.cellules[key], ...partial } },
  };
}

export function withColumn(
  layout: ModuleLayout,
  fieldKey: string,
  partial: AlignmentEntry,
): ModuleLayout {
  return {
    ...layout,
    colonnes: { ...layout.colonnes, [fieldKey]: { ...layout.colonnes[fieldKey], ...partial } },
  };
}

export function withDensity(layout: ModuleLayout, density: Density): ModuleLayout {
  return { ...layout, densiteGlobale: density };
}

export function resetLayout(
  moduleId: string,
  store: KeyValueStore | undefined = localStore(),
): ModuleLayout {
  return saveLayout(moduleId, defaultLayout(), store);
}

export function adjustmentCount(layout: ModuleLayout): number {
  return (
    Object.keys(layout.cellules).length +
    Object.keys(layout.colonnes).length +
    (layout.densiteGlobale === 'normal' ? 0 : 1)
  );
}

const NUMERIC_CALCULATED =
  /total|reste|valeur|montant|cout|recette|solde|net|brut|prix|part|ecart|arriere|avance|moyenne|note|taux|qte|quantite|nb|nombre/;
const NUMERIC_OTHER =
  /montant|prix|total|reste|solde|tarif|cout|recette|salaire|frais|ecolage|acompte|versement|qte|quantite|moyenne/;
const CENTRED_START =
  /^(code|ref|reference|numero|num|matricule|immatriculation|prefixe|identifiant|id(?![a-z0-9]))/;

/** The horizontal alignment a column gets when the user has not chosen one. */
export function defaultAlignment(
  key: string,
  type: FieldType | string | undefined,
): HorizontalAlign {
  const t = String(type ?? '').toLowerCase();
  const k = key.toLowerCase();
  if (t === 'montant' || t === 'decimal' || t === 'entier') return 'right';
  if (t === 'calcule' ? NUMERIC_CALCULATED.test(k) : NUMERIC_OTHER.test(k)) return 'right';
  if (t === 'date' || t === 'statut') return 'center';
  if (CENTRED_START.test(k.trim()) || /date|statut|etat/.test(k)) return 'center';
  return 'left';
}

/** The alignment of one cell: its own entry, else its column's, else the defaults. */
export function resolveAlignment(
  layout: ModuleLayout,
  recordId: string,
  fieldKey: string,
  type: FieldType | string | undefined,
): AlignmentTriple {
  const cell = layout.cellules[cellKey(recordId, fieldKey)] ?? {};
  const column = layout.colonnes[fieldKey] ?? {};
  return {
    h: cell.h ?? column.h ?? defaultAlignment(fieldKey, type),
    v: cell.v ?? column.v ?? 'middle',
    pad: cell.pad ?? column.pad ?? layout.densiteGlobale ?? 'normal',
  };
}
