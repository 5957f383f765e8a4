// Exposes sync packages to the benchmark driver: a database of many tickets, the export of its
// package and the import of that package into an empty installation, with the page's longest
// freeze measured while each runs.
import { openDatabase, type KavoriDatabase } from '../../ui/core/database';
import { countRecords } from '../../ui/core/record-engine/reads';
import { importSyncPackageFile, makeSyncPackageFile } from '../../ui/security/sync-transfer';
import { seedTickets } from './stored-tickets';
import { watched } from './watch-thread';

let db: KavoriDatabase;
let file: Blob | undefined;

const kavoriSyncBench = {
  async seed(n: number) {
    db = await openDatabase('bench-sync');
    await seedTickets(db, n);
  },
  async exportPackage() {
    const r = await watched(() => makeSyncPackageFile(db, 'mrv-banc', new Date()));
    file = r.result;
    return { elapsed: r.elapsed, freeze: r.freeze, longestTask: r.longestTask, bytes: file.size };
  },
  async importPackage() {
    const there = await openDatabase('bench-sync-autre');
    try {
      const r = await watched(() => importSyncPackageFile(there, file!, 'banc'));
      return {
        elapsed: r.elapsed,
        freeze: r.freeze,
        longestTask: r.longestTask,
        message: r.result.message,
        count: (await countRecords(there))['module1'],
      };
    } finally {
      there.close();
    }
  },
};

(window as unknown as { kavoriSyncBench: typeof kavoriSyncBench }).kavoriSyncBench =
  kavoriSyncBench;
