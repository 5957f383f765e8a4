import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DATABASE_NAME,
  DatabaseUnavailableError,
  GENERAL_DATABASE_MESSAGE,
  QUOTA_MESSAGE,
  READ_ONLY_MESSAGE,
  databaseErrorText,
  reportDatabaseError,
  STORES,
  openDatabase,
  type KavoriDatabase,
} from './database';
import { MODULES, MODULE_STORES, type ModuleStore } from './catalogue';
import { chainOrder, verifyChain } from './journal';
import {
  CHANGE_CHANNEL_NAME,
  closeChangeChannel,
  subscribeToChanges,
  type RecordChange,
} from './record-changes';
import {
  InvalidImageError,
  TOMBSTONE_CAP,
  UnknownStoreError,
  VersionConflictError,
  applyIncomingTombstones,
  countRecords,
  deleteRecords,
  generateSamples,
  loadModuleRecords,
  mergeTombstones,
  readChangedRecords,
  readTombstones,
  removeSamples,
  restoreDatabaseImage,
  writeDatabaseImage,
  saveRecord,
  saveRecords,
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

const journal = async () => chainOrder(await db.getAll('journal'));
const get = async (store: ModuleStore, id: string) =>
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
    expect(MODULE_STORES).toEqual(MODULES.map((m) => m.table));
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
        'incoming tombstones',
        () =>
          applyIncomingTombstones(
            db,
            [{ table: C5, id: 'ex-module5-1', deleted_at: 'x', deleted_by: 'pc2' }],
            'ana',
          ),
        [{ store: C5, ids: ['ex-module5-1'] }],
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
        'restore',
        () =>
          restoreDatabaseImage(
            db,
            { entrees_parking: [], structure: { nomOrganisme: 'P' } },
            'ana',
          ),
        [
          { store: T1, ids: 'all' },
          { store: 'parametres', ids: ['structure'] },
        ],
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

      heard = [];
      otherWindow.postMessage({ store: T1, ids: 12 });
      otherWindow.postMessage({ store: T1, ids: ['z'] });
      await vi.waitFor(() => expect(heard).toEqual([{ store: T1, ids: ['z'] }]));
    } finally {
      otherWindow.close();
    }
  });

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

describe('database errors in French', () => {
  const cases: [string, unknown, string][] = [
    ['a full disk', new DOMException('Quota exceeded', 'QuotaExceededError'), QUOTA_MESSAGE],
    [
      'a read-only store',
      new DOMException('Read-only transaction', 'ReadOnlyError'),
      READ_ONLY_MESSAGE,
    ],
    [
      'a read-only file system',
      new DOMException('Attempt to write a readonly database', 'UnknownError'),
      READ_ONLY_MESSAGE,
    ],
    [
      'a closed connection',
      new DOMException('The database connection is closing.', 'InvalidStateError'),
      GENERAL_DATABASE_MESSAGE,
    ],
    [
      'an abort caused by a full disk',
      Object.assign(new Error('aborted'), { cause: new DOMException('x', 'QuotaExceededError') }),
      QUOTA_MESSAGE,
    ],
    [
      'a programming error',
      new TypeError("Cannot read properties of undefined (reading 'id')"),
      GENERAL_DATABASE_MESSAGE,
    ],
    ['a thrown text', 'boom', GENERAL_DATABASE_MESSAGE],
    ['an unknown store', new UnknownStoreError('x'), 'Table inconnue : « x ».'],
    [
      'a connection being reopened',
      new DatabaseUnavailableError(),
      'La base de données locale redémarre : réessayez dans un instant.',
    ],
  ];

  it.each(cases)('reads %s as French', (_name, error, expected) => {
    expect(databaseErrorText(error)).toBe(expected);
  });

  it('keeps the details for the console', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const error = new DOMException('Quota exceeded', 'QuotaExceededError');
    expect(reportDatabaseError(error)).toBe(QUOTA_MESSAGE);
    expect(logged).toHaveBeenCalledWith(expect.any(String), error);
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

  it('answers a replay of the applied operation even though the version moved on', async () => {
    const first = await saveRecord(db, T1, { immatriculation: 'A' }, 'p');
    const values = { id: first.id, op_uuid: 'op-form', immatriculation: 'B' };
    const applied = await saveRecord(db, T1, values, 'p', false, 1);
    expect(await saveRecord(db, T1, values, 'p', false, 1)).toEqual(applied);
  });
});
