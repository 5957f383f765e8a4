import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KavoriDatabase } from '../database';
import { writeDatabaseImage } from './backup-image';
import { countRecords, loadModuleRecords, readChangedRecords } from './reads';
import { deleteRecords, saveRecord } from './records';
import { generateSamples, removeSamples } from './samples';
import type { StoredRecord } from './stored-record';
import { T1, applyTombstones, endTest, later, openTestDatabase } from './test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));

describe('loading a module', () => {
  it('keeps real or training records and orders them by last change, unstamped last', async () => {
    await db.put(T1, { id: 'sans-date' });
    await db.put(T1, { id: 'old', modifie_le: '2026-01-01T00:00:00.000Z' });
    await db.put(T1, { id: 'new', modifie_le: '2026-06-01T00:00:00.000Z', est_formation: false });
    await db.put(T1, { id: 'train', modifie_le: '2026-07-01T00:00:00.000Z', est_formation: true });
    expect((await loadModuleRecords(db, T1)).map((r) => r.id)).toEqual(['new', 'old', 'sans-date']);
    expect((await loadModuleRecords(db, T1, true)).map((r) => r.id)).toEqual(['train']);
  });
});

describe('dashboard counts', () => {
  async function bruteForce() {
    const counts: Record<string, number> = {};
    for (const [id, table] of [
      ['module1', T1],
      ['module2', 'abonnements_parking'],
      ['module3', 'tarifs_places'],
      ['module4', 'gardiens_rondes'],
      ['module5', 'caisse_parking'],
    ] as const) {
      const all = (await db.getAll(table)) as StoredRecord[];
      counts[id] = all.filter((r) => r.est_formation !== true).length;
    }
    return counts;
  }

  it('count real records, samples included, through every kind of write', async () => {
    await db.put(T1, { id: 'old-training', est_formation: true });
    await db.put(T1, { id: 'old-real' });
    const steps: [string, () => Promise<unknown>][] = [
      ['first count scans', async () => undefined],
      ['samples', () => generateSamples(db, 'ana')],
      ['training save', () => saveRecord(db, T1, { id: 't1' }, 'ana', true)],
      ['training save again', () => saveRecord(db, T1, { id: 't1', quantite: 2 }, 'ana', true)],
      ['real save', () => saveRecord(db, T1, { id: 'r1' }, 'ana')],
      ['training record saved for real', () => saveRecord(db, T1, { id: 't1' }, 'ana')],
      ['real record saved in training', () => saveRecord(db, T1, { id: 'r1' }, 'ana', true)],
      [
        'delete training and real',
        () => deleteRecords(db, T1, ['r1', 'ex-module1-1', 'old-training'], 'ana'),
      ],
      [
        'incoming tombstone of a training record',
        async () => {
          await saveRecord(db, 'caisse_parking', { id: 'c-t' }, 'ana', true);
          await applyTombstones(
            db,
            [{ table: 'caisse_parking', id: 'c-t', deleted_at: later(), deleted_by: 'pc2' }],
            'ana',
          );
        },
      ],
      [
        'restore with a training record',
        () =>
          writeDatabaseImage(
            db,
            { entrees_parking: [{ id: 'a', est_formation: true }, { id: 'b' }, { id: 'c' }] },
            'ana',
          ),
      ],
      ['remove samples', () => removeSamples(db, 'ana')],
    ];
    for (const [name, step] of steps) {
      await step();
      expect(await countRecords(db), name).toEqual(await bruteForce());
    }
    expect((await countRecords(db))['module1']).toBe(2);
  });

  // One training ticket and one real; the kept count of training tickets edited or damaged.
  it.each([
    ['more than the store holds', 3, 1],
    ['not a number', 'abc', 1],
    ['negative', -5, 1],
    ['not whole', 0.5, 1],
    ['missing', undefined, 1],
    ['believable and right', 1, 1],
  ] as const)(
    'a kept training count %s (%o): real tickets counted right',
    async (_case, kept, real) => {
      await db.put(T1, { id: 'training', est_formation: true });
      await db.put(T1, { id: 'real' });
      await countRecords(db);
      const counts = ((await db.get('meta', 'compteurs_formation'))?.valeur ?? {}) as Record<
        string,
        unknown
      >;
      await db.put('meta', { cle: 'compteurs_formation', valeur: { ...counts, [T1]: kept } });
      expect((await countRecords(db))['module1']).toBe(real);
      expect(await countRecords(db)).toEqual(await bruteForce());
    },
  );
});

describe('reading changed records', () => {
  it('lets a list read only the named records', async () => {
    await saveRecord(db, T1, { id: 'reel', quantite: 1 }, 'ana');
    await saveRecord(db, T1, { id: 'exercice' }, 'ana', true);
    const real = await readChangedRecords(db, T1, ['reel', 'exercice', 'parti', 'reel'], false);
    expect(real.present.map((r) => [r.id, r['quantite']])).toEqual([['reel', 1]]);
    expect(real.absent).toEqual(['exercice', 'parti']);
    const training = await readChangedRecords(db, T1, ['reel', 'exercice'], true);
    expect(training.present.map((r) => r.id)).toEqual(['exercice']);
    expect(training.absent).toEqual(['reel']);
  });
});
