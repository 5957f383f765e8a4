import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KavoriDatabase } from '../database';
import { InvalidImageError, writeDatabaseImage } from './backup-image';
import { generateSamples } from './samples';
import { T1, endTest, engineProbes, openTestDatabase } from './test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));
const { journal } = engineProbes(() => db);

describe('restore database image', () => {
  beforeEach(async () => {
    await generateSamples(db, 'ana');
    await db.put('parametres', { cle: 'structure', valeur: { nomOrganisme: 'Ancien' } });
  });

  it('replaces the stores present, leaves the others, stores the structure', async () => {
    const image = {
      entrees_parking: [{ id: 'r1', immatriculation: 'X', version_enregistrement: 7 }],
      caisse_parking: [],
      structure: { nomOrganisme: 'Parc Morvane' },
    };
    expect((await writeDatabaseImage(db, image, 'ana')).result).toEqual({
      tablesRestaurees: 2,
      lignesRestaurees: 1,
      structure: { nomOrganisme: 'Parc Morvane' },
    });
    expect(await db.getAll(T1)).toEqual([
      { id: 'r1', immatriculation: 'X', version_enregistrement: 7 },
    ]);
    expect(await db.count('caisse_parking')).toBe(0);
    expect(await db.count('tarifs_places')).toBe(3);
    expect(await db.get('parametres', 'structure')).toEqual({
      cle: 'structure',
      valeur: { nomOrganisme: 'Parc Morvane' },
    });
    expect((await journal()).at(-1)).toMatchObject({
      action: 'RESTAURATION_SAUVEGARDE',
      cible: 'base_locale',
      details: 'tables=2;lignes=1',
    });
  });

  const invalid: [string, unknown][] = [
    ['not an object', [1, 2]],
    ['a store that is not a list', { entrees_parking: [], caisse_parking: { id: 'x' } }],
    ['a row without id', { entrees_parking: [{ id: 'ok' }], tarifs_places: [{ code_zone: 'Z' }] }],
    ['a row with an empty id', { gardiens_rondes: [{ id: '' }] }],
    ['a row that is not an object', { gardiens_rondes: ['texte'] }],
    ['a structure that is not an object', { entrees_parking: [], structure: 'Parc' }],
  ];

  it.each(invalid)('refuses an image with %s and changes nothing', async (_name, image) => {
    const before = { t1: await db.getAll(T1), entries: await journal() };
    await expect(writeDatabaseImage(db, image, 'ana')).rejects.toBeInstanceOf(InvalidImageError);
    expect(await db.getAll(T1)).toEqual(before.t1);
    expect(await db.count('tarifs_places')).toBe(3);
    expect(await journal()).toEqual(before.entries);
  });

  it('tells how many records are written, batch after batch, across the stores', async () => {
    const rows = (n: number, prefix: string) =>
      Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));
    const heard: [number, number][] = [];
    const written = await writeDatabaseImage(
      db,
      { entrees_parking: rows(1200, 't'), tarifs_places: [], caisse_parking: rows(3, 'c') },
      'ana',
      (done, total) => heard.push([done, total]),
    );
    expect(heard).toEqual([
      [500, 1203],
      [1000, 1203],
      [1200, 1203],
      [1203, 1203],
    ]);
    expect(written.result).toEqual({ tablesRestaurees: 3, lignesRestaurees: 1203 });
    expect(await db.count(T1)).toBe(1200);
  });

  it('changes nothing when a write fails midway', async () => {
    const before = {
      t1: await db.getAll(T1),
      t5: await db.getAll('caisse_parking'),
      entries: await journal(),
    };
    const image = {
      entrees_parking: [{ id: 'r1' }],
      caisse_parking: [{ id: 'c1', piece: () => 'impossible à copier' }],
      structure: { nomOrganisme: 'Nouveau' },
    };
    await expect(writeDatabaseImage(db, image, 'ana')).rejects.toThrow();
    expect(await db.getAll(T1)).toEqual(before.t1);
    expect(await db.getAll('caisse_parking')).toEqual(before.t5);
    expect(await db.get('parametres', 'structure')).toEqual({
      cle: 'structure',
      valeur: { nomOrganisme: 'Ancien' },
    });
    expect(await journal()).toEqual(before.entries);
  });
});
