// Remembers what changed on this device since its last publication to the LAN server, from the
// record engine's change notices, organisation saves and team changes, so that a publication sends
// only that, and nothing at all when nothing changed.
import { isModuleStore, type ModuleStore } from '../../core/catalogue';

import type { RecordChange } from '../../core/record-changes';
import type { PendingChanges } from './snapshot';

/** What a publication takes: the changes, or `full` when tracking was lost. */
export type TakenChanges = { full: true } | ({ full: false } & PendingChanges);

export class ChangeTracker {
  private records = new Map<ModuleStore, Set<string>>();
  private structure = false;
  private team = false;
  // Nothing was published by this page yet: the server may hold anything.
  private lost = true;

  noteRecords(change: RecordChange): void {
    if (change.store === 'parametres') {
      if (change.ids === 'all' || change.ids.includes('structure')) this.structure = true;
      return;
    }
    if (!isModuleStore(change.store)) return;
    if (change.ids === 'all') {
      // A store replaced whole (a restore): its removed records are not named.
      this.lost = true;
      return;
    }
    // A deleted training record is gone without a trace: it was never published.
    const local = new Set(change.local);
    const named = change.ids.filter((id) => !local.has(id));
    if (named.length === 0) return;
    let ids = this.records.get(change.store);
    if (!ids) this.records.set(change.store, (ids = new Set()));
    for (const id of named) ids.add(id);
  }

  noteStructure(): void {
    this.structure = true;
  }

  noteTeam(): void {
    this.team = true;
  }

  /** The server's copy can no longer be trusted to be this device's last publication. */
  lose(): void {
    this.lost = true;
  }

  hasChanges(): boolean {
    return this.lost || this.structure || this.team || this.records.size > 0;
  }

  /** Hands over everything noted and starts afresh. */
  take(): TakenChanges {
    const taken: TakenChanges = this.lost
      ? { full: true }
      : { full: false, records: this.records, structure: this.structure, team: this.team };
    this.records = new Map();
    this.structure = false;
    this.team = false;
    this.lost = false;
    return taken;
  }

  /** Puts back what a failed publication took, with whatever was noted meanwhile. */
  giveBack(taken: TakenChanges): void {
    if (taken.full) {
      this.lost = true;
      return;
    }
    for (const [store, ids] of taken.records) {
      this.noteRecords({ store, ids: [...ids] });
    }
    this.structure ||= taken.structure;
    this.team ||= taken.team;
  }
}
