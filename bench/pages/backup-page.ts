// Exposes the encrypted backup to the benchmark driver: a database of many tickets, the export to
// a file and its restore, with the page's longest freeze measured while each runs.
import { openDatabase, type KavoriDatabase } from '../../ui/core/database';
import { countRecords } from '../../ui/core/record-engine/reads';
import { createBackupFile, restoreBackup } from '../../ui/security/backup';
import { TICKETS_STORE, seedTickets } from './stored-tickets';
import { watched } from './watch-thread';

const STORE = TICKETS_STORE;

let db: KavoriDatabase;
let file: Blob | undefined;

async function seed(n: number): Promise<void> {
  db = await openDatabase('bench-backup');
  await seedTickets(db, n);
}

const kavoriBackupBench = {
  seed,
  async exportBackup(phrase: string) {
    const r = await watched((progress) =>
      createBackupFile(db, { nomOrganisme: 'Banc' }, phrase, progress),
    );
    file = r.result.contenu;
    return {
      elapsed: r.elapsed,
      freeze: r.freeze,
      longestTask: r.longestTask,
      reports: r.reports,
      bytes: file.size,
      detail: r.detail,
    };
  },
  async wipe() {
    await db.clear(STORE);
    return (await countRecords(db))['module1'];
  },
  async restore(phrase: string) {
    const r = await watched((progress) => restoreBackup(db, file!, phrase, 'banc', progress));
    return {
      elapsed: r.elapsed,
      freeze: r.freeze,
      longestTask: r.longestTask,
      reports: r.reports,
      message: r.result.message,
      detail: r.detail,
      count: (await countRecords(db))['module1'],
    };
  },
};

(window as unknown as { kavoriBackupBench: typeof kavoriBackupBench }).kavoriBackupBench =
  kavoriBackupBench;
