import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MODULES } from './catalogue';
import type { KavoriDatabase } from './database';
import {
  CHANGE_CHANNEL_NAME,
  closeChangeChannel,
  subscribeToChanges,
  type RecordChange,
} from './record-changes';
import { writeDatabaseImage } from './record-engine/backup-image';
import { deleteRecords, saveRecord, saveRecords } from './record-engine/records';
import { generateSamples, removeSamples } from './record-engine/samples';
import {
  T1,
  applyTombstones,
  endTest,
  later,
  openTestDatabase,
} from './record-engine/test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));

describe('change notices', () => {
  let heard: RecordChange[];
  let stop: () => void;
  beforeEach(() => {
    heard = [];
    stop = subscribeToChanges((change) => heard.push(change));
  });
  afterEach(() => {
    stop();
    closeChangeChannel();
  });

  it('names the changed records after each committed write, and nothing after a failure', async () => {
    const C5 = 'caisse_parking';
    const steps: [string, () => Promise<unknown>, RecordChange[]][] = [
      [
        'save',
        () => saveRecord(db, T1, { id: 'a', op_uuid: 'op-a' }, 'ana'),
        [{ store: T1, ids: ['a'] }],
      ],
      ['replay', () => saveRecord(db, T1, { id: 'a', op_uuid: 'op-a' }, 'ana'), []],
      [
        'batch',
        () => saveRecords(db, T1, [{ id: 'b' }, { id: 'c' }, { id: 'd' }], 'ana', { batchSize: 2 }),
        [
          { store: T1, ids: ['b', 'c'] },
          { store: T1, ids: ['d'] },
        ],
      ],
      [
        'delete',
        () => deleteRecords(db, T1, ['b', 'absent'], 'ana'),
        [{ store: T1, ids: ['b', 'absent'] }],
      ],
      [
        'samples',
        () => generateSamples(db, 'ana'),
        MODULES.map((m) => ({ store: m.table, ids: [1, 2, 3].map((n) => `ex-${m.id}-${n}`) })),
      ],
      [
        'incoming tombstones, announced by the import that applies them',
        () =>
          applyTombstones(
            db,
            [{ table: C5, id: 'ex-module5-1', deleted_at: later(), deleted_by: 'pc2' }],
            'ana',
          ),
        [],
      ],
      [
        'sample removal',
        () => removeSamples(db, 'ana'),
        MODULES.map((m) => ({
          store: m.table,
          ids: (m.id === 'module5' ? [2, 3] : [1, 2, 3]).map((n) => `ex-${m.id}-${n}`),
        })),
      ],
      [
        'restore, announced by the caller that answers the user',
        async () => {
          const image = { entrees_parking: [], structure: { nomOrganisme: 'P' } };
          const written = await writeDatabaseImage(db, image, 'ana');
          expect(written.changes).toEqual([
            { store: T1, ids: 'all' },
            { store: 'parametres', ids: ['structure'] },
          ]);
        },
        [],
      ],
      [
        'restore written for another thread to announce',
        async () => {
          const written = await writeDatabaseImage(db, { caisse_parking: [{ id: 'c' }] }, 'ana');
          expect(written.changes).toEqual([{ store: C5, ids: 'all' }]);
        },
        [],
      ],
      ['failed save', () => saveRecord(db, T1, { id: 'x', f: () => 1 }, 'ana').catch(() => 0), []],
    ];
    for (const [name, step, expected] of steps) {
      heard = [];
      await step();
      expect(heard, name).toEqual(expected);
    }
  });

  it('reaches another window of the origin and hears it', async () => {
    const otherWindow = new BroadcastChannel(CHANGE_CHANNEL_NAME);
    const received: unknown[] = [];
    otherWindow.onmessage = (event) => received.push(event.data);
    try {
      await saveRecord(db, T1, { id: 'a' }, 'ana');
      await vi.waitFor(() => expect(received).toEqual([{ store: T1, ids: ['a'] }]));

      // A deleted training record is named as local in the other window too.
      await saveRecord(db, T1, { id: 'f' }, 'ana', true);
      await vi.waitFor(() => expect(received).toHaveLength(2));
      received.length = 0;
      await deleteRecords(db, T1, ['f', 'a'], 'ana');
      await vi.waitFor(() =>
        expect(received).toEqual([{ store: T1, ids: ['f', 'a'], local: ['f'] }]),
      );

      heard = [];
      otherWindow.postMessage({ store: T1, ids: 12 });
      otherWindow.postMessage({ store: T1, ids: ['y'], local: [3] });
      otherWindow.postMessage({ store: T1, ids: ['z'] });
      await vi.waitFor(() => expect(heard).toEqual([{ store: T1, ids: ['z'] }]));
    } finally {
      otherWindow.close();
    }
  });
});
