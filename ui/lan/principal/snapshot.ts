// What the principal device publishes to its LAN server: the whole snapshot (at start, and when
// change tracking was lost), the changes since the last publication, and the merge of what the
// server reports back about accounts and invitations.
import { MODULE_STORES, type ModuleStore } from '../../core/catalogue';
import { recordRules, type RecordRules } from '../../core/record-check';
import { readRefusedOperations, type RefusedOperation } from './refused-operations';
import { PRODUCT } from '../../platform/product';
import type { KavoriDatabase } from '../../core/database';
import { readTombstones, tombstoneKey, type Tombstone } from '../../core/record-engine/tombstones';
import type { Account } from '../../security/accounts';
import { readAccounts } from '../../security/session';
import { mergeStructure, type Structure } from '../../core/organisation';
import { INVITATIONS_KEY, type Invitation } from '../../security/team';

/** What the snapshot takes from memory when the database holds nothing yet. */
export interface SnapshotSources {
  structure: Structure;
  invitations: readonly Invitation[];
}

export interface Snapshot {
  app_nom: string;
  app_version: string;
  identifiant_paquet: string;
  structure: Structure;
  comptes: Account[];
  invitations: Invitation[];
  regles_enregistrements: RecordRules;
  operations_refusees: RefusedOperation[];
  tables: Record<string, Record<string, unknown>[]>;
  tombstones: Tombstone[];
}

/** The members of a partial publication; every one is optional. */
export interface SnapshotChanges {
  structure?: Structure;
  comptes?: Account[];
  invitations?: Invitation[];
  tables?: Record<string, Record<string, unknown>[]>;
  supprimes?: { table: string; id: string }[];
  tombstones?: Tombstone[];
  operations_refusees?: RefusedOperation[];
}

/** Records that never leave the device: training ones. Sample records do leave. */
const published = (row: Record<string, unknown>) => row['est_formation'] !== true;

async function publishedStructure(db: KavoriDatabase, sources: SnapshotSources) {
  const row = (await db.get('parametres', 'structure')) as { valeur?: unknown } | undefined;
  return row === undefined ? sources.structure : mergeStructure(row.valeur);
}

/** Each invitation with `expire_le_ms` filled from `expire_le` when it lacks one. */
export function withExpiryInstants(list: readonly Invitation[]): Invitation[] {
  return list.map((inv) => {
    if (typeof inv.expire_le_ms === 'number') return inv;
    const instant = Date.parse(String(inv.expire_le ?? ''));
    return Number.isFinite(instant) ? { ...inv, expire_le_ms: instant } : inv;
  });
}

async function publishedInvitations(db: KavoriDatabase, sources: SnapshotSources) {
  const row = (await db.get('meta', INVITATIONS_KEY)) as { valeur?: unknown } | undefined;
  const stored = Array.isArray(row?.valeur) ? (row.valeur as Invitation[]) : undefined;
  return withExpiryInstants(stored ?? sources.invitations);
}

/** Records read and serialised per slice of a whole publication: each slice is one short task. */
export const SNAPSHOT_SLICE = 1000;

/** Gives the page back between slices: a new task, so that input and drawing get their turn. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The whole snapshot (a `Snapshot`) as its JSON text, given out in parts to be joined in order,
 * as they are made: the parts end between members or records, never inside one. Each store is
 * read and serialised `slice` records at a time, each slice in a task of its own, and whoever
 * takes the parts can send them on at once, so that a year of tickets neither freezes the page nor
 * sits whole in its memory. A record written meanwhile is noted by the change tracker and goes
 * out again with the next publication. The published tombstones are left in `out`.
 */
export async function* snapshotText(
  db: KavoriDatabase,
  sources: SnapshotSources,
  out: { tombstones: Tombstone[] },
  slice = SNAPSHOT_SLICE,
): AsyncGenerator<string, void, undefined> {
  const head = JSON.stringify({
    app_nom: PRODUCT.nom,
    app_version: PRODUCT.version,
    identifiant_paquet: PRODUCT.identifiantPaquet,
    structure: await publishedStructure(db, sources),
    comptes: await readAccounts(db),
    invitations: await publishedInvitations(db, sources),
    // The server checks every record a device sends against these, as this device does.
    regles_enregistrements: recordRules(),
    operations_refusees: await readRefusedOperations(db),
  });
  yield `${head.slice(0, -1)},"tables":{`;
  for (const [i, store] of MODULE_STORES.entries()) {
    yield `${i > 0 ? ',' : ''}${JSON.stringify(store)}:[`;
    let after: string | undefined;
    let first = true;
    for (;;) {
      const range = after === undefined ? undefined : IDBKeyRange.lowerBound(after, true);
      const rows = await db.getAll(store, range, slice);
      const kept = rows.filter(published);
      if (kept.length > 0) {
        const text = JSON.stringify(kept);
        yield `${first ? '' : ','}${text.slice(1, -1)}`;
        first = false;
      }
      if (rows.length < slice) break;
      after = rows[rows.length - 1]!.id;
      await nextTask();
    }
    yield ']';
  }
  out.tombstones = await readTombstones(db);
  yield `},"tombstones":${JSON.stringify(out.tombstones)}}`;
}

/** What changed since the last publication, as noted by the change tracker. */
export interface PendingChanges {
  records: ReadonlyMap<ModuleStore, ReadonlySet<string>>;
  structure: boolean;
  team: boolean;
}

/** Tombstones as last published, by key, with their deletion instant. */
export type PublishedTombstones = Map<string, string>;

export function tombstoneIndex(list: readonly Tombstone[]): PublishedTombstones {
  return new Map(list.map((t) => [tombstoneKey(t), String(t.deleted_at)]));
}

/**
 * Reads only what `pending` names: the changed records (a record that is gone is listed as removed,
 * a training record is left out), the tombstones new or changed since `tombstones`, and the
 * organisation and team when they changed.
 */
export async function buildChanges(
  db: KavoriDatabase,
  pending: PendingChanges,
  sources: SnapshotSources,
  tombstones: ReadonlyMap<string, string>,
): Promise<SnapshotChanges> {
  const changes: SnapshotChanges = {};
  if (pending.structure) changes.structure = await publishedStructure(db, sources);
  if (pending.team) {
    changes.comptes = await readAccounts(db);
    changes.invitations = await publishedInvitations(db, sources);
  }
  const stores = [...pending.records.keys()];
  if (stores.length === 0) return changes;

  const tx = db.transaction(stores, 'readonly');
  const reads = stores.map((store) => {
    const ids = [...pending.records.get(store)!];
    return Promise.all(ids.map((id) => tx.objectStore(store).get(id))).then((rows) => ({
      store,
      ids,
      rows,
    }));
  });
  const tables: NonNullable<SnapshotChanges['tables']> = {};
  const removed: NonNullable<SnapshotChanges['supprimes']> = [];
  for (const { store, ids, rows } of await Promise.all(reads)) {
    ids.forEach((id, i) => {
      const row = rows[i];
      if (!row) removed.push({ table: store, id });
      else if (published(row)) (tables[store] ??= []).push(row);
      // A training record is not named at all: it never leaves the device.
    });
  }
  if (Object.keys(tables).length > 0) changes.tables = tables;
  if (removed.length > 0) changes.supprimes = removed;

  const fresh = (await readTombstones(db)).filter(
    (t) => tombstones.get(tombstoneKey(t)) !== String(t.deleted_at),
  );
  if (fresh.length > 0) changes.tombstones = fresh;
  return changes;
}

export const isEmptyChange = (changes: SnapshotChanges) => Object.keys(changes).length === 0;

/**
 * The first-access credentials the server reports, taken into the local accounts: only the salt,
 * the two hashes and `premier_acces`, and only for an account whose first access is still pending
 * here and was completed there. Everything else stays as this device has it (a revocation, a role
 * changed meanwhile). Answers the accounts to write.
 */
export function mergeReportedAccounts(
  local: readonly Account[],
  reported: readonly Record<string, unknown>[],
): Account[] {
  const byId = new Map(reported.map((a) => [a['id'], a]));
  const changed: Account[] = [];
  for (const account of local) {
    const there = byId.get(account.id);
    if (!there || account.premier_acces !== true || there['premier_acces'] !== false) continue;
    const { sel_hex: sel, pin_hash_hex: pin, mot_de_passe_hash_hex: password } = there;
    if (typeof sel !== 'string' || typeof pin !== 'string' || !sel || !pin) continue;
    const next: Account = { ...account, sel_hex: sel, pin_hash_hex: pin, premier_acces: false };
    if (typeof password === 'string' && password) next.mot_de_passe_hash_hex = password;
    changed.push(next);
  }
  return changed;
}

const invitationKey = (inv: { code?: unknown; cree_le?: unknown }) =>
  `${String(inv.code)}|${String(inv.cree_le)}`;

/**
 * The local invitation list with the statuses the server reports, matched by code and creation
 * instant. Invitations known only here (made since the server's copy) are kept as they are, and
 * the server cannot add any.
 */
export function mergeReportedInvitations(
  local: readonly Invitation[],
  reported: readonly Record<string, unknown>[],
): Invitation[] {
  const statuses = new Map<string, string>();
  for (const inv of reported) {
    if (typeof inv['statut'] === 'string') statuses.set(invitationKey(inv), inv['statut']);
  }
  return local.map((inv) => {
    const statut = statuses.get(invitationKey(inv));
    return statut === undefined || statut === inv.statut ? inv : { ...inv, statut };
  });
}
