// The check of a record that arrives from elsewhere (a phone through the LAN server, a pulled
// change, a sync package): every field against its register, computed fields recomputed. The
// rules are a plain table derived from the catalogue; the LAN server is handed the same table and
// applies the same algorithm (lan_server/src/record_check.cpp), so that both answer alike.
import {
  MODULES,
  formulaValue,
  type FieldType,
  type Formula,
  type RecordValues,
} from './catalogue';
import { checkDateStrict } from './field-rules/dates';
import { LARGEST_NUMBER } from './field-rules/numbers';

export interface FieldRule {
  cle: string;
  libelle: string;
  type: FieldType;
  obligatoire?: true;
  options?: readonly string[];
  formule?: Formula;
}

export interface RecordRules {
  /** Members every stored record may carry besides its fields (identity and stamps). */
  membres: readonly string[];
  /** Longest `texte` value, longest `textarea` value, in characters (code points). */
  longueurTexte: number;
  longueurNote: number;
  /** Largest record, in bytes of its compact JSON text (UTF-8). */
  tailleFiche: number;
  /** Largest amount or count, in absolute value. */
  nombreMax: number;
  tables: Readonly<Record<string, readonly FieldRule[]>>;
}

export const RECORD_MEMBERS = [
  'id',
  'op_uuid',
  'version_enregistrement',
  'cree_le',
  'modifie_le',
  'est_exemple',
  'est_formation',
] as const;

/** The rules of every register, from the catalogue. */
export function recordRules(): RecordRules {
  const tables: Record<string, FieldRule[]> = {};
  for (const module of MODULES) {
    tables[module.table] = module.champs.map((field) => ({
      cle: field.cle,
      libelle: field.libelle,
      type: field.type,
      ...(field.obligatoire ? { obligatoire: true as const } : {}),
      ...(field.options ? { options: field.options } : {}),
      ...(field.formule ? { formule: field.formule } : {}),
    }));
  }
  return {
    membres: RECORD_MEMBERS,
    longueurTexte: 500,
    longueurNote: 5000,
    tailleFiche: 64 * 1024,
    nombreMax: LARGEST_NUMBER,
    tables,
  };
}

const RULES = recordRules();

export type RecordCheck =
  { ok: true; record: RecordValues } | { ok: false; message: string; champ?: string };

const PLAIN_NUMBER = /^-?[0-9]+(\.[0-9]+)?$/;
const SHOWN_KEY = /^[A-Za-z0-9_-]{1,64}$/;

const isBlank = (value: unknown) =>
  value === undefined || value === null || (typeof value === 'string' && value.trim() === '');

const codePoints = (text: string) => {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
};

function refuse(field: FieldRule, reason: string): RecordCheck {
  return { ok: false, message: `Champ « ${field.libelle} » : ${reason}`, champ: field.cle };
}

/** A number as a field holds it: a JSON number, or a plain decimal text read as one. */
function readNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && PLAIN_NUMBER.test(value)) return Number(value);
  return undefined;
}

/** The value to store for `field`, or the reason it is refused. */
function checkValue(
  rules: RecordRules,
  field: FieldRule,
  value: unknown,
): { value: unknown } | { reason: string } {
  switch (field.type) {
    case 'texte':
    case 'textarea': {
      if (typeof value !== 'string') return { reason: 'texte attendu.' };
      const longest = field.type === 'texte' ? rules.longueurTexte : rules.longueurNote;
      if (codePoints(value) > longest)
        return { reason: `texte trop long (${longest} caractères au plus).` };
      return { value };
    }
    case 'date': {
      if (typeof value !== 'string') return { reason: 'date attendue (JJ/MM/AAAA).' };
      const check = checkDateStrict(value);
      return check.ok ? { value } : { reason: check.message };
    }
    case 'select':
    case 'statut':
      if (typeof value !== 'string' || !(field.options ?? []).includes(value))
        return { reason: 'valeur hors de la liste proposée.' };
      return { value };
    case 'entier':
    case 'montant':
    case 'decimal': {
      const n = readNumber(value);
      if (n === undefined) return { reason: 'nombre attendu.' };
      if (Math.abs(n) > rules.nombreMax)
        return { reason: 'nombre trop grand (1 000 000 000 000 000 au plus).' };
      if (field.type !== 'decimal' && (!Number.isInteger(n) || n < 0))
        return { reason: 'nombre entier positif ou nul attendu.' };
      return { value: n };
    }
    default:
      return { value };
  }
}

/**
 * Checks `record` against the register of `table`: no unknown member, every field of its type
 * (texts within their length, dates that exist, list values among the options, whole
 * non-negative counts and amounts), required fields filled, the whole record within its size.
 * Answers the record to store, with numbers read and computed fields recomputed, or the French
 * reason naming the field.
 */
export function checkRecord(
  table: string,
  record: unknown,
  rules: RecordRules = RULES,
): RecordCheck {
  const fields = Object.prototype.hasOwnProperty.call(rules.tables, table)
    ? rules.tables[table]
    : undefined;
  if (!fields) return { ok: false, message: `Table inconnue : « ${table} ».` };
  if (typeof record !== 'object' || record === null || Array.isArray(record))
    return { ok: false, message: 'Enregistrement manquant.' };
  const given = record as RecordValues;
  const id = given['id'];
  if (typeof id !== 'string' || id === '')
    return { ok: false, message: "Identifiant d'enregistrement manquant.", champ: 'id' };

  const known = new Set<string>(rules.membres);
  for (const field of fields) known.add(field.cle);
  for (const key of Object.keys(given)) {
    if (known.has(key)) continue;
    const shown = SHOWN_KEY.test(key) ? ` « ${key} »` : '';
    return { ok: false, message: `Champ inconnu${shown} pour ce registre.`, champ: key };
  }
  const size = new TextEncoder().encode(JSON.stringify(given)).length;
  if (size > rules.tailleFiche)
    return {
      ok: false,
      message: `Fiche trop volumineuse (${Math.floor(rules.tailleFiche / 1024)} Kio au plus).`,
    };

  const result: RecordValues = { ...given };
  for (const field of fields) {
    if (field.type === 'calcule') continue;
    const value = given[field.cle];
    if (isBlank(value)) {
      if (field.obligatoire) return refuse(field, 'valeur obligatoire.');
      continue;
    }
    const checked = checkValue(rules, field, value);
    if ('reason' in checked) return refuse(field, checked.reason);
    result[field.cle] = checked.value;
  }
  for (const field of fields) {
    if (field.type !== 'calcule' || !field.formule) continue;
    result[field.cle] = formulaValue(field.formule, result);
  }
  return { ok: true, record: result };
}
