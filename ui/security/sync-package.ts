// Sync packages: every non-training record of the five modules and the tombstone list, carried by
// file between two installations. The import weighs records and deletions by time, so that nothing
// is deleted blindly nor brought back after a later deletion; records changed on both sides at the
// same version become conflicts for the user to settle.
import { MODULES, findModuleByTable, isModuleTable, MODULE_STORES } from '../core/catalogue';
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
  deletionCovers,
  forgetTombstonesIn,
  readTombstones,
  tombstoneKey,
  type Tombstone,
} from '../core/record-engine/tombstones';
import { readJsonSource } from './backup';

export const SYNC_INVALID = 'Fichier de synchronisation invalide.';
export const BACKUP_NOT_PACKAGE =
  "Ce fichier est une sauvegarde chiffrée, pas un paquet de synchronisation : restaurez-la depuis les Paramètres (« Restaurer sauvegarde »). Rien n'a été importé.";
export const NOT_A_PACKAGE =
  "Ce fichier n'est pas un paquet de synchronisation de l'application. Rien n'a été importé.";
export const unknownPackageFormat = (value: unknown) =>
  `Ce paquet de synchronisation est au format « ${String(JSON.stringify(value)).slice(0, 40)} », que cette version de l'application ne sait pas lire (format 1). Rien n'a été importé.`;
export const SYNC_MEDIA_TYPE = MEDIA_TYPES.json;

export const syncFileName = (now: Date) => `sync-mrv-${now.getTime()}.json`;

export type { ConflictSource, PendingConflict } from '../core/record-engine/records';

export interface SyncPackage {
  version_format: 1;
  appareil_emetteur: string;
  genere_le: string;
  tables: Record<string, StoredRecord[]>;
  tombstones: Tombstone[];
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
  return {
    version_format: 1,
    appareil_emetteur: device,
    genere_le: now.toISOString(),
    tables,
    tombstones: await readTombstones(db),
  };
}

export const syncPackageText = (pkg: SyncPackage) => JSON.stringify(pkg, null, 2);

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

export interface TableMerge {
  added: StoredRecord[];
  replaced: StoredRecord[];
  conflicts: PendingConflict[];
}

/** Classifies incoming records against the local ones, in package order. */
export function mergeTable(
  local: readonly StoredRecord[],
  incoming: readonly StoredRecord[],
  table: string,
): TableMerge {
  const byId = new Map(local.map((r) => [String(r.id), r]));
  const result: TableMerge = { added: [], replaced: [], conflicts: [] };
  for (const record of incoming) {
    const mine = byId.get(record.id);
    if (!mine) {
      result.added.push(record);
    } else if (versionOf(record) > versionOf(mine)) {
      result.replaced.push(record);
    } else if (versionOf(record) === versionOf(mine) && contentKey(record) !== contentKey(mine)) {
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

const validRecord = (v: unknown): v is StoredRecord =>
  isPlainObject(v) &&
  typeof v['id'] === 'string' &&
  v['id'] !== '' &&
  (v['version_enregistrement'] === undefined || Number.isInteger(v['version_enregistrement']));

export interface ImportCounts {
  ajoutes: number;
  maj: number;
  supprimes: number;
  conflits: number;
  invalides: number;
  nonRecrees: number;
}

export interface ImportOutcome {
  ok: boolean;
  message: string;
  conflicts: PendingConflict[];
  counts?: ImportCounts;
}

export function importMessage(c: ImportCounts): string {
  let text = `Synchronisation : ${c.ajoutes} ajouté(s), ${c.maj} mis à jour, ${c.supprimes} supprimé(s), ${c.conflits} conflit(s) à arbitrer.`;
  if (c.invalides > 0) {
    text += ` ${c.invalides} fiche(s) ignorée(s) (identifiant ou version invalide).`;
  }
  if (c.nonRecrees > 0) {
    text += ` ${c.nonRecrees} fiche(s) supprimée(s) ici depuis leur dernière modification, non recréée(s).`;
  }
  return text;
}

interface CheckedPackage {
  tombstones: Tombstone[];
  tables: Map<string, StoredRecord[]>;
  invalid: number;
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
  let invalid = 0;
  if (isPlainObject(given)) {
    for (const m of MODULES) {
      const list = given[m.table];
      if (!Array.isArray(list)) continue;
      const kept = list.filter(validRecord);
      invalid += list.length - kept.length;
      tables.set(m.table, kept);
    }
  }
  return { tombstones, tables, invalid };
}

/**
 * Imports a package in one transaction: a failure leaves the database as it was. Incoming
 * tombstones delete only records not changed since the deletion; records deleted here at or after
 * their last change are not brought back; an added record takes its tombstone off the list.
 */
export async function importSyncPackage(
  db: KavoriDatabase,
  source: Blob | string,
  user: string,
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
    const { counts, conflicts } = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
      const applied = await applyIncomingTombstonesIn(tx, journal, pkg.tombstones, user);
      const counts: ImportCounts = {
        ajoutes: 0,
        maj: 0,
        supprimes: applied.deleted,
        conflits: 0,
        invalides: pkg.invalid,
        nonRecrees: 0,
      };
      const tombstones = new Map(applied.list.map((t) => [tombstoneKey(t), t]));
      const conflicts: PendingConflict[] = [];
      for (const m of MODULES) {
        const incoming = pkg.tables.get(m.table);
        if (!incoming) continue;
        const records = tx.objectStore(m.table);
        const local = (await records.getAll()) as StoredRecord[];
        const training = new Set(local.filter((r) => r.est_formation === true).map((r) => r.id));
        const merge = mergeTable(
          local,
          incoming.filter((r) => r.est_formation !== true && !training.has(r.id)),
          m.table,
        );
        const revived = new Set<string>();
        for (const record of merge.added) {
          const key = tombstoneKey({ table: m.table, id: record.id });
          const deletion = tombstones.get(key);
          if (deletion && deletionCovers(deletion.deleted_at, record.modifie_le)) {
            counts.nonRecrees += 1;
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
        counts.maj += merge.replaced.length;
        counts.conflits += merge.conflicts.length;
        conflicts.push(...merge.conflicts);
      }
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

const shortId = (id: string) => id.slice(0, 10);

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
            message: `Conflit abandonné sur ${shortId(conflict.id)} : la fiche a été supprimée depuis l'import.`,
          };
        }
        if (JSON.stringify(current) !== JSON.stringify(conflict.local)) {
          return {
            ok: false,
            message: `Conflit abandonné sur ${shortId(conflict.id)} : la fiche a été modifiée depuis l'import ; importez de nouveau le paquet pour comparer.`,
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
          message: `Conflit résolu sur ${shortId(conflict.id)} (${label}).`,
          record,
        };
      },
    );
    if (outcome.ok) announceChanges([{ store: table, ids: [conflict.id] }]);
    return outcome;
  } catch {
    return {
      ok: false,
      message: `Conflit non résolu sur ${shortId(conflict.id)} : la base de données n'a pas pu enregistrer la fiche.`,
    };
  }
}

/** The module name of a table, or the table name itself. */
export const moduleNameOf = (table: string) => findModuleByTable(table)?.nom ?? table;

/**
 * Settles the conflict of a form saved over a record changed elsewhere. Keeping the local version
 * saves the form's values through the engine over the version shown as distant (checked again:
 * a record changed once more drops the conflict); taking the distant one writes nothing.
 */
export async function resolveFormConflict(
  db: KavoriDatabase,
  conflict: PendingConflict,
  choice: ConflictChoice,
  user: string,
): Promise<ResolveOutcome> {
  const id = shortId(conflict.id);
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
    if (error instanceof VersionConflictError) {
      const what = error.stored ? 'modifiée' : 'supprimée';
      return {
        ok: false,
        message: `Conflit abandonné sur ${id} : la fiche a été ${what} de nouveau entre-temps ; rouvrez-la pour la modifier.`,
      };
    }
    return {
      ok: false,
      message: `Conflit non résolu sur ${id} : ${reportDatabaseError(error)}`,
    };
  }
}
