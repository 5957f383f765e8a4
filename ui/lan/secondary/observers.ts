// Who is told of a change of the secondary device's state: the shell's listeners at every change,
// and the open lists only when the records of their store change.
import { MODULE_TABLES } from '../../core/catalogue';
import type { Json } from './api';

export class Observers {
  private readonly listeners = new Set<() => void>();
  private readonly storeWatchers = new Map<string, Set<() => void>>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  watchStore(store: string, listener: () => void): () => void {
    let set = this.storeWatchers.get(store);
    if (!set) this.storeWatchers.set(store, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  /** Tells every listener, then the watchers of each store whose records are another array. */
  notify(before: Record<string, Json[]>, after: Record<string, Json[]> | undefined) {
    for (const listener of [...this.listeners]) listener();
    if (!after) return;
    for (const store of MODULE_TABLES) {
      if (before[store] === after[store]) continue;
      for (const watcher of [...(this.storeWatchers.get(store) ?? [])]) watcher();
    }
  }
}
