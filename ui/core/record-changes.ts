// Change notices: after each committed write the record engine names the store and the records
// it changed, to listeners of this window and, through a BroadcastChannel, of the origin's other
// windows, so that a list reads only those records again.
import { MODULE_STORES, type ModuleStore } from './catalogue';

/**
 * The records of one store that a committed write changed; `all` when the store was replaced.
 * `local` names those of `ids` that were training records: they never leave the device, so a
 * publisher must not announce them, not even as removed.
 */
export interface RecordChange {
  store: string;
  ids: readonly string[] | 'all';
  local?: readonly string[];
}

/** Groups changed identifiers by store, in catalogue order, for the change notices. */
export function changesByStore(
  changed: ReadonlyMap<ModuleStore, readonly string[]>,
): RecordChange[] {
  return MODULE_STORES.filter((s) => (changed.get(s)?.length ?? 0) > 0).map((store) => ({
    store,
    ids: changed.get(store)!,
  }));
}

export type ChangeListener = (change: RecordChange) => void;

export const CHANGE_CHANNEL_NAME = 'kavori-changements';

const listeners = new Set<ChangeListener>();
let channel: BroadcastChannel | undefined;

function isRecordChange(value: unknown): value is RecordChange {
  if (typeof value !== 'object' || value === null) return false;
  const { store, ids, local } = value as Record<string, unknown>;
  const texts = (list: unknown) =>
    Array.isArray(list) && list.every((id) => typeof id === 'string');
  return (
    typeof store === 'string' &&
    (ids === 'all' || texts(ids)) &&
    (local === undefined || texts(local))
  );
}

function deliver(change: RecordChange): void {
  for (const listener of [...listeners]) {
    try {
      listener(change);
    } catch (error) {
      console.error('Avis de changement non traité :', error);
    }
  }
}

/** The window's one channel, opened at first use where the browser offers it. */
function sharedChannel(): BroadcastChannel | undefined {
  if (channel || typeof BroadcastChannel === 'undefined') return channel;
  channel = new BroadcastChannel(CHANGE_CHANNEL_NAME);
  channel.onmessage = (event: MessageEvent<unknown>) => {
    if (isRecordChange(event.data)) deliver(event.data);
  };
  // Node (the unit tests) keeps a process alive while a channel is open; a page has no such call.
  (channel as { unref?: () => void }).unref?.();
  return channel;
}

/** Tells this window and the origin's other windows what a committed write changed. */
export function announceChanges(changes: readonly RecordChange[]): void {
  for (const change of changes) {
    if (change.ids !== 'all' && change.ids.length === 0) continue;
    const message: RecordChange = {
      store: change.store,
      ids: change.ids === 'all' ? 'all' : [...change.ids],
    };
    if (change.local && change.local.length > 0) message.local = [...change.local];
    deliver(message);
    try {
      sharedChannel()?.postMessage(message);
    } catch (error) {
      console.error('Avis de changement non envoyé aux autres fenêtres :', error);
    }
  }
}

/**
 * Calls `listener` for every change committed by this window or another window of the origin.
 * Returns the function that stops listening.
 */
export function subscribeToChanges(listener: ChangeListener): () => void {
  listeners.add(listener);
  sharedChannel();
  return () => {
    listeners.delete(listener);
  };
}

/** Closes the window's channel (tests that simulate several windows in one process). */
export function closeChangeChannel(): void {
  channel?.close();
  channel = undefined;
}
