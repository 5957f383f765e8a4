// The phones' changes this device did not take, told back to the phone that made them: the LAN
// server hands each phone the entries of its own account with its next snapshot, and the phone
// shows them in its banner's list instead of letting its change silently revert.
import { findModuleByTable, recordName } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import { readHeldConflicts, type HeldConflict } from './received-conflicts';

/** The `meta` key of the changes refused here (a record that does not fit its register). */
export const REFUSED_OPERATIONS_KEY = 'operations_wifi_refusees';
/** As many as are kept; the oldest go first. */
export const REFUSED_OPERATIONS_CAP = 200;

export const HELD_MESSAGE =
  "Modification mise de côté par l'appareil maître : la fiche y avait été modifiée entre-temps. Le Propriétaire choisira la version à garder.";

export interface RefusedOperation {
  op_uuid: string;
  /** `identifiant` of the account that sent it. */
  utilisateur: string;
  type: string;
  table: string;
  id: string;
  /** The record as a person knows it, when it can be named. */
  nom: string;
  message: string;
}

const isRefused = (value: unknown): value is RefusedOperation =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as RefusedOperation).op_uuid === 'string' &&
  typeof (value as RefusedOperation).utilisateur === 'string';

async function readStored(db: KavoriDatabase): Promise<RefusedOperation[]> {
  const row = (await db.get('meta', REFUSED_OPERATIONS_KEY)) as { valeur?: unknown } | undefined;
  return Array.isArray(row?.valeur) ? row.valeur.filter(isRefused) : [];
}

export function nameOf(table: string, record: Record<string, unknown> | undefined): string {
  const module = findModuleByTable(table);
  return module && record ? recordName(module, record) : '';
}

/** Notes a change refused here, for its phone. */
export async function noteRefusedOperation(
  db: KavoriDatabase,
  entry: RefusedOperation,
): Promise<void> {
  const list = (await readStored(db)).filter((e) => e.op_uuid !== entry.op_uuid);
  list.push(entry);
  await db.put('meta', {
    cle: REFUSED_OPERATIONS_KEY,
    valeur: list.slice(-REFUSED_OPERATIONS_CAP),
  });
}

const heldEntry = (c: HeldConflict): RefusedOperation => ({
  op_uuid: c.recu.op_uuid,
  utilisateur: c.recu.utilisateur,
  type: c.suppression === 'distante' ? 'delete' : 'upsert',
  table: c.table,
  id: c.id,
  nom: nameOf(c.table, c.suppression === 'distante' ? c.local : c.distant),
  message: HELD_MESSAGE,
});

/** What the server tells the phones: the changes kept for the owner, then those refused. */
export async function readRefusedOperations(db: KavoriDatabase): Promise<RefusedOperation[]> {
  const held = (await readHeldConflicts(db)).map(heldEntry);
  return [...held, ...(await readStored(db))];
}
