// Sample records: three per module, made from the catalogue's examples, for trying the product
// out; they are real records (announced, counted) flagged as samples so that they can be removed.
import { MODULES, MODULE_STORES, compute, type ModuleStore } from '../catalogue';
import type { KavoriDatabase } from '../database';
import { writeWithJournal } from '../journal';
import { announceChanges, changesByStore } from '../record-changes';
import { PendingWrites } from './pending-writes';
import type { StoredRecord } from './stored-record';
import { forgetTombstonesIn } from './tombstones';

export const sampleId = (moduleId: string, position: number) => `ex-${moduleId}-${position}`;

/**
 * Creates the sample records that are missing (a sample that still exists is left alone), removing
 * the tombstone of any sample it brings back, as a save does.
 */
export async function generateSamples(db: KavoriDatabase, user: string): Promise<number> {
  const now = new Date().toISOString();
  const createdIds = new Map<ModuleStore, string[]>();
  const created = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
    let count = 0;
    for (const module of MODULES) {
      const records = tx.objectStore(module.table);
      const recreated = new Set<string>();
      for (let n = 1; n <= module.exemples.length; n += 1) {
        const id = sampleId(module.id, n);
        if ((await records.getKey(id)) !== undefined) continue;
        const record: StoredRecord = {
          ...compute(module, module.exemples[n - 1]!),
          id,
          op_uuid: `op-${id}`,
          version_enregistrement: 1,
          cree_le: now,
          modifie_le: now,
          est_exemple: true,
          est_formation: false,
        };
        await records.put(record);
        recreated.add(id);
        count += 1;
      }
      if (recreated.size > 0) {
        createdIds.set(module.table, [...recreated]);
        await forgetTombstonesIn(tx, module.table, recreated);
      }
    }
    await journal.append(user, 'GENERATION_EXEMPLES', 'tous_modules', `nb=${count}`);
    return count;
  });
  announceChanges(changesByStore(createdIds));
  return created;
}

/** Removes every record marked as a sample; no tombstone: samples are never announced. */
export async function removeSamples(db: KavoriDatabase, user: string): Promise<number> {
  const removedIds = new Map<ModuleStore, string[]>();
  const removed = await writeWithJournal(db, MODULE_STORES, async (tx, journal) => {
    let count = 0;
    for (const store of MODULE_STORES) {
      const records = tx.objectStore(store);
      const samples = (await records.getAll()).filter((r) => r['est_exemple'] === true);
      const deletions = new PendingWrites();
      for (const r of samples) deletions.add(records.delete(r.id));
      await deletions.settled();
      removedIds.set(
        store,
        samples.map((r) => r.id),
      );
      count += samples.length;
    }
    await journal.append(user, 'EFFACEMENT_EXEMPLES', 'tous_modules', `nb=${count}`);
    return count;
  });
  announceChanges(changesByStore(removedIds));
  return removed;
}
