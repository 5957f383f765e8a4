// The tombstone list: the deletions this installation announces to the others (by sync package
// or over the LAN), kept in `meta` under one key, capped to the most recent entries. A record
// written again takes its tombstone off the list.
import { isModuleStore } from '../catalogue';
import { inTransaction, type KavoriDatabase, type WriteTransaction } from '../database';
import type { JournalWriter } from '../journal';
import {
  markKey,
  readExchangeMarksIn,
  writeExchangeMarksIn,
  type ExchangeMarks,
} from './exchanges';

export interface Tombstone {
  table: string;
  id: string;
  deleted_at: string;
  deleted_by: string;
  /** The version deleted: what tells a later change from the record that was deleted. */
  op_uuid?: string;
}

export const TOMBSTONE_CAP = 2000;
const TOMBSTONES_KEY = 'tombstones_sync';

export const tombstoneKey = (t: { table: unknown; id: unknown }) =>
  `${String(t.table)}|${String(t.id)}`;

function normaliseTombstone(t: Tombstone): Tombstone {
  const normal: Tombstone = {
    table: String(t.table ?? ''),
    id: String(t.id ?? ''),
    deleted_at: String(t.deleted_at ?? ''),
    deleted_by: String(t.deleted_by ?? ''),
  };
  if (typeof t.op_uuid === 'string' && t.op_uuid !== '') normal.op_uuid = t.op_uuid;
  return normal;
}

/**
 * Sets each incoming tombstone under its key: a known key keeps its position and takes the new
 * values, a new key goes to the end; then only the last `cap` entries are kept.
 */
export function mergeTombstoneLists(
  stored: readonly Tombstone[],
  incoming: readonly Tombstone[],
  cap = TOMBSTONE_CAP,
): Tombstone[] {
  const byKey = new Map<string, Tombstone>();
  for (const t of stored) byKey.set(tombstoneKey(t), t);
  for (const t of incoming) byKey.set(tombstoneKey(t), normaliseTombstone(t));
  const merged = [...byKey.values()];
  return merged.length > cap ? merged.slice(merged.length - cap) : merged;
}

function asTombstoneList(value: unknown): Tombstone[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (t): t is Tombstone => typeof t === 'object' && t !== null && !Array.isArray(t),
  );
}

export async function readTombstonesIn(tx: WriteTransaction): Promise<Tombstone[]> {
  return asTombstoneList((await tx.objectStore('meta').get(TOMBSTONES_KEY))?.valeur);
}

export async function writeTombstonesIn(tx: WriteTransaction, list: Tombstone[]): Promise<void> {
  await tx.objectStore('meta').put({ cle: TOMBSTONES_KEY, valeur: list });
}

/** Drops the tombstones of these records (they exist again), writing only when something changed. */
export async function forgetTombstonesIn(
  tx: WriteTransaction,
  store: string,
  ids: ReadonlySet<string>,
) {
  if (ids.size === 0) return;
  const list = await readTombstonesIn(tx);
  const kept = list.filter((t) => !(t.table === store && ids.has(String(t.id))));
  if (kept.length !== list.length) await writeTombstonesIn(tx, kept);
}

export async function readTombstones(db: KavoriDatabase): Promise<Tombstone[]> {
  return asTombstoneList((await db.get('meta', TOMBSTONES_KEY))?.valeur);
}

export async function mergeTombstones(
  db: KavoriDatabase,
  incoming: readonly Tombstone[],
): Promise<Tombstone[]> {
  return inTransaction(db, ['meta'], async (tx) => {
    const merged = mergeTombstoneLists(await readTombstonesIn(tx), incoming);
    await writeTombstonesIn(tx, merged);
    return merged;
  });
}

const instant = (text: unknown) => (typeof text === 'string' ? Date.parse(text) : NaN);

/**
 * Whether a deletion at `deletedAt` covers a record last changed at `modifiedAt`, by their
 * clocks: only for deletions that name no version, of records never exchanged (made before
 * versions were named). A record without a readable time is taken as older; a deletion without
 * one covers nothing that has a time.
 */
export function deletionCovers(deletedAt: unknown, modifiedAt: unknown): boolean {
  const m = instant(modifiedAt);
  if (Number.isNaN(m)) return true;
  const d = instant(deletedAt);
  return !Number.isNaN(d) && d >= m;
}

/** How far ahead of this clock a deletion may be dated before it is refused as in the future. */
export const FUTURE_TOLERANCE_MS = 10 * 60_000;

/** Why a deletion was not applied to a record held here. */
export type DeletionRefusal = 'futur' | 'modifiee' | 'jamaisEchangee';

/**
 * Whether deletion `t` covers this version of its record, decided by what was exchanged rather
 * than by two machines' clocks: the deletion names this very version, or the version is still
 * the one last exchanged (nobody changed it on this side since). Answers the reason otherwise.
 */
export function deletionOutcome(
  t: Tombstone,
  record: Record<string, unknown>,
  mark: string | undefined,
): true | DeletionRefusal {
  const deletedVersion = typeof t.op_uuid === 'string' && t.op_uuid !== '' ? t.op_uuid : undefined;
  if (deletedVersion !== undefined && record['op_uuid'] === deletedVersion) return true;
  if (mark !== undefined && record['op_uuid'] === mark) return true;
  if (deletedVersion === undefined && mark === undefined) {
    return deletionCovers(t.deleted_at, record['modifie_le']) ? true : 'modifiee';
  }
  return mark === undefined ? 'jamaisEchangee' : 'modifiee';
}

/** Whether a deletion is dated later than this clock allows. */
export const datedInFuture = (t: Tombstone, now: number) => {
  const at = instant(t.deleted_at);
  return !Number.isNaN(at) && at > now + FUTURE_TOLERANCE_MS;
};

/** What incoming tombstones did: the records deleted, the refusals, the list as it now stands. */
export interface AppliedTombstones {
  deleted: number;
  refused: Record<DeletionRefusal, number>;
  list: Tombstone[];
}

export interface IncomingTombstoneOptions {
  /** This clock's instant, in milliseconds. */
  now?: number;
  /** The exchange marks, kept by the caller, who writes them; read and written here otherwise. */
  marks?: ExchangeMarks;
}

/**
 * Applies tombstones from another installation within `tx`, whose caller announces the change
 * once committed. A tombstone dated in the future (beyond a small tolerance) is refused and not
 * kept. A tombstone deletes its record only when it covers the version held here
 * (`deletionOutcome`); it is then kept in the list, as are those of records absent here and of
 * stores or identifiers this installation does not know (another installation may). A tombstone
 * of a training record, or of a record changed here since, is dropped: training records never
 * leave the device, and a later change outlives an earlier deletion. The deletions are
 * journalled.
 */
export async function applyIncomingTombstonesIn(
  tx: WriteTransaction,
  journal: JournalWriter,
  incoming: readonly Tombstone[],
  user: string,
  options: IncomingTombstoneOptions = {},
): Promise<AppliedTombstones> {
  const now = options.now ?? Date.now();
  const marks = options.marks ?? (await readExchangeMarksIn(tx));
  const accepted: Tombstone[] = [];
  const refused: Record<DeletionRefusal, number> = { futur: 0, modifiee: 0, jamaisEchangee: 0 };
  let deleted = 0;
  for (const t of incoming) {
    if (datedInFuture(t, now)) {
      refused.futur += 1;
      continue;
    }
    const id = typeof t.id === 'string' ? t.id : String(t.id ?? '');
    if (!isModuleStore(t.table) || id === '') {
      accepted.push(t);
      continue;
    }
    const records = tx.objectStore(t.table);
    const mine = await records.get(id);
    if (mine?.['est_formation'] === true) continue;
    if (mine) {
      const outcome = deletionOutcome(t, mine, marks.get(markKey(t.table, id)));
      if (outcome !== true) {
        refused[outcome] += 1;
        continue;
      }
    }
    accepted.push(t);
    if (mine) {
      await records.delete(id);
      marks.delete(markKey(t.table, id));
      deleted += 1;
    }
  }
  const list = mergeTombstoneLists(await readTombstonesIn(tx), accepted);
  if (accepted.length > 0) await writeTombstonesIn(tx, list);
  if (deleted > 0 && options.marks === undefined) await writeExchangeMarksIn(tx, marks);
  if (deleted > 0) await journal.append(user, 'SYNC_TOMBSTONES', 'sync_locale', `nb=${deleted}`);
  return { deleted, refused, list };
}
