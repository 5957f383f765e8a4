// The offline queue of a secondary device, kept in local storage across sign-outs and reloads.
// Each entry names the account that made it: only that account's session sends it. An entry the
// server refused, or that met a newer version, stays stored (marked) until its author discards
// it or settles the conflict, so no change disappears without the user seeing it.
import { readKey, writeKey, type KeyValueStore } from '../../platform/storage';
import type { Json, Mutation } from './api';

export const QUEUE_KEY = 'kavori-wifi-offline-queue';

export interface Blocked {
  motif: 'refus' | 'conflit';
  /** The server's French message. */
  message: string;
  /** For a conflict: the record the server holds. */
  distant?: Json;
}

export interface QueuedMutation extends Mutation {
  /** `id` of the account whose session made the change. */
  compte_id: string;
  /** How that account is named ("Amine Koné (amine)"), for the join screen. */
  auteur?: string;
  /** Set when the server refused the change or found a newer version while replaying. */
  bloquee?: Blocked;
  /**
   * The `op_uuid` of the change this one goes with and follows (a ticket's exit before its cash
   * receipt): kept on this device only, never sent.
   */
  apres?: string;
}

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function isQueued(entry: unknown): entry is QueuedMutation {
  if (!isObject(entry)) return false;
  return (
    typeof entry['op_uuid'] === 'string' &&
    (entry['type'] === 'upsert' || entry['type'] === 'delete') &&
    typeof entry['table'] === 'string'
  );
}

/** The stored queue; unreadable or non-array content counts as empty, odd entries are kept out. */
export function readQueue(store: KeyValueStore | undefined): QueuedMutation[] {
  const raw = readKey(store, QUEUE_KEY);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isQueued) : [];
  } catch {
    return [];
  }
}

export const writeQueue = (store: KeyValueStore | undefined, queue: readonly QueuedMutation[]) =>
  writeKey(store, QUEUE_KEY, JSON.stringify(queue));

/** The entries an account's session still has to send, in order. */
export const pendingOf = (queue: readonly QueuedMutation[], compteId: string) =>
  queue.filter((e) => e.compte_id === compteId && !e.bloquee);

/**
 * Whether the change `entry` follows was refused or met a newer version: then `entry` must not be
 * sent (a receipt without the exit it records).
 */
export const leaderRefused = (queue: readonly QueuedMutation[], after: string | undefined) =>
  after !== undefined && queue.some((e) => e.op_uuid === after && e.bloquee !== undefined);

/** The entries of an account that the server refused or found in conflict. */
export const blockedOf = (queue: readonly QueuedMutation[], compteId: string) =>
  queue.filter((e) => e.compte_id === compteId && e.bloquee !== undefined);

/** The queue with `entry` at its end, any earlier entry of the same `op_uuid` removed. */
export const enqueue = (queue: readonly QueuedMutation[], entry: QueuedMutation) => [
  ...queue.filter((e) => e.op_uuid !== entry.op_uuid),
  entry,
];

export const withoutOperation = (queue: readonly QueuedMutation[], opUuid: string) =>
  queue.filter((e) => e.op_uuid !== opUuid);

/** The queue without the account's upserts of one record (a settled conflict). */
export const withoutRecord = (
  queue: readonly QueuedMutation[],
  compteId: string,
  table: string,
  id: string,
) =>
  queue.filter((e) => !(e.compte_id === compteId && e.table === table && e.record?.['id'] === id));

/** Marks one entry as refused or in conflict. */
export const blockOperation = (
  queue: readonly QueuedMutation[],
  opUuid: string,
  bloquee: Blocked,
) => queue.map((e) => (e.op_uuid === opUuid ? { ...e, bloquee } : e));

/** The changes waiting to be sent, per account, in the order the accounts first made one. */
export function waitingByAccount(
  queue: readonly QueuedMutation[],
): { compteId: string; auteur: string; nombre: number }[] {
  const found = new Map<string, { compteId: string; auteur: string; nombre: number }>();
  for (const e of queue) {
    if (e.bloquee) continue;
    const entry = found.get(e.compte_id) ?? { compteId: e.compte_id, auteur: '', nombre: 0 };
    entry.nombre += 1;
    if (e.auteur) entry.auteur = e.auteur;
    found.set(e.compte_id, entry);
  }
  return [...found.values()];
}
