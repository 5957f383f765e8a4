// A database image (the content of a backup): checked whole, then written over the module stores
// and the organisation record in one transaction with its audit entry.
import { MODULE_STORES } from '../catalogue';
import { FrenchError, type KavoriDatabase, type ModuleRow } from '../database';
import { PRODUCT } from '../../platform/product';
import { writeWithJournal } from '../journal';
import type { RecordChange } from '../record-changes';
import { PendingWrites } from './pending-writes';
import { readTrainingCountsIn, writeTrainingCountsIn } from './training-counts';

export class InvalidImageError extends FrenchError {
  constructor(detail: string) {
    super(`Sauvegarde illisible : ${detail} Aucune donnée n'a été modifiée.`);
    this.name = 'InvalidImageError';
  }
}

export interface RestoreResult {
  tablesRestaurees: number;
  lignesRestaurees: number;
  structure?: Record<string, unknown>;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Checks the whole image before anything is written. */
function validateImage(image: unknown): asserts image is Record<string, unknown> {
  if (!isPlainObject(image)) throw new InvalidImageError("le contenu n'est pas un objet.");
  // Another program's file may decrypt with the same phrase: it names another application, or
  // holds none of our tables, and would otherwise restore as an empty success.
  const application = image['application'];
  if (application !== undefined && application !== PRODUCT.identifiantPaquet) {
    throw new InvalidImageError(
      `ce fichier a été fait par une autre application (« ${String(application).slice(0, 60)} »).`,
    );
  }
  if (!MODULE_STORES.some((store) => Array.isArray(image[store]))) {
    throw new InvalidImageError("le fichier ne contient aucune table de l'application.");
  }
  for (const store of MODULE_STORES) {
    if (!(store in image) || image[store] === undefined) continue;
    const list = image[store];
    if (!Array.isArray(list)) {
      throw new InvalidImageError(`la table « ${store} » n'est pas une liste.`);
    }
    list.forEach((record, i) => {
      if (!isPlainObject(record) || typeof record['id'] !== 'string' || record['id'] === '') {
        throw new InvalidImageError(
          `la ligne ${i + 1} de la table « ${store} » n'a pas d'identifiant valide.`,
        );
      }
    });
  }
  if (
    'structure' in image &&
    image['structure'] !== undefined &&
    !isPlainObject(image['structure'])
  ) {
    throw new InvalidImageError("la fiche « structure » n'est pas un objet.");
  }
}

/** A written image: what the restore answers, and the change notices it calls for. */
export interface WrittenImage {
  result: RestoreResult;
  changes: RecordChange[];
}

const RESTORE_BATCH = 500;

/**
 * Replaces module stores (and the organisation record) by those of a backup image, without
 * announcing the change: the writer may be the backup worker, so the page announces `changes`
 * itself once the answer arrives. The image is checked first and written in a single
 * transaction: a bad image or a failed write changes nothing. `progress` hears how many records
 * were written out of how many.
 */
export async function writeDatabaseImage(
  db: KavoriDatabase,
  image: unknown,
  user: string,
  progress: (written: number, total: number) => void = () => undefined,
): Promise<WrittenImage> {
  validateImage(image);
  const lists = MODULE_STORES.filter((store) => Array.isArray(image[store]));
  const total = lists.reduce((n, store) => n + (image[store] as unknown[]).length, 0);
  const changes: RecordChange[] = [];
  const result = await writeWithJournal(
    db,
    [...MODULE_STORES, 'parametres'],
    async (tx, journal): Promise<RestoreResult> => {
      let rows = 0;
      const counts = await readTrainingCountsIn(tx);
      for (const store of lists) {
        const rowsOfStore = image[store] as ModuleRow[];
        const records = tx.objectStore(store);
        await records.clear();
        // Issued a few hundred at a time: each put copies its record on the writer's thread, and
        // between two batches that thread can do other work (the transaction stays open while
        // requests run).
        for (let start = 0; start < rowsOfStore.length; start += RESTORE_BATCH) {
          const puts = new PendingWrites();
          for (const record of rowsOfStore.slice(start, start + RESTORE_BATCH)) {
            puts.add(records.put(record));
          }
          await puts.settled();
          progress(rows + Math.min(rowsOfStore.length, start + RESTORE_BATCH), total);
        }
        if (counts) counts[store] = rowsOfStore.filter((r) => r['est_formation'] === true).length;
        changes.push({ store, ids: 'all' });
        rows += rowsOfStore.length;
      }
      if (counts) await writeTrainingCountsIn(tx, counts);
      const structure = isPlainObject(image['structure']) ? image['structure'] : undefined;
      if (structure) {
        await tx.objectStore('parametres').put({ cle: 'structure', valeur: structure });
        changes.push({ store: 'parametres', ids: ['structure'] });
      }
      const tables = lists.length;
      await journal.append(
        user,
        'RESTAURATION_SAUVEGARDE',
        'base_locale',
        `tables=${tables};lignes=${rows}`,
      );
      return structure
        ? { tablesRestaurees: tables, lignesRestaurees: rows, structure }
        : { tablesRestaurees: tables, lignesRestaurees: rows };
    },
  );
  return { result, changes };
}
