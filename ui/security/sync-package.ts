// Sync packages: every non-training record of the five modules and the tombstone list, carried by
// file between two installations, with the organisation and installation that made them. The
// import weighs records and deletions by what was last exchanged (exchanges.ts), not by version
// numbers or clocks: a side that did not change since takes the other's version, and records
// changed on both sides become conflicts for the user to settle, unless nothing a person sees
// differs.
import {
  MODULES,
  findModuleByTable,
  isModuleTable,
  MODULE_STORES,
  recordName,
} from '../core/catalogue';
import { checkRecord } from '../core/record-check';
import { reportDatabaseError, type KavoriDatabase } from '../core/database';
import { writeWithJournal } from '../core/journal';
import { announceChanges } from '../core/record-changes';
import { MEDIA_TYPES } from '../platform/media-types';
import type { KeyValueStore } from '../platform/storage';
import {
  VersionConflictError,
  saveRecord,
  type PendingConflict,
} from '../core/record-engine/records';
import type { StoredRecord } from '../core/record-engine/stored-record';
import {
  applyIncomingTombstonesIn,
  deletionOutcome,
  forgetTombstonesIn,
  readTombstones,
  tombstoneKey,
  type DeletionRefusal,
  type Tombstone,
} from '../core/record-engine/tombstones';
import {
  markKey,
  marksOfTable,
  readExchangeMarks,
  readExchangeMarksIn,
  writeExchangeMarksIn,
} from '../core/record-engine/exchanges';
import { readStructure } from '../core/organisation';
import { readJsonSource } from './backup-envelope';
import { openDatabase } from '../core/database';

export const SYNC_INVALID = 'Fichier de synchronisation invalide.';
export const SYNC_EXPORT_FAILED = "Échec de l'export du paquet de synchronisation.";
export const BACKUP_NOT_PACKAGE =
  "Ce fichier est une sauvegarde chiffrée, pas un paquet de synchronisation : restaurez-la depuis les Paramètres (« Restaurer sauvegarde »). Rien n'a été importé.";
export const NOT_A_PACKAGE =
  "Ce fichier n'est pas un paquet de synchronisation de l'application. Rien n'a été importé.";
export const unknownPackageFormat = (value: unknown) =>
  `Ce paquet de synchronisation est au format « ${String(JSON.stringify(value)).slice(0, 40)} », que cette version de l'application ne sait pas lire (format 1). Rien n'a été importé.`;
export const SYNC_MEDIA_TYPE = MEDIA_TYPES.json;

export const syncFileName = (now: Date) => `sync-mrv-${now.getTime()}.json`;

export type { ConflictSource, PendingConflict } from '../core/record-engine/records';

/** The organisation a package comes from: its identifier and its name when it was made. */
export interface PackageOrganisation {
  id: string;
  nom: string;
}

export interface SyncPackage {
  version_format: 1;
  appareil_emetteur: string;
  genere_le: string;
  tables: Record<string, StoredRecord[]>;
  tombstones: Tombstone[];
  /** Absent from packages of earlier versions, which are read as they were. */
  organisation?: PackageOrganisation;
  /** Per table, per record id: the `op_uuid` the emitter last exchanged. Optional on read. */
  derniers_echanges?: Record<string, Record<string, string>>;
}

const ORGANISATION_KEY = 'organisation_sync';
const ASSOCIATES_KEY = 'organisations_associees';

/**
 * This installation's organisation identifier, made once and kept in `meta`: packages carry it,
 * so that an import can tell a package of another organisation.
 */
export async function organisationId(db: KavoriDatabase): Promise<string> {
  const known = await knownOrganisationId(db);
  if (known !== undefined) return known;
  const made = crypto.randomUUID();
  await db.put('meta', { cle: ORGANISATION_KEY, valeur: made });
  return made;
}

async function knownOrganisationId(db: KavoriDatabase): Promise<string | undefined> {
  const known = (await db.get('meta', ORGANISATION_KEY))?.valeur;
  return typeof known === 'string' && known !== '' ? known : undefined;
}

async function organisationName(db: KavoriDatabase): Promise<string> {
  return String((await readStructure(db))?.nomOrganisme ?? '').trim() || 'sans nom';
}

async function associates(db: KavoriDatabase): Promise<string[]> {
  const list = (await db.get('meta', ASSOCIATES_KEY))?.valeur;
  return Array.isArray(list) ? list.filter((v): v is string => typeof v === 'string') : [];
}

/** The package of this installation: real records (samples included) and every tombstone. */
export async function buildSyncPackage(
  db: KavoriDatabase,
  device: string,
  now: Date = new Date(),
): Promise<SyncPackage> {
  const tables: Record<string, StoredRecord[]> = {};
  for (const m of MODULES) {
    const all = (await db.getAll(m.table)) as StoredRecord[];
    tables[m.table] = all.filter((r) => r.est_formation !== true);
  }
  const marks = await readExchangeMarks(db);
  const exchanged: Record<string, Record<string, string>> = {};
  for (const m of MODULES) exchanged[m.table] = marksOfTable(marks, m.table);
  return {
    version_format: 1,
    appareil_emetteur: device,
    genere_le: now.toISOString(),
    tables,
    tombstones: await readTombstones(db),
    organisation: { id: await organisationId(db), nom: await organisationName(db) },
    derniers_echanges: exchanged,
  };
}

export const syncPackageText = (pkg: SyncPackage) => JSON.stringify(pkg, null, 2);

/** `value` as JSON indented by two spaces, its lines after the first shifted by `depth` levels. */
const indented = (value: unknown, depth: number) =>
  JSON.stringify(value, null, 2).replace(/\n/g, `\n${'  '.repeat(depth)}`);

const PART_CHARS = 1 << 20;

/**
 * The package's file as a Blob, the same text as `syncPackageText`, written record by record into
 * parts of about a megabyte: a package of a hundred thousand records is never one text.
 */
export function syncPackageBlob(pkg: SyncPackage): Blob {
  const parts: string[] = [];
  let pending: string[] = [];
  let size = 0;
  const emit = (text: string) => {
    pending.push(text);
    size += text.length;
    if (size >= PART_CHARS) {
      parts.push(pending.join(''));
      pending = [];
      size = 0;
    }
  };
  emit('{\n');
  const members = Object.entries(pkg).filter(([, value]) => value !== undefined);
  members.forEach(([key, value], i) => {
    const comma = i < members.length - 1 ? ',' : '';
    if (key !== 'tables') {
      emit(`  ${JSON.stringify(key)}: ${indented(value, 1)}${comma}\n`);
      return;
    }
    const tables = Object.entries(pkg.tables);
    emit(tables.length === 0 ? '  "tables": {}' : '  "tables": {\n');
    tables.forEach(([table, records], t) => {
      if (records.length === 0) emit(`    ${JSON.stringify(table)}: []`);
      else {
        emit(`    ${JSON.stringify(table)}: [\n`);
        records.forEach((record, r) => {
          emit(`      ${indented(record, 3)}${r < records.length - 1 ? ',' : ''}\n`);
        });
        emit('    ]');
      }
      emit(t < tables.length - 1 ? ',\n' : '\n');
    });
    if (tables.length > 0) emit('  }');
    emit(`${comma}\n`);
  });
  emit('}');
  parts.push(pending.join(''));
  return new Blob(parts, { type: SYNC_MEDIA_TYPE });
}

/** The package file of the database named `base` (the work of the backup worker). */
export async function syncPackageFileOf(base: string, device: string, now: Date): Promise<Blob> {
  const db = await openDatabase(base);
  try {
    const pkg = await buildSyncPackage(db, device, now);
    return syncPackageBlob(pkg);
  } finally {
    db.close();
  }
}

/** `importSyncPackage` into the database named `base` (the work of the backup worker). */
export async function importSyncPackageInto(
  base: string,
  source: Blob | string,
  user: string,
  options: ImportOptions,
): Promise<ImportOutcome> {
  const db = await openDatabase(base);
  try {
    return await importSyncPackage(db, source, user, options);
  } finally {
    db.close();
  }
}

export function syncExportMessage(tombstones: number, output: { ok: boolean; message: string }) {
  return output.ok
    ? `Paquet de synchronisation exporté (incluant ${tombstones} suppression(s)). ${output.message}`
    : output.message;
}

/** A short, stable name of this installation, kept in browser storage (informative only). */
export function installationId(storage: KeyValueStore | undefined): string {
  const key = 'kavori-appareil-v1';
  try {
    const known = storage?.getItem(key);
    if (known) return known;
    const made = `mrv-${crypto.randomUUID().slice(0, 8)}`;
    storage?.setItem(key, made);
    return made;
  } catch {
    return 'mrv-inconnu';
  }
}

/** A missing or unreadable version counts as 1. */
export const versionOf = (record: { version_enregistrement?: unknown } | undefined) => {
  const v = record?.version_enregistrement;
  return typeof v === 'number' && Number.isFinite(v) ? v : 1;
};

/**
 * A record's content for comparison: `modifie_le` and `op_uuid` emptied (added at the end when
 * absent), compact JSON in stored member order, so that member order counts.
 */
export function contentKey(record: Record<string, unknown>): string {
  return JSON.stringify({ ...record, modifie_le: '', op_uuid: '' });
}

/** Members a person never sees as a record's content: left out of comparisons. */
export const SYSTEM_MEMBERS: ReadonlySet<string> = new Set([
  'id',
  'op_uuid',
  'cree_le',
  'modifie_le',
  'version_enregistrement',
  'est_exemple',
  'est_formation',
]);

/** A value as the conflict dialog shows it: "—" when missing or null. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return '—';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** Whether two versions of a record show the same thing in every member a person sees. */
export function visiblyEqual(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (SYSTEM_MEMBERS.has(key)) continue;
    if (valueText(a[key]) !== valueText(b[key])) return false;
  }
  return true;
}

/**
 * Of two versions equal in all a person sees, the one both installations keep: the higher
 * version, then the greater `op_uuid`, so that each side picks the same one.
 */
function agreedVersion(a: StoredRecord, b: StoredRecord): StoredRecord {
  if (versionOf(a) !== versionOf(b)) return versionOf(a) > versionOf(b) ? a : b;
  return String(a.op_uuid) >= String(b.op_uuid) ? a : b;
}

export interface TableMerge {
  added: StoredRecord[];
  /** Records the other side changed and this one did not: taken whole. */
  replaced: StoredRecord[];
  /** Changed on both sides to the same visible content: the agreed version, written quietly. */
  aligned: StoredRecord[];
  conflicts: PendingConflict[];
  /** New exchange marks, by record id. */
  marks: Map<string, string>;
}

/**
 * Classifies incoming records against the local ones, in package order, by what was exchanged:
 * `marks` are this side's marks of the table, `senderMarks` those the package carries. A record
 * still at the version last exchanged has not changed on its side since; when both sides changed
 * it, it is a conflict, unless nothing a person sees differs. Version numbers count edits, not
 * who saw whom, and decide nothing here.
 */
export function mergeTable(
  local: readonly StoredRecord[],
  incoming: readonly StoredRecord[],
  table: string,
  marks: ReadonlyMap<string, string> = new Map(),
  senderMarks: Readonly<Record<string, string>> = {},
): TableMerge {
  const byId = new Map(local.map((r) => [String(r.id), r]));
  const result: TableMerge = {
    added: [],
    replaced: [],
    aligned: [],
    conflicts: [],
    marks: new Map(),
  };
  for (const record of incoming) {
    const mine = byId.get(record.id);
    if (!mine) {
      result.added.push(record);
      result.marks.set(record.id, record.op_uuid);
      continue;
    }
    const mark = marks.get(record.id);
    const senderMark = Object.hasOwn(senderMarks, record.id) ? senderMarks[record.id] : undefined;
    const sameVersion = mine.op_uuid === record.op_uuid && contentKey(mine) === contentKey(record);
    if (sameVersion) {
      result.marks.set(record.id, record.op_uuid);
    } else if (record.op_uuid === mark || record.op_uuid === senderMark) {
      // Unchanged there since the last exchange: this side's version stands.
    } else if ((mark !== undefined && mine.op_uuid === mark) || mine.op_uuid === senderMark) {
      result.replaced.push(record);
      result.marks.set(record.id, record.op_uuid);
    } else if (visiblyEqual(mine, record)) {
      // Both sides keep the same version: the other one takes this side's, when agreed, at
      // the next exchange, since it is marked as the version the other side holds.
      if (agreedVersion(mine, record) === record) result.aligned.push(record);
      result.marks.set(record.id, record.op_uuid);
    } else {
      result.conflicts.push({
        table,
        id: record.id,
        local: mine,
        distant: record,
        source: 'paquet',
      });
    }
  }
  return result;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A package's `derniers_echanges`: only text marks of known tables are kept. */
function readSenderMarks(value: unknown): Map<string, Record<string, string>> {
  const out = new Map<string, Record<string, string>>();
  if (!isPlainObject(value)) return out;
  for (const m of MODULES) {
    const given = value[m.table];
    if (!isPlainObject(given)) continue;
    const marks: Record<string, string> = {};
    for (const [id, op] of Object.entries(given)) if (typeof op === 'string') marks[id] = op;
    out.set(m.table, marks);
  }
  return out;
}

function readOrganisation(value: unknown): PackageOrganisation | undefined {
  if (!isPlainObject(value) || typeof value['id'] !== 'string' || value['id'] === '') {
    return undefined;
  }
  const nom = typeof value['nom'] === 'string' ? value['nom'].trim().slice(0, 120) : '';
  return { id: value['id'], nom: nom || 'sans nom' };
}

const validRecord = (v: unknown): v is StoredRecord =>
  isPlainObject(v) &&
  typeof v['id'] === 'string' &&
  v['id'] !== '' &&
  (v['version_enregistrement'] === undefined || Number.isInteger(v['version_enregistrement']));

/** A received record its register's check refused: its name as a person knows it, and why. */
export interface RefusedRecord {
  fiche: string;
  motif: string;
}

/** How many refused records the import message names one by one. */
const REFUSALS_NAMED = 5;

export interface ImportCounts {
  ajoutes: number;
  maj: number;
  supprimes: number;
  conflits: number;
  invalides: number;
  /** Records refused by their register's check, not imported. */
  refusees: RefusedRecord[];
  nonRecrees: number;
  /** Deletions of records held here that were not applied, by reason. */
  suppressionsRefusees: Record<DeletionRefusal, number>;
}

/** A package of another organisation, not imported until the user agrees. */
export interface ForeignOrigin {
  organisation: PackageOrganisation;
  appareil: string;
  /** This installation's organisation name, for the question. */
  ici: string;
}

export interface ImportOutcome {
  ok: boolean;
  message: string;
  conflicts: PendingConflict[];
  counts?: ImportCounts;
  /** Set when nothing was imported because the package comes from another organisation. */
  autreOrganisation?: ForeignOrigin;
}

const REFUSAL_REASONS: Record<DeletionRefusal, string> = {
  futur: 'datée(s) dans le futur',
  modifiee: 'fiche(s) modifiée(s) ici depuis le dernier échange',
  jamaisEchangee: "fiche(s) jamais échangée(s) avec l'installation qui les a supprimées",
};

export function importMessage(c: ImportCounts): string {
  let text = `Synchronisation : ${c.ajoutes} ajouté(s), ${c.maj} mis à jour, ${c.supprimes} supprimé(s), ${c.conflits} conflit(s) à arbitrer.`;
  const refusals = (Object.keys(REFUSAL_REASONS) as DeletionRefusal[]).filter(
    (reason) => c.suppressionsRefusees[reason] > 0,
  );
  if (refusals.length > 0) {
    const notApplied = refusals.reduce((n, reason) => n + c.suppressionsRefusees[reason], 0);
    const why = refusals.map((r) => `${c.suppressionsRefusees[r]} ${REFUSAL_REASONS[r]}`);
    text += ` Suppressions : ${c.supprimes} appliquée(s), ${notApplied} non appliquée(s) (${why.join(' ; ')}).`;
  }
  if (c.invalides > 0) {
    text += ` ${c.invalides} fiche(s) ignorée(s) (identifiant ou version invalide).`;
  }
  if (c.refusees.length > 0) {
    const named = c.refusees.slice(0, REFUSALS_NAMED).map((r) => `« ${r.fiche} » (${r.motif})`);
    const more = c.refusees.length - named.length;
    text += ` ${c.refusees.length} fiche(s) refusée(s), non importée(s) : ${named.join(' ; ')}${more > 0 ? ` ; et ${more} autre(s)` : ''}.`;
  }
  if (c.nonRecrees > 0) {
    text += ` ${c.nonRecrees} fiche(s) supprimée(s) ici depuis leur dernière modification, non recréée(s).`;
  }
  return text;
}

/** The question asked before importing a package of another organisation. */
export const foreignQuestion = (o: ForeignOrigin) =>
  `Ce paquet vient d'une autre organisation : « ${o.organisation.nom} » (installation ${o.appareil}). L'importer mêlerait ses fiches à celles de « ${o.ici} ».`;

export const foreignDeclined = (o: ForeignOrigin) =>
  `Import annulé : le paquet de « ${o.organisation.nom} » n'a pas été importé.`;

interface CheckedPackage {
  tombstones: Tombstone[];
  tables: Map<string, StoredRecord[]>;
  invalid: number;
  rejected: RefusedRecord[];
  organisation: PackageOrganisation | undefined;
  appareil: string;
  senderMarks: Map<string, Record<string, string>>;
}

/**
 * Reads what the import may use; a file that is not a package is refused whole, with what it is
 * when that can be told (an encrypted backup, a later format).
 */
function checkPackage(value: unknown): CheckedPackage | { refused: string } {
  if (!isPlainObject(value)) return { refused: SYNC_INVALID };
  if (['donnees', 'sel', 'iv', 'kdf', 'algorithme'].some((member) => member in value)) {
    return { refused: BACKUP_NOT_PACKAGE };
  }
  if (value['version_format'] !== undefined && value['version_format'] !== 1) {
    return { refused: unknownPackageFormat(value['version_format']) };
  }
  const given = value['tables'];
  if (!isPlainObject(given) && !Array.isArray(value['tombstones'])) {
    return { refused: NOT_A_PACKAGE };
  }
  const tombstones = Array.isArray(value['tombstones'])
    ? (value['tombstones'].filter(isPlainObject) as unknown as Tombstone[])
    : [];
  const tables = new Map<string, StoredRecord[]>();
  const rejected: RefusedRecord[] = [];
  let invalid = 0;
  if (isPlainObject(given)) {
    for (const m of MODULES) {
      const list = given[m.table];
      if (!Array.isArray(list)) continue;
      // Every record passes its register's check (types, list options, dates, sizes, computed
      // fields recomputed) before any write; a refused one is named in the import message.
      const kept: StoredRecord[] = [];
      for (const item of list) {
        if (!validRecord(item)) {
          invalid += 1;
          continue;
        }
        const check = checkRecord(m.table, item);
        if (check.ok) kept.push(check.record as StoredRecord);
        else
          rejected.push({
            fiche: recordName(m, item) || item.id.slice(0, 12),
            motif: check.message,
          });
      }
      tables.set(m.table, kept);
    }
  }
  return {
    tombstones,
    tables,
    invalid,
    rejected,
    organisation: readOrganisation(value['organisation']),
    appareil: typeof value['appareil_emetteur'] === 'string' ? value['appareil_emetteur'] : '?',
    senderMarks: readSenderMarks(value['derniers_echanges']),
  };
}

/** What an import does with the organisation of the package, once it may go ahead. */
type OriginStep = { remember?: string; adopt?: string };

/**
 * Whether the package may be merged here: it names no organisation (an earlier version), or
 * this one, or one already accepted (remembered as such). An installation that holds no records
 * yet joins the package's organisation, so that its own packages are then known there. Otherwise
 * answers the question to ask; nothing is written here.
 */
async function checkOrigin(
  db: KavoriDatabase,
  pkg: CheckedPackage,
  accepted: string | undefined,
): Promise<OriginStep | { ask: ForeignOrigin }> {
  const origin = pkg.organisation;
  if (!origin) return {};
  if (origin.id === (await knownOrganisationId(db))) return {};
  if ((await associates(db)).includes(origin.id)) return {};
  let held = 0;
  for (const m of MODULES) held += await db.count(m.table);
  if (held === 0) return { adopt: origin.id };
  if (accepted === origin.id) return { remember: origin.id };
  return { ask: { organisation: origin, appareil: pkg.appareil, ici: await organisationName(db) } };
}

export interface ImportOptions {
  /** The organisation of the package the user agreed to import although it is another one. */
  accepterOrganisation?: string;
  /** This clock's instant, in milliseconds (deletions dated beyond it are refused). */
  now?: number;
}

/**
 * Imports a package in one transaction: a failure leaves the database as it was. A package of
 * another organisation is not imported until the user agrees (`autreOrganisation`). Incoming
 * tombstones go through the record engine; records deleted here are not brought back while the
 * other side still holds the version deleted or last exchanged; an added record takes its
 * tombstone off the list. The exchange marks of every record settled are written with it.
 */
export async function importSyncPackage(
  db: KavoriDatabase,
  source: Blob | string,
  user: string,
  options: ImportOptions = {},
): Promise<ImportOutcome> {
  let checked: CheckedPackage | { refused: string };
  try {
    checked = checkPackage(await readJsonSource(source));
  } catch {
    checked = { refused: SYNC_INVALID };
  }
  if ('refused' in checked) return { ok: false, message: checked.refused, conflicts: [] };
  const pkg = checked;
  try {
    const origin = await checkOrigin(db, pkg, options.accepterOrganisation);
    if ('ask' in origin) {
      return {
        ok: false,
        message: foreignQuestion(origin.ask),
        conflicts: [],
        autreOrganisation: origin.ask,
      };
    }
    const { counts, conflicts } = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
      if (origin.adopt) {
        await tx.objectStore('meta').put({ cle: ORGANISATION_KEY, valeur: origin.adopt });
      }
      if (origin.remember) {
        const known = (await tx.objectStore('meta').get(ASSOCIATES_KEY))?.valeur;
        const list = Array.isArray(known) ? known : [];
        await tx
          .objectStore('meta')
          .put({ cle: ASSOCIATES_KEY, valeur: [...list, origin.remember] });
      }
      const marks = await readExchangeMarksIn(tx);
      const applied = await applyIncomingTombstonesIn(tx, journal, pkg.tombstones, user, {
        marks,
        ...(options.now === undefined ? {} : { now: options.now }),
      });
      const counts: ImportCounts = {
        ajoutes: 0,
        maj: 0,
        supprimes: applied.deleted,
        conflits: 0,
        invalides: pkg.invalid,
        refusees: pkg.rejected,
        nonRecrees: 0,
        suppressionsRefusees: applied.refused,
      };
      const tombstones = new Map(applied.list.map((t) => [tombstoneKey(t), t]));
      const conflicts: PendingConflict[] = [];
      for (const m of MODULES) {
        const incoming = pkg.tables.get(m.table);
        if (!incoming) continue;
        const records = tx.objectStore(m.table);
        const local = (await records.getAll()) as StoredRecord[];
        const training = new Set(local.filter((r) => r.est_formation === true).map((r) => r.id));
        const tableMarks = new Map(Object.entries(marksOfTable(marks, m.table)));
        const merge = mergeTable(
          local,
          incoming.filter((r) => r.est_formation !== true && !training.has(r.id)),
          m.table,
          tableMarks,
          pkg.senderMarks.get(m.table),
        );
        const revived = new Set<string>();
        for (const record of merge.added) {
          const key = tombstoneKey({ table: m.table, id: record.id });
          const deletion = tombstones.get(key);
          if (deletion && deletionOutcome(deletion, record, tableMarks.get(record.id)) === true) {
            counts.nonRecrees += 1;
            merge.marks.delete(record.id);
            continue;
          }
          if (deletion) {
            tombstones.delete(key);
            revived.add(record.id);
          }
          await records.put(record);
          counts.ajoutes += 1;
        }
        await forgetTombstonesIn(tx, m.table, revived);
        for (const record of merge.replaced) await records.put(record);
        for (const record of merge.aligned) await records.put(record);
        for (const [id, op] of merge.marks) marks.set(markKey(m.table, id), op);
        counts.maj += merge.replaced.length;
        counts.conflits += merge.conflicts.length;
        conflicts.push(...merge.conflicts);
      }
      await writeExchangeMarksIn(tx, marks);
      await journal.append(
        user,
        'SYNC_PAQUET',
        'sync_locale',
        `ajoutes=${counts.ajoutes};maj=${counts.maj};conflits=${counts.conflits}`,
      );
      return { counts, conflicts };
    });
    announceChanges(MODULE_STORES.map((store) => ({ store, ids: 'all' as const })));
    return { ok: true, message: importMessage(counts), conflicts, counts };
  } catch {
    return { ok: false, message: SYNC_INVALID, conflicts: [] };
  }
}

export type ConflictChoice = 'local' | 'distant';

export interface ResolveOutcome {
  ok: boolean;
  message: string;
  record?: StoredRecord;
  /** The same conflict compared anew (the record changed meanwhile): shown instead. */
  again?: PendingConflict;
}

/**
 * The record as a person knows it (number and plate, name, …), from whichever side still holds
 * its values; the start of its id when neither does.
 */
export function conflictRecordName(c: PendingConflict): string {
  const module = findModuleByTable(c.table);
  const name = module && (recordName(module, c.local) || recordName(module, c.distant));
  return name || c.id.slice(0, 12);
}

/**
 * Settles a package conflict: the chosen side is written under a version above both, in one
 * transaction with its audit entry. The stored record is read again first: when it changed or
 * disappeared since the conflict was found, the conflict is dropped and nothing is written.
 */
export async function resolvePackageConflict(
  db: KavoriDatabase,
  conflict: PendingConflict,
  choice: ConflictChoice,
  user: string,
  now: Date = new Date(),
): Promise<ResolveOutcome> {
  if (!isModuleTable(conflict.table)) {
    return { ok: false, message: `Conflit abandonné : table inconnue « ${conflict.table} ».` };
  }
  const table = conflict.table;
  const version = Math.max(versionOf(conflict.local), versionOf(conflict.distant)) + 1;
  try {
    const outcome = await writeWithJournal(
      db,
      [table],
      async (tx, journal): Promise<ResolveOutcome> => {
        const records = tx.objectStore(table);
        const current = (await records.get(conflict.id)) as StoredRecord | undefined;
        if (!current) {
          return {
            ok: false,
            message: `Conflit abandonné sur ${conflictRecordName(conflict)} : la fiche a été supprimée depuis l'import.`,
          };
        }
        if (JSON.stringify(current) !== JSON.stringify(conflict.local)) {
          return {
            ok: false,
            message: `Conflit abandonné sur ${conflictRecordName(conflict)} : la fiche a été modifiée depuis l'import ; importez de nouveau le paquet pour comparer.`,
          };
        }
        const chosen = choice === 'local' ? conflict.local : conflict.distant;
        const record: StoredRecord = {
          ...chosen,
          version_enregistrement: version,
          op_uuid: crypto.randomUUID(),
          modifie_le: now.toISOString(),
        };
        await records.put(record);
        // Both sides' versions are now known here: the other side's, unchanged there, no longer
        // counts as a change, and this record as a change of it.
        const marks = await readExchangeMarksIn(tx);
        marks.set(markKey(table, conflict.id), conflict.distant.op_uuid);
        await writeExchangeMarksIn(tx, marks);
        await journal.append(
          user,
          choice === 'local' ? 'CONFLIT_RESOLU_LOCAL' : 'CONFLIT_RESOLU_DISTANT',
          `${table}:${conflict.id}`,
          `version=${version}`,
        );
        const label =
          choice === 'local' ? 'version locale conservée' : 'version distante appliquée';
        return {
          ok: true,
          message: `Conflit résolu sur ${conflictRecordName(conflict)} (${label}).`,
          record,
        };
      },
    );
    if (outcome.ok) announceChanges([{ store: table, ids: [conflict.id] }]);
    return outcome;
  } catch {
    return {
      ok: false,
      message: `Conflit non résolu sur ${conflictRecordName(conflict)} : la base de données n'a pas pu enregistrer la fiche.`,
    };
  }
}

/** The module name of a table, or the table name itself. */
export const moduleNameOf = (table: string) => findModuleByTable(table)?.nom ?? table;

/**
 * Settles the conflict of a form saved over a record changed elsewhere. Keeping the local version
 * saves the form's values through the engine over the version shown as distant, checked again: a
 * record changed once more gives the same values against its newer version (`again`), a deleted
 * one drops the conflict; taking the distant one writes nothing.
 */
export async function resolveFormConflict(
  db: KavoriDatabase,
  conflict: PendingConflict,
  choice: ConflictChoice,
  user: string,
): Promise<ResolveOutcome> {
  const id = conflictRecordName(conflict);
  if (choice === 'distant') {
    return { ok: true, message: `Conflit résolu sur ${id} (version distante appliquée).` };
  }
  const {
    op_uuid: _op,
    version_enregistrement: _version,
    cree_le: _created,
    modifie_le: _modified,
    est_formation: training,
    ...values
  } = conflict.local;
  try {
    const record = await saveRecord(
      db,
      conflict.table,
      values,
      user,
      training === true,
      versionOf(conflict.distant),
    );
    return { ok: true, message: `Conflit résolu sur ${id} (version locale conservée).`, record };
  } catch (error) {
    if (error instanceof VersionConflictError && error.stored) {
      // Changed once more meanwhile: the typed values stay, now beside the newer version.
      return {
        ok: false,
        message: `La fiche ${id} a encore été modifiée ailleurs : vos valeurs sont gardées, comparez-les à la version la plus récente.`,
        again: { ...conflict, distant: error.stored },
      };
    }
    if (error instanceof VersionConflictError) {
      return {
        ok: false,
        message: `Conflit abandonné sur ${id} : la fiche a été supprimée entre-temps ; rouvrez-la pour la modifier.`,
      };
    }
    return {
      ok: false,
      message: `Conflit non résolu sur ${id} : ${reportDatabaseError(error)}`,
    };
  }
}
