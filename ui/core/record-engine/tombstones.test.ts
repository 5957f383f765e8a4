import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { KavoriDatabase } from '../database';
import { deleteRecords, saveRecord } from './records';
import {
  TOMBSTONE_CAP,
  deletionCovers,
  mergeTombstones,
  readTombstones,
  type Tombstone,
} from './tombstones';
import { T1, applyTombstones, endTest, engineProbes, openTestDatabase } from './test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));
const { journal, get, tombstoneIds } = engineProbes(() => db);

describe('delete records and tombstones', () => {
  it('tombstones every given identifier, existing or not', async () => {
    await saveRecord(db, T1, { id: 'a' }, 'ana');
    await saveRecord(db, T1, { id: 'b' }, 'ana');
    expect(await deleteRecords(db, T1, [], 'ana')).toBe(0);
    expect(await deleteRecords(db, T1, ['a', 'b', 'absent'], 'bob')).toBe(3);
    expect(await db.count(T1)).toBe(0);
    const tombstones = await readTombstones(db);
    expect(tombstones.map((t) => [t.table, t.id, t.deleted_by])).toEqual([
      [T1, 'a', 'bob'],
      [T1, 'b', 'bob'],
      [T1, 'absent', 'bob'],
    ]);
    expect(tombstones[0]!.deleted_at).toMatch(/Z$/);
    expect((await journal()).at(-1)).toMatchObject({
      action: 'SUPPRESSION_GROUPEE',
      cible: T1,
      details: 'nb=3',
      utilisateur: 'bob',
    });
  });

  it('removes the tombstone when the id is saved again, starting a new life at version 1', async () => {
    const first = await saveRecord(db, T1, { id: 'a' }, 'ana');
    await saveRecord(db, T1, { id: 'a' }, 'ana');
    await deleteRecords(db, 'caisse_parking', ['a'], 'ana');
    await deleteRecords(db, T1, ['a'], 'ana');
    const again = await saveRecord(db, T1, { id: 'a' }, 'ana');
    expect(again.version_enregistrement).toBe(1);
    expect(again.cree_le >= first.cree_le).toBe(true);
    expect(await tombstoneIds()).toEqual(['caisse_parking|a']);
  });

  it('keeps 2 000 tombstones, dropping the oldest, and keeps the position of a known key', async () => {
    const old: Tombstone[] = Array.from({ length: TOMBSTONE_CAP }, (_, i) => ({
      table: T1,
      id: `old-${i}`,
      deleted_at: '2026-01-01T00:00:00.000Z',
      deleted_by: 'ana',
    }));
    expect(await mergeTombstones(db, old)).toHaveLength(TOMBSTONE_CAP);
    await deleteRecords(db, T1, ['new'], 'ana');
    let list = await readTombstones(db);
    expect(list).toHaveLength(TOMBSTONE_CAP);
    expect(list[0]!.id).toBe('old-1');
    expect(list.at(-1)!.id).toBe('new');

    await deleteRecords(db, T1, ['old-5'], 'bob');
    list = await readTombstones(db);
    expect(list).toHaveLength(TOMBSTONE_CAP);
    expect(list[4]).toMatchObject({ id: 'old-5', deleted_by: 'bob' });
    expect(list[4]!.deleted_at).not.toBe('2026-01-01T00:00:00.000Z');
    expect(list.at(-1)!.id).toBe('new');
  });

  it('gives training records no tombstone but still journals the deletion', async () => {
    await saveRecord(db, T1, { id: 'exercice' }, 'ana', true);
    await saveRecord(db, T1, { id: 'reel' }, 'ana');
    await deleteRecords(db, T1, ['exercice', 'reel'], 'ana');
    expect(await tombstoneIds()).toEqual([`${T1}|reel`]);
    expect((await journal()).at(-1)).toMatchObject({
      action: 'SUPPRESSION_GROUPEE',
      details: 'nb=2',
    });
  });

  it('applies incoming tombstones, keeping the unknown ones in the list, sparing training records and later changes', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-11-29T10:00:00.000Z'));
    await saveRecord(db, T1, { id: 'a' }, 'ana');
    await saveRecord(db, 'caisse_parking', { id: 'c' }, 'ana');
    await saveRecord(db, T1, { id: 'exercice' }, 'ana', true);
    vi.setSystemTime(new Date('2026-12-02T10:00:00.000Z'));
    await saveRecord(db, T1, { id: 'change-depuis' }, 'ana');
    const entriesBefore = (await journal()).length;
    const incoming: Tombstone[] = [
      { table: T1, id: 'a', deleted_at: '2026-12-01T00:00:00.000Z', deleted_by: 'pc2' },
      {
        table: 'ancienne_table',
        id: 'z',
        deleted_at: '2026-12-01T00:00:00.000Z',
        deleted_by: 'pc2',
      },
      {
        table: 'caisse_parking',
        id: '',
        deleted_at: '2026-12-01T00:00:00.000Z',
        deleted_by: 'pc2',
      },
      { table: T1, id: 'jamais-vu', deleted_at: '2026-12-01T00:00:00.000Z', deleted_by: 'pc2' },
      { table: T1, id: 'exercice', deleted_at: '2026-12-01T00:00:00.000Z', deleted_by: 'pc2' },
      { table: T1, id: 'change-depuis', deleted_at: '2026-12-01T00:00:00.000Z', deleted_by: 'pc2' },
    ];
    expect(await applyTombstones(db, incoming, 'ana')).toBe(1);
    expect(await get(T1, 'a')).toBeUndefined();
    expect(await get('caisse_parking', 'c')).toBeDefined();
    expect(await get(T1, 'exercice')).toBeDefined();
    expect(await get(T1, 'change-depuis')).toBeDefined();
    expect(await tombstoneIds()).toEqual([
      `${T1}|a`,
      'ancienne_table|z',
      'caisse_parking|',
      `${T1}|jamais-vu`,
    ]);
    const entries = await journal();
    expect(entries).toHaveLength(entriesBefore + 1);
    expect(entries.at(-1)).toMatchObject({
      action: 'SYNC_TOMBSTONES',
      cible: 'sync_locale',
      details: 'nb=1',
    });

    expect(await applyTombstones(db, incoming.slice(1), 'ana')).toBe(0);
    expect(await journal()).toHaveLength(entriesBefore + 1);
  });
});

describe('deletion times', () => {
  it.each([
    ['2026-01-02T00:00:00.000Z', '2026-01-01T00:00:00.000Z', true],
    ['2026-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z', true],
    ['2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z', false],
    ['2026-01-01T00:00:00.000Z', undefined, true],
    [undefined, '2026-01-02T00:00:00.000Z', false],
  ])('deleted at %s covers a record changed at %s: %s', (d, m, expected) => {
    expect(deletionCovers(d, m)).toBe(expected);
  });
});
