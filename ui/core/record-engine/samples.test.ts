import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KavoriDatabase } from '../database';
import { verifyChain } from '../journal';
import { deleteRecords, saveRecord } from './records';
import { generateSamples, removeSamples } from './samples';
import { readTombstones } from './tombstones';
import { T1, endTest, engineProbes, openTestDatabase } from './test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));
const { journal, get, tombstoneIds } = engineProbes(() => db);

describe('samples', () => {
  it('creates 15 samples once, computed and stamped', async () => {
    expect(await generateSamples(db, 'ana')).toBe(15);
    expect(await generateSamples(db, 'ana')).toBe(0);
    expect((await journal()).map((e) => [e.action, e.cible, e.details])).toEqual([
      ['GENERATION_EXEMPLES', 'tous_modules', 'nb=15'],
      ['GENERATION_EXEMPLES', 'tous_modules', 'nb=0'],
    ]);
    expect(await get(T1, 'ex-module1-2')).toMatchObject({
      numero_ticket: 'TKT-MRV-002',
      montant_total: 2000,
      reste_a_payer: 1000,
      op_uuid: 'op-ex-module1-2',
      version_enregistrement: 1,
      est_exemple: true,
      est_formation: false,
    });
    expect((await get('tarifs_places', 'ex-module3-1'))?.['marge_unitaire']).toBe(750);
  });

  it('brings back a deleted sample without its tombstone', async () => {
    await generateSamples(db, 'ana');
    await deleteRecords(db, 'gardiens_rondes', ['ex-module4-2', 'autre'], 'ana');
    expect(await generateSamples(db, 'ana')).toBe(1);
    expect(await tombstoneIds()).toEqual(['gardiens_rondes|autre']);
  });

  it('removes only records flagged as samples, without tombstones', async () => {
    await generateSamples(db, 'ana');
    await saveRecord(db, T1, { id: 'ex-module1-1', est_exemple: false }, 'ana');
    await saveRecord(db, 'caisse_parking', { id: 'vrai' }, 'ana');
    expect(await removeSamples(db, 'ana')).toBe(14);
    expect(await get(T1, 'ex-module1-1')).toBeDefined();
    expect(await get('caisse_parking', 'vrai')).toBeDefined();
    expect(await readTombstones(db)).toEqual([]);
    expect((await journal()).at(-1)).toMatchObject({
      action: 'EFFACEMENT_EXEMPLES',
      details: 'nb=14',
    });
    expect(await removeSamples(db, 'ana')).toBe(0);
    expect(await verifyChain(db)).toMatchObject({ intact: true });
  });
});
