import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DATABASE_NAME, STORES, openDatabase, type KavoriDatabase } from './database';
import { verifyChain, type AuditEntry } from './journal';
import {
  InvalidImageError,
  TOMBSTONE_CAP,
  UnknownStoreError,
  applyIncomingTombstones,
  countRecords,
  deleteRecords,
  generateSamples,
  loadModuleRecords,
  mergeTombstones,
  readTombstones,
  removeSamples,
  restoreDatabaseImage,
  saveRecord,
  type StoredRecord,
  type Tombstone,
} from './record-engine';

let db: KavoriDatabase;
let dbCount = 0;
const T1 = 'entrees_parking';

beforeEach(async () => {
  dbCount += 1;
  db = await openDatabase(`engine-test-${dbCount}`);
});

afterEach(() => {
  db.close();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const journal = async () => (await db.getAllFromIndex('journal', 'horodatage')) as AuditEntry[];
const get = async (store: string, id: string) =>
  (await db.get(store, id)) as StoredRecord | undefined;
const tombstoneIds = async () => (await readTombstones(db)).map((t) => `${t.table}|${t.id}`);
const ticket = {
  immatriculation: 'BZ-1-CG',
  quantite: 2,
  prix_unitaire: 1000,
  montant_total: 2000,
};

describe('schema', () => {
  it('creates every store with its key path and indexes', () => {
    expect(DATABASE_NAME).toBe('kavori_com_kavori_morvane');
    const tx = db.transaction([...db.objectStoreNames]);
    const described = Object.fromEntries(
      [...db.objectStoreNames].map((name) => {
        const store = tx.objectStore(name);
        return [name, [store.keyPath, [...store.indexNames].sort()]];
      }),
    );
    expect(described).toEqual({
      comptes: ['id', ['actif', 'identifiant', 'role']],
      parametres: ['cle', []],
      journal: ['id', ['action', 'cible', 'horodatage']],
      meta: ['cle', []],
      formation: ['id', ['apprenant_id', 'etat', 'module_id']],
      entrees_parking: [
        'id',
        [
          'cree_le',
          'date_entree',
          'est_exemple',
          'est_formation',
          'id',
          'immatriculation',
          'numero_ticket',
          'type_vehicule',
        ],
      ],
      abonnements_parking: [
        'id',
        [
          'code_abonnement',
          'cree_le',
          'date_debut',
          'date_echeance',
          'est_exemple',
          'est_formation',
          'id',
          'nom_abonne',
        ],
      ],
      tarifs_places: [
        'id',
        [
          'categorie',
          'code_zone',
          'cout_revient',
          'cree_le',
          'designation',
          'est_exemple',
          'est_formation',
          'id',
        ],
      ],
      gardiens_rondes: [
        'id',
        [
          'cree_le',
          'date_vacation',
          'est_exemple',
          'est_formation',
          'gardien_chef',
          'id',
          'numero_ronde',
          'tranche_horaire',
        ],
      ],
      caisse_parking: [
        'id',
        [
          'cree_le',
          'date_operation',
          'est_exemple',
          'est_formation',
          'id',
          'libelle_operation',
          'numero_piece',
          'type_operation',
        ],
      ],
    });
    expect(STORES).toHaveLength(10);
  });
});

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

  it('applies incoming tombstones, keeping the unknown ones in the list', async () => {
    await saveRecord(db, T1, { id: 'a' }, 'ana');
    await saveRecord(db, 'caisse_parking', { id: 'c' }, 'ana');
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
    ];
    expect(await applyIncomingTombstones(db, incoming, 'ana')).toBe(1);
    expect(await get(T1, 'a')).toBeUndefined();
    expect(await get('caisse_parking', 'c')).toBeDefined();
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

    expect(await applyIncomingTombstones(db, incoming.slice(1), 'ana')).toBe(0);
    expect(await journal()).toHaveLength(entriesBefore + 1);
  });
});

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
    expect(await restoreDatabaseImage(db, image, 'ana')).toEqual({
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
    await expect(restoreDatabaseImage(db, image, 'ana')).rejects.toBeInstanceOf(InvalidImageError);
    expect(await db.getAll(T1)).toEqual(before.t1);
    expect(await db.count('tarifs_places')).toBe(3);
    expect(await journal()).toEqual(before.entries);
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
    await expect(restoreDatabaseImage(db, image, 'ana')).rejects.toThrow();
    expect(await db.getAll(T1)).toEqual(before.t1);
    expect(await db.getAll('caisse_parking')).toEqual(before.t5);
    expect(await db.get('parametres', 'structure')).toEqual({
      cle: 'structure',
      valeur: { nomOrganisme: 'Ancien' },
    });
    expect(await journal()).toEqual(before.entries);
  });
});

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
          await applyIncomingTombstones(
            db,
            [{ table: 'caisse_parking', id: 'c-t', deleted_at: 'x', deleted_by: 'pc2' }],
            'ana',
          );
        },
      ],
      [
        'restore with a training record',
        () =>
          restoreDatabaseImage(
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
});
