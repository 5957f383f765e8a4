import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { KavoriDatabase } from '../database';
import { verifyChain } from '../journal';
import { countRecords } from './reads';
import {
  VersionConflictError,
  deleteRecords,
  saveRecord,
  saveRecords,
  saveRecordsTogether,
} from './records';
import { UnknownStoreError, type StoredRecord } from './stored-record';
import { readTombstones } from './tombstones';
import { T1, endTest, engineProbes, openTestDatabase, ticket } from './test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));
const { journal, get, tombstoneIds } = engineProbes(() => db);

describe('save record', () => {
  it('creates, replays harmlessly, then modifies', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-11-29T10:00:00.000Z'));
    const created = await saveRecord(db, T1, ticket, 'ana');
    expect(created.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(created).toMatchObject({
      ...ticket,
      version_enregistrement: 1,
      est_exemple: false,
      est_formation: false,
    });
    expect(created.cree_le).toBe('2026-11-29T10:00:00.000Z');
    expect(created.modifie_le).toBe(created.cree_le);

    const replay = await saveRecord(
      db,
      T1,
      { ...ticket, id: created.id, op_uuid: created.op_uuid, quantite: 9 },
      'ana',
    );
    expect(replay).toEqual(created);
    expect(await get(T1, created.id)).toEqual(created);

    vi.setSystemTime(new Date('2026-11-29T11:00:00.000Z'));
    const edited = await saveRecord(db, T1, { id: created.id, quantite: 3 }, 'bob');
    expect(edited).toMatchObject({
      version_enregistrement: 2,
      quantite: 3,
      immatriculation: 'BZ-1-CG',
    });
    expect(edited.cree_le).toBe(created.cree_le);
    expect(edited.modifie_le).toBe('2026-11-29T11:00:00.000Z');
    expect(edited.op_uuid).not.toBe(created.op_uuid);

    expect((await journal()).map((e) => [e.utilisateur, e.action, e.cible, e.details])).toEqual([
      ['ana', 'CREATION', `${T1}:${created.id}`, 'version=1'],
      ['bob', 'MODIFICATION', `${T1}:${created.id}`, 'version=2'],
    ]);
  });

  it('ignores given system stamps but lets a given sample flag win', async () => {
    const first = await saveRecord(db, T1, { id: 'r1', est_exemple: true }, 'ana');
    expect(first.est_exemple).toBe(true);
    const second = await saveRecord(
      db,
      T1,
      {
        id: 'r1',
        version_enregistrement: 40,
        cree_le: 'hier',
        modifie_le: 'hier',
        est_formation: true,
        op_uuid: 'op-x',
      },
      'ana',
    );
    expect(second).toMatchObject({
      version_enregistrement: 2,
      cree_le: first.cree_le,
      est_exemple: true,
      est_formation: false,
      op_uuid: 'op-x',
    });
    expect(second.modifie_le).not.toBe('hier');
    const third = await saveRecord(db, T1, { id: 'r1', est_exemple: false }, 'ana');
    expect(third.est_exemple).toBe(false);
  });

  it('saves training records without journal entry', async () => {
    const saved = await saveRecord(db, T1, ticket, 'ana', true);
    expect(saved.est_formation).toBe(true);
    expect(await journal()).toEqual([]);
  });

  it('writes nothing when the transaction fails after the record was put', async () => {
    await deleteRecords(db, T1, ['r1'], 'ana');
    const before = await journal();
    // The journal entry's identifier is the first UUID the save needs when id and op_uuid are given.
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
      throw new Error('panne simulée');
    });
    await expect(
      saveRecord(db, T1, { id: 'r1', op_uuid: 'op-1', ...ticket }, 'ana'),
    ).rejects.toThrow('panne simulée');
    expect(await get(T1, 'r1')).toBeUndefined();
    expect(await tombstoneIds()).toEqual([`${T1}|r1`]);
    expect(await journal()).toEqual(before);
  });

  it('writes nothing when a new record without id fails after it was put', async () => {
    // A fresh id and operation are drawn first; the journal entry's identifier is the third UUID.
    const drawn = ['frais-1', 'op-frais-1'];
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
      const next = drawn.shift();
      if (next === undefined) throw new Error('panne simulée');
      return next as `${string}-${string}-${string}-${string}-${string}`;
    });
    await expect(saveRecord(db, T1, ticket, 'ana')).rejects.toThrow('panne simulée');
    expect(await get(T1, 'frais-1')).toBeUndefined();
    expect(await db.count(T1)).toBe(0);
    expect(await journal()).toEqual([]);
  });

  it.each(['comptes', 'journal', 'inconnue', ''])(
    'refuses the store "%s" before any write',
    async (store) => {
      await expect(
        saveRecord(db, store, { id: 'x', role: 'proprietaire' }, 'ana'),
      ).rejects.toBeInstanceOf(UnknownStoreError);
      await expect(deleteRecords(db, store, ['x'], 'ana')).rejects.toBeInstanceOf(
        UnknownStoreError,
      );
      expect(await db.count('comptes')).toBe(0);
      expect(await journal()).toEqual([]);
    },
  );
});

describe('batch save', () => {
  // Named records (one existing, one deleted before, one given twice, one replay) and new ones.
  async function prepare() {
    await saveRecord(db, T1, { id: 'existant', op_uuid: 'op-existant', quantite: 1 }, 'ana');
    await saveRecord(db, T1, { id: 'efface' }, 'ana');
    await deleteRecords(db, T1, ['efface'], 'ana');
    return [
      { id: 'a', quantite: 1 },
      { id: 'existant', quantite: 2 },
      { id: 'existant', op_uuid: 'op-existant', quantite: 9 },
      { id: 'efface', quantite: 3 },
      { id: 'a', quantite: 4 },
      { id: 'b', op_uuid: 'op-b' },
      { quantite: 5 },
    ];
  }
  const shape = (r: StoredRecord) => [r.version_enregistrement, r['quantite'], r.est_formation];

  it('writes what single saves in the same order would, with progress per batch', async () => {
    const list = await prepare();
    const progress: [number, number][] = [];
    const saved = await saveRecords(db, T1, list, 'bob', {
      batchSize: 3,
      onProgress: (done, total) => progress.push([done, total]),
    });
    expect(progress).toEqual([
      [3, 7],
      [6, 7],
      [7, 7],
    ]);
    // The replay sits in the first batch, after the record changed: it is no replay any more.
    expect(saved.map(shape)).toEqual([
      [1, 1, false],
      [2, 2, false],
      [3, 9, false],
      [1, 3, false],
      [2, 4, false],
      [1, undefined, false],
      [1, 5, false],
    ]);
    expect(saved[5]!.op_uuid).toBe('op-b');
    expect(new Set(saved.map((r) => r.op_uuid)).size).toBe(7);
    expect(await db.count(T1)).toBe(5);
    expect(await tombstoneIds()).toEqual([]);
    const entries = (await journal()).slice(3);
    expect(entries.map((e) => [e.utilisateur, e.action, e.cible, e.details])).toEqual([
      ['bob', 'CREATION', `${T1}:a`, 'version=1'],
      ['bob', 'MODIFICATION', `${T1}:existant`, 'version=2'],
      ['bob', 'MODIFICATION', `${T1}:existant`, 'version=3'],
      ['bob', 'CREATION', `${T1}:efface`, 'version=1'],
      ['bob', 'MODIFICATION', `${T1}:a`, 'version=2'],
      ['bob', 'CREATION', `${T1}:b`, 'version=1'],
      ['bob', 'CREATION', `${T1}:${saved[6]!.id}`, 'version=1'],
    ]);
    expect(entries.map((e) => e.sequence)).toEqual([4, 5, 6, 7, 8, 9, 10]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 10 });

    // The same list again is a replay for every record that carries its operation id.
    const again = await saveRecords(db, T1, [{ id: 'b', op_uuid: 'op-b' }], 'bob');
    expect(again[0]).toEqual(saved[5]);
    expect(await db.count('journal')).toBe(10);
  });

  it('leaves whole batches only when a batch fails', async () => {
    const list = Array.from({ length: 7 }, (_, i) => ({ id: `r${i}`, quantite: i }));
    // A value that cannot be stored makes the fifth record's write, and its batch, fail.
    list[4] = { id: 'r4', quantite: (() => 4) as unknown as number };
    const progress: number[] = [];
    await expect(
      saveRecords(db, T1, list, 'ana', { batchSize: 3, onProgress: (done) => progress.push(done) }),
    ).rejects.toThrow();
    expect(progress).toEqual([3]);
    expect((await db.getAllKeys(T1)).sort()).toEqual(['r0', 'r1', 'r2']);
    expect((await journal()).map((e) => e.cible)).toEqual(
      ['r0', 'r1', 'r2'].map((id) => `${T1}:${id}`),
    );
    expect(await verifyChain(db)).toEqual({ intact: true, total: 3 });
  });

  it('saves training records without journal and keeps the dashboard counts', async () => {
    await countRecords(db);
    const saved = await saveRecords(db, T1, [{ id: 't1' }, { id: 't2' }], 'ana', {
      training: true,
    });
    expect(saved.map((r) => r.est_formation)).toEqual([true, true]);
    expect(await db.count('journal')).toBe(0);
    expect((await countRecords(db))['module1']).toBe(0);
    await saveRecords(db, T1, [{ id: 't1' }], 'ana');
    expect((await countRecords(db))['module1']).toBe(1);
  });

  it('refuses an unknown store and answers an empty list at once', async () => {
    await expect(saveRecords(db, 'comptes', [{ id: 'x' }], 'ana')).rejects.toBeInstanceOf(
      UnknownStoreError,
    );
    expect(await saveRecords(db, T1, [], 'ana')).toEqual([]);
  });
});

describe('save over a base version', () => {
  it('applies while the stored record still has the base version', async () => {
    const first = await saveRecord(db, T1, { immatriculation: 'A' }, 'p');
    const next = await saveRecord(db, T1, { id: first.id, immatriculation: 'B' }, 'p', false, 1);
    expect(next.version_enregistrement).toBe(2);
  });

  it.each([
    [
      'changed since',
      async (id: string) => void (await saveRecord(db, T1, { id, immatriculation: 'autre' }, 'p')),
      'modifiée',
    ],
    [
      'deleted since',
      async (id: string) => void (await deleteRecords(db, T1, [id], 'p')),
      'supprimée',
    ],
  ])('refuses a save over a record %s, writing nothing', async (_, change, word) => {
    const first = await saveRecord(db, T1, { immatriculation: 'A' }, 'p');
    await change(first.id);
    const before = [await db.getAll(T1), await db.getAll('journal'), await readTombstones(db)];
    const refused = saveRecord(db, T1, { id: first.id, immatriculation: 'vieux' }, 'p', false, 1);
    await expect(refused).rejects.toBeInstanceOf(VersionConflictError);
    await expect(refused).rejects.toThrow(`cette fiche a été ${word} ailleurs`);
    const error = (await refused.catch((e: unknown) => e)) as VersionConflictError;
    expect(error.stored?.immatriculation).toBe(word === 'modifiée' ? 'autre' : undefined);
    expect([await db.getAll(T1), await db.getAll('journal'), await readTombstones(db)]).toEqual(
      before,
    );
  });

  it('creates a named record once with base version 0: a second creation is refused, a replay answered', async () => {
    const once = { id: 'nom-unique', op_uuid: 'op-1', immatriculation: 'A' };
    const created = await saveRecord(db, T1, once, 'p', false, 0);
    expect(created).toMatchObject({ id: 'nom-unique', version_enregistrement: 1 });
    await expect(saveRecord(db, T1, once, 'p', false, 0)).resolves.toMatchObject({
      op_uuid: 'op-1',
      version_enregistrement: 1,
    });
    const before = [await db.getAll(T1), await db.getAll('journal')];
    const second = saveRecord(
      db,
      T1,
      { ...once, op_uuid: 'op-2', immatriculation: 'B' },
      'p',
      false,
      0,
    );
    await expect(second).rejects.toBeInstanceOf(VersionConflictError);
    expect([await db.getAll(T1), await db.getAll('journal')]).toEqual(before);
  });

  it('answers a replay of the applied operation even though the version moved on', async () => {
    const first = await saveRecord(db, T1, { immatriculation: 'A' }, 'p');
    const values = { id: first.id, op_uuid: 'op-form', immatriculation: 'B' };
    const applied = await saveRecord(db, T1, values, 'p', false, 1);
    expect(await saveRecord(db, T1, values, 'p', false, 1)).toEqual(applied);
  });
});

describe('records of several registers saved together', () => {
  const CASH = 'caisse_parking';
  const receipt = { type_operation: 'Recette tickets journaliers', montant_entree: 2000 };

  it('writes both with their audit entries, replays harmlessly, and refuses a second exit', async () => {
    const parked = await saveRecord(db, T1, ticket, 'ana');
    const exit = { ...ticket, id: parked.id, op_uuid: 'op-exit', statut: 'Sorti & Réglé' };
    const cash = { ...receipt, id: 'cash-1', op_uuid: 'op-cash' };
    const saves = [
      { store: T1, values: exit, baseVersion: 1 },
      { store: CASH, values: cash },
    ];
    const [closed, entry] = await saveRecordsTogether(db, saves, 'bob');
    expect(closed).toMatchObject({ statut: 'Sorti & Réglé', version_enregistrement: 2 });
    expect(entry).toMatchObject({ ...receipt, id: 'cash-1', version_enregistrement: 1 });
    // The same operation again (a double click): nothing new.
    expect(await saveRecordsTogether(db, saves, 'bob')).toEqual([closed, entry]);
    // Another window's exit of the same ticket, read at version 1: refused, and no second receipt.
    const other = [
      { store: T1, values: { ...exit, op_uuid: 'op-exit-2' }, baseVersion: 1 },
      { store: CASH, values: { ...receipt, id: 'cash-2', op_uuid: 'op-cash-2' } },
    ];
    await expect(saveRecordsTogether(db, other, 'eve')).rejects.toBeInstanceOf(
      VersionConflictError,
    );
    expect(await get(CASH, 'cash-2')).toBeUndefined();
    expect((await db.getAll(CASH)).length).toBe(1);
    const entries = await journal();
    expect(entries.map((e) => `${e.action} ${e.cible.split(':')[0]} ${e.utilisateur}`)).toEqual([
      `CREATION ${T1} ana`,
      `MODIFICATION ${T1} bob`,
      `CREATION ${CASH} bob`,
    ]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 3 });
  });

  it('writes nothing of the first record when the second fails', async () => {
    const parked = await saveRecord(db, T1, ticket, 'ana');
    const saves = [
      { store: T1, values: { ...ticket, id: parked.id, statut: 'Sorti & Réglé' }, baseVersion: 1 },
      // Read at a version the receipt never had: the whole write is refused.
      { store: CASH, values: { ...receipt, id: 'absent' }, baseVersion: 3 },
    ];
    await expect(saveRecordsTogether(db, saves, 'bob')).rejects.toBeInstanceOf(
      VersionConflictError,
    );
    expect(await get(T1, parked.id)).toEqual(parked);
    expect((await journal()).length).toBe(1);
  });
});
