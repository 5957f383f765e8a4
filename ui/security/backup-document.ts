// The backup document: every record of the module stores and the organisation identity, read
// from the database in pages and written as UTF-8 JSON in chunks. Used by the page and by the
// backup worker, which can read the database itself.
import { MODULES } from '../core/catalogue';
import { PRODUCT } from '../platform/product';
import { openDatabase, type KavoriDatabase } from '../core/database';
import { encryptBackup, envelopeBlob, type BackupDocument } from './backup-envelope';
import { noProgress, type Progress } from '../platform/pacer';

const READ_PAGE = 1000;

/**
 * Every record of the module stores, read page by page in one read-only transaction: each page is
 * decoded in a task of its own, so a large database never holds the page still for long.
 */
export async function readModuleTables(
  db: KavoriDatabase,
  progress: Progress = noProgress,
): Promise<Record<string, unknown[]>> {
  const tables = MODULES.map((m) => m.table);
  const tx = db.transaction(tables, 'readonly');
  const totals = await Promise.all(tables.map((t) => tx.objectStore(t).count()));
  const grandTotal = totals.reduce((a, b) => a + b, 0);
  const result: Record<string, unknown[]> = {};
  let read = 0;
  for (const table of tables) {
    const store = tx.objectStore(table);
    const rows: unknown[] = [];
    let lower: IDBValidKey | undefined;
    for (;;) {
      const range = lower === undefined ? undefined : IDBKeyRange.lowerBound(lower, true);
      const page = (await store.getAll(range, READ_PAGE)) as { id: IDBValidKey }[];
      for (const row of page) rows.push(row);
      read += page.length;
      progress('Lecture des fiches…', grandTotal === 0 ? 1 : read / grandTotal);
      if (page.length < READ_PAGE) break;
      lower = page[page.length - 1]!.id;
    }
    result[table] = rows;
  }
  await tx.done;
  return result;
}

/** The backup document: product, instant, organisation identity, then each module's records. */
export function buildBackupDocument(
  structure: Record<string, unknown>,
  tables: Record<string, unknown[]>,
  exportedAt: Date,
): BackupDocument {
  const document: BackupDocument = {
    application: PRODUCT.identifiantPaquet,
    exporte_le: exportedAt.toISOString(),
    structure,
  };
  for (const m of MODULES) document[m.table] = tables[m.table] ?? [];
  return document;
}

/**
 * The whole encrypted backup file of the database named `base`: read, serialised, encrypted and
 * written as the file's byte lines (the work of the backup worker).
 */
export async function backupFileOf(
  base: string,
  structure: Record<string, unknown>,
  phrase: string,
  exportedAt: Date,
  progress: Progress = noProgress,
): Promise<Blob> {
  const db = await openDatabase(base);
  let tables: Record<string, unknown[]>;
  try {
    tables = await readModuleTables(db, progress);
  } finally {
    db.close();
  }
  progress('Chiffrement…');
  const envelope = await encryptBackup(buildBackupDocument(structure, tables, exportedAt), phrase);
  progress('Préparation du fichier…');
  return envelopeBlob(envelope);
}
