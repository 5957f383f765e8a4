import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MODULES, type RecordValues } from '../core/catalogue';
import { MONTH_MESSAGE } from '../core/field-rules/dates';
import { openDatabase, type KavoriDatabase, type StoreName } from '../core/database';
import { chainOrder } from '../core/journal';
import { closeChangeChannel, subscribeToChanges, type RecordChange } from '../core/record-changes';
import { deleteRecords, saveRecord } from '../core/record-engine/records';
import type { StoredRecord } from '../core/record-engine/stored-record';
import { generateSamples } from '../core/record-engine/samples';
import { readTombstones, type Tombstone } from '../core/record-engine/tombstones';
import {
  BACKUP_NOT_PACKAGE,
  NOT_A_PACKAGE,
  buildSyncPackage,
  contentKey,
  importSyncPackage,
  mergeTable,
  organisationId,
  resolveFormConflict,
  resolvePackageConflict,
  syncFileName,
  syncPackageBlob,
  syncPackageText,
  unknownPackageFormat,
  type PendingConflict,
} from './sync-package';
import { encryptBackup, envelopeText } from './backup';
import { principalGateway } from '../workspace/record-gateway';
import {
  comparisonRows,
  conflictQueueReducer,
  conflictTitle,
  distantHeading,
  localHeading,
  conflictRecordName,
  conflictSides,
} from './conflicts';

let db: KavoriDatabase;
let other: KavoriDatabase;
let dbCount = 0;
const T = 'entrees_parking';

beforeEach(async () => {
  dbCount += 1;
  db = await openDatabase(`sync-here-${dbCount}`);
  other = await openDatabase(`sync-there-${dbCount}`);
});

afterEach(() => {
  db.close();
  other.close();
});

/**
 * A complete record of `table` as its form makes it, computed fields included: every record an
 * import receives passes its register's check, so fixtures carry all required fields.
 */
function complete(table: string, values: Record<string, unknown> = {}): RecordValues {
  const module = MODULES.find((m) => m.table === table)!;
  const filled: RecordValues = { ...module.exemples[0], ...values };
  for (const field of module.champs) if (field.calcule) filled[field.cle] = field.calcule(filled);
  return filled;
}

/** The members every stored record carries, with a plate: enough for what the dialog shows. */
const bare = (id: string, v: number, extra: Record<string, unknown> = {}): StoredRecord => ({
  immatriculation: 'AA',
  id,
  op_uuid: `op-${id}-${v}`,
  version_enregistrement: v,
  cree_le: '2026-01-01T00:00:00.000Z',
  modifie_le: '2026-01-02T00:00:00.000Z',
  est_exemple: false,
  est_formation: false,
  ...extra,
});

/** A complete ticket as an import receives it. */
const rec = (id: string, v: number, extra: Record<string, unknown> = {}): StoredRecord =>
  bare(id, v, { ...complete(T), immatriculation: 'AA', ...extra });

const packageOf = (
  tables: Record<string, unknown>,
  tombstones: unknown[] = [],
  extra: Record<string, unknown> = {},
) =>
  JSON.stringify({
    version_format: 1,
    appareil_emetteur: 'test',
    genere_le: '2026-01-03T00:00:00.000Z',
    tables,
    tombstones,
    ...extra,
  });

const journal = async () => chainOrder(await db.getAll('journal'));

async function everything(d: KavoriDatabase) {
  const out: Record<string, unknown[]> = {};
  const stores: StoreName[] = [...MODULES.map((m) => m.table), 'meta', 'journal'];
  for (const s of stores) out[s] = await d.getAll(s);
  return out;
}

describe('merge table', () => {
  const edited = (id: string, v: number, op: string, extra: Record<string, unknown> = {}) =>
    rec(id, v, { op_uuid: op, ...extra });
  // Here: `a` edited twice since the exchange of op-1, `b` unchanged since, `c` never exchanged.
  const local = [
    edited('a', 3, 'ici-3', { immatriculation: 'ICI' }),
    edited('b', 2, 'op-1'),
    rec('c', 5),
  ];
  const marks = new Map([
    ['a', 'op-1'],
    ['b', 'op-1'],
  ]);
  type Kind = 'added' | 'replaced' | 'aligned' | 'conflict' | 'ignored';
  it.each<[string, StoredRecord, Record<string, string>, Kind]>([
    ['unknown id', rec('z', 1), {}, 'added'],
    ['the very version held here', rec('c', 5), {}, 'ignored'],
    [
      'edited there, unchanged here since the exchange, at a lower version',
      edited('b', 1, 'la-bas-1', { immatriculation: 'LA-BAS' }),
      {},
      'replaced',
    ],
    [
      'unchanged there since the exchange, at a higher version',
      edited('a', 9, 'op-1', { immatriculation: 'ANCIEN' }),
      {},
      'ignored',
    ],
    [
      'edited on both sides since, there once (v2) and here twice (v3)',
      edited('a', 2, 'la-bas-2', { immatriculation: 'LA-BAS' }),
      {},
      'conflict',
    ],
    [
      'edited on both sides since, the other side at a higher version',
      edited('a', 7, 'la-bas-7', { immatriculation: 'LA-BAS' }),
      {},
      'conflict',
    ],
    [
      'never exchanged here, but the other side last had this very version',
      edited('c', 6, 'la-bas-6', { immatriculation: 'LA-BAS' }),
      { c: 'op-c-5' },
      'replaced',
    ],
    [
      'never exchanged, a higher version with other content',
      edited('c', 6, 'la-bas-6', { immatriculation: 'LA-BAS' }),
      {},
      'conflict',
    ],
    [
      'never exchanged, equal in every field shown, created at another time',
      edited('c', 5, 'op-zz', { cree_le: '2026-05-01T00:00:00.000Z' }),
      {},
      'aligned',
    ],
    [
      'never exchanged, equal in every field shown, the version kept here agreed',
      edited('c', 5, 'op-00', { cree_le: '2026-05-01T00:00:00.000Z' }),
      {},
      'ignored',
    ],
    [
      'same content in another member order',
      { ...(({ immatriculation, ...rest }) => ({ ...rest, immatriculation }))(rec('c', 5)) },
      {},
      'ignored',
    ],
    [
      'a member removed on one side',
      edited('c', 5, 'op-zz', { immatriculation: undefined }),
      {},
      'conflict',
    ],
  ])('%s', (_, incoming, senderMarks, expected) => {
    const m = mergeTable(local, [incoming], T, marks, senderMarks);
    const kinds: [Kind, number][] = [
      ['added', m.added.length],
      ['replaced', m.replaced.length],
      ['aligned', m.aligned.length],
      ['conflict', m.conflicts.length],
    ];
    const got = kinds.filter(([, n]) => n > 0).map(([k]) => k);
    expect(got).toEqual(expected === 'ignored' ? [] : [expected]);
    if (expected === 'conflict') {
      expect(m.conflicts[0]).toEqual({
        table: T,
        id: incoming.id,
        local: local.find((r) => r.id === incoming.id),
        distant: incoming,
        source: 'paquet',
      });
      expect(m.marks.has(incoming.id)).toBe(false);
    }
    if (expected === 'added' || expected === 'replaced' || expected === 'aligned') {
      expect(m.marks.get(incoming.id)).toBe(incoming.op_uuid);
    }
  });

  it('compares content with modifie_le and op_uuid emptied, absent ones added at the end', () => {
    expect(contentKey({ id: 'x', a: 1 })).toBe('{"id":"x","a":1,"modifie_le":"","op_uuid":""}');
    expect(contentKey({ op_uuid: 'u', id: 'x' })).toBe('{"op_uuid":"","id":"x","modifie_le":""}');
  });
});

describe('package export', () => {
  it('holds non-training records and the tombstones, in format order', async () => {
    const kept = await saveRecord(db, T, complete(T, { immatriculation: 'X' }), 'p');
    await saveRecord(db, T, complete(T, { immatriculation: 'F' }), 'p', true);
    const gone = await saveRecord(
      db,
      'caisse_parking',
      complete('caisse_parking', { libelle_operation: 'Y' }),
      'p',
    );
    await deleteRecords(db, 'caisse_parking', [gone.id], 'p');
    const pkg = await buildSyncPackage(db, 'mrv-1', new Date(1764441005120));
    expect(Object.keys(pkg)).toEqual([
      'version_format',
      'appareil_emetteur',
      'genere_le',
      'tables',
      'tombstones',
      'organisation',
      'derniers_echanges',
    ]);
    expect(pkg.organisation).toEqual({ id: expect.any(String), nom: 'sans nom' });
    expect(Object.keys(pkg.tables)).toEqual(MODULES.map((m) => m.table));
    expect(pkg.tables[T]).toEqual([kept]);
    expect(pkg.tombstones.map((t) => [t.id, t.op_uuid])).toEqual([[gone.id, gone.op_uuid]]);
    expect(syncPackageText(pkg)).toBe(JSON.stringify(pkg, null, 2));
    // Written record by record, the file is the same text.
    expect(await syncPackageBlob(pkg).text()).toBe(syncPackageText(pkg));
    const empty = { ...pkg, tables: {}, tombstones: [] };
    expect(await syncPackageBlob(empty).text()).toBe(syncPackageText(empty));
    expect(syncFileName(new Date(1764441005120))).toBe('sync-mrv-1764441005120.json');
  });
});

describe('package import', () => {
  it('adds every record of another installation as it is, twice changes nothing more', async () => {
    await saveRecord(other, T, complete(T, { immatriculation: 'X' }), 'p');
    await saveRecord(other, 'tarifs_places', complete('tarifs_places', { code_zone: 'Z' }), 'p');
    const text = syncPackageText(await buildSyncPackage(other, 'b'));
    const first = await importSyncPackage(db, text, 'gerant');
    expect(first.message).toBe(
      'Synchronisation : 2 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer.',
    );
    expect(await db.getAll(T)).toEqual(await other.getAll(T));
    const second = await importSyncPackage(db, text, 'gerant');
    expect(second.counts).toMatchObject({ ajoutes: 0, maj: 0, supprimes: 0, conflits: 0 });
    const audit = (await journal()).filter((e) => e.action === 'SYNC_PAQUET');
    expect(audit.map((e) => [e.utilisateur, e.cible, e.details])).toEqual([
      ['gerant', 'sync_locale', 'ajoutes=2;maj=0;conflits=0'],
      ['gerant', 'sync_locale', 'ajoutes=0;maj=0;conflits=0'],
    ]);
  });

  it('replaces records the other side changed from the version held here, queues conflicts', async () => {
    await db.put(T, rec('a', 1));
    await db.put(T, rec('b', 3));
    const text = packageOf(
      { [T]: [rec('a', 2, { immatriculation: 'N' }), rec('b', 3, { immatriculation: 'C' })] },
      [],
      { derniers_echanges: { [T]: { a: 'op-a-1' } } },
    );
    const outcome = await importSyncPackage(db, text, 'p');
    expect(outcome.counts).toMatchObject({ ajoutes: 0, maj: 1, conflits: 1 });
    expect(await db.get(T, 'a')).toMatchObject({ immatriculation: 'N', version_enregistrement: 2 });
    expect(await db.get(T, 'b')).toEqual(rec('b', 3));
    expect(outcome.conflicts.map((c) => c.id)).toEqual(['b']);
    expect((await journal()).at(-1)?.details).toBe('ajoutes=0;maj=1;conflits=1');
  });

  it.each([
    ['not JSON', 'pas du json'],
    ['a list', '[1,2]'],
    ['a text', '"paquet"'],
  ])('a package that is %s changes nothing', async (_, text) => {
    await db.put(T, rec('a', 1));
    const before = await everything(db);
    expect(await importSyncPackage(db, text, 'p')).toEqual({
      ok: false,
      message: 'Fichier de synchronisation invalide.',
      conflicts: [],
    });
    expect(await everything(db)).toEqual(before);
  });

  it.each([
    [
      'an encrypted backup',
      async () =>
        envelopeText(await encryptBackup({ entrees_parking: [] }, 'Phrase 2026', 100_000)),
      BACKUP_NOT_PACKAGE,
    ],
    ['another JSON object', async () => '{"nom":"Facture","lignes":[]}', NOT_A_PACKAGE],
    [
      'a later package format',
      async () => JSON.stringify({ version_format: 2, tables: {}, tombstones: [] }),
      unknownPackageFormat(2),
    ],
  ])('%s is refused as what it is, with no journal entry', async (_, make, message) => {
    await db.put(T, rec('a', 1));
    const before = await everything(db);
    expect(await importSyncPackage(db, await make(), 'p')).toEqual({
      ok: false,
      message,
      conflicts: [],
    });
    expect(await everything(db)).toEqual(before);
    expect(await db.count('journal')).toBe(0);
  });

  // A record its register refuses is not written; it is named as a person knows it, with the
  // field and the reason, and the rest of the package is imported.
  it.each<[string, Record<string, unknown>, string, string]>([
    [
      'a count in words',
      { quantite: 'deux' },
      'TKT-9 — BZ-1',
      'Champ « Jours / Tranches » : nombre attendu.',
    ],
    [
      'a date that is no date',
      { date_entree: '99/99/2026' },
      'TKT-9 — BZ-1',
      `Champ « Date entrée » : ${MONTH_MESSAGE}`,
    ],
    [
      'a status not in the list',
      { statut: 'Inventé' },
      'TKT-9 — BZ-1',
      'Champ « État véhicule » : valeur hors de la liste proposée.',
    ],
    [
      'a driver name too long for its field',
      { conducteur: 'x'.repeat(501) },
      'TKT-9 — BZ-1',
      'Champ « Conducteur / Propriétaire » : texte trop long (500 caractères au plus).',
    ],
    [
      'a record too large',
      { observations: 'x'.repeat(70_000) },
      'TKT-9 — BZ-1',
      'Fiche trop volumineuse (64 Kio au plus).',
    ],
    [
      'a field its register does not have',
      { zz_cache: 1 },
      'TKT-9 — BZ-1',
      'Champ inconnu « zz_cache » pour ce registre.',
    ],
    [
      'a required field missing, named by its plate',
      { numero_ticket: '' },
      'BZ-1',
      'Champ « N° ticket » : valeur obligatoire.',
    ],
    [
      'a negative amount',
      { montant_verse: -500 },
      'TKT-9 — BZ-1',
      'Champ « Montant encaissé » : nombre entier positif ou nul attendu.',
    ],
  ])('refuses %s, names the record and imports the others', async (_, bad, name, motif) => {
    const good = rec('bon', 1, { numero_ticket: 'TKT-8', immatriculation: 'BZ-0' });
    const refused = rec('refuse', 1, { numero_ticket: 'TKT-9', immatriculation: 'BZ-1', ...bad });
    const outcome = await importSyncPackage(db, packageOf({ [T]: [refused, good] }), 'p');
    expect(outcome.message).toBe(
      `Synchronisation : 1 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer. 1 fiche(s) refusée(s), non importée(s) : « ${name} » (${motif}).`,
    );
    expect(outcome.counts?.refusees).toEqual([{ fiche: name, motif }]);
    expect(await db.getAllKeys(T)).toEqual(['bon']);
  });

  it('stores computed fields as computed here, and names five refused records at most', async () => {
    const forged = rec('calcul', 1, {
      quantite: 2,
      prix_unitaire: 1000,
      montant_total: 0,
      montant_verse: '500',
      reste_a_payer: 0,
    });
    const refused = [1, 2, 3, 4, 5, 6, 7].map((n) =>
      rec(`r${n}`, 1, { numero_ticket: `TKT-${n}`, statut: 'Inventé' }),
    );
    const outcome = await importSyncPackage(db, packageOf({ [T]: [forged, ...refused] }), 'p');
    expect(await db.get(T, 'calcul')).toMatchObject({
      montant_total: 2000,
      montant_verse: 500,
      reste_a_payer: 1500,
    });
    const why = 'Champ « État véhicule » : valeur hors de la liste proposée.';
    const named = [1, 2, 3, 4, 5].map((n) => `« TKT-${n} — AA » (${why})`).join(' ; ');
    expect(outcome.message).toContain(
      ` 7 fiche(s) refusée(s), non importée(s) : ${named} ; et 2 autre(s).`,
    );
    expect(await db.getAllKeys(T)).toEqual(['calcul']);
  });

  it('skips records without a text id or with a non-integer version and counts them', async () => {
    const text = packageOf({
      [T]: [
        rec('ok', 1),
        { ...rec('', 1) },
        { ...rec('x', 1), id: 7 },
        rec('v', 1.5),
        'texte',
        null,
      ],
      caisse_parking: 'pas une liste',
    });
    const outcome = await importSyncPackage(db, text, 'p');
    expect(outcome.message).toBe(
      'Synchronisation : 1 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer. 5 fiche(s) ignorée(s) (identifiant ou version invalide).',
    );
    expect(await db.getAllKeys(T)).toEqual(['ok']);
  });

  it('a package without tables applies its tombstones and adds nothing', async () => {
    await db.put(T, rec('a', 1));
    const t: Tombstone = {
      table: T,
      id: 'a',
      deleted_at: '2026-02-01T00:00:00.000Z',
      deleted_by: 'b',
    };
    const outcome = await importSyncPackage(db, JSON.stringify({ tombstones: [t] }), 'p');
    expect(outcome.counts).toMatchObject({ ajoutes: 0, maj: 0, supprimes: 1 });
    expect(await db.get(T, 'a')).toBeUndefined();
    const actions = (await journal()).map((e) => [e.action, e.details]);
    expect(actions).toEqual([
      ['SYNC_TOMBSTONES', 'nb=1'],
      ['SYNC_PAQUET', 'ajoutes=0;maj=0;conflits=0'],
    ]);
  });
});

describe('tombstones and records by time', () => {
  const tomb = (id: string, at: string): Tombstone => ({
    table: T,
    id,
    deleted_at: at,
    deleted_by: 'b',
  });

  it('an incoming tombstone deletes only records not changed after it', async () => {
    await db.put(T, rec('old', 2, { modifie_le: '2026-01-01T00:00:00.000Z' }));
    await db.put(T, rec('same', 2, { modifie_le: '2026-01-05T00:00:00.000Z' }));
    await db.put(T, rec('newer', 2, { modifie_le: '2026-01-09T00:00:00.000Z' }));
    const at = '2026-01-05T00:00:00.000Z';
    const text = packageOf({}, [
      tomb('old', at),
      tomb('same', at),
      tomb('newer', at),
      tomb('absent', at),
    ]);
    const outcome = await importSyncPackage(db, text, 'p');
    expect(outcome.counts?.supprimes).toBe(2);
    expect(await db.getAllKeys(T)).toEqual(['newer']);
    expect((await readTombstones(db)).map((t) => t.id)).toEqual(['old', 'same', 'absent']);
  });

  it('a record deleted here at or after its last change is not brought back', async () => {
    const here = await saveRecord(db, T, complete(T, { immatriculation: 'X' }), 'p');
    const text = syncPackageText(await buildSyncPackage(db, 'a'));
    await deleteRecords(db, T, [here.id], 'p');
    const outcome = await importSyncPackage(db, text, 'p');
    expect(outcome.counts).toMatchObject({ ajoutes: 0, nonRecrees: 1 });
    expect(outcome.message).toContain(
      '1 fiche(s) supprimée(s) ici depuis leur dernière modification',
    );
    expect(await db.get(T, here.id)).toBeUndefined();
    expect((await readTombstones(db)).map((t) => t.id)).toEqual([here.id]);
  });

  it('a record changed elsewhere after its deletion here comes back and takes its tombstone off', async () => {
    await db.put(T, rec('r', 1));
    await deleteRecords(db, T, ['r'], 'p');
    const deletedAt = (await readTombstones(db))[0]!.deleted_at;
    const later = new Date(Date.parse(deletedAt) + 60_000).toISOString();
    const outcome = await importSyncPackage(
      db,
      packageOf({ [T]: [rec('r', 2, { modifie_le: later })] }),
      'p',
    );
    expect(outcome.counts?.ajoutes).toBe(1);
    expect(await db.get(T, 'r')).toMatchObject({ version_enregistrement: 2 });
    expect(await readTombstones(db)).toEqual([]);
  });

  it('a package carrying both a record and its later deletion does not create it', async () => {
    const text = packageOf({ [T]: [rec('r', 1, { modifie_le: '2026-01-01T00:00:00.000Z' })] }, [
      tomb('r', '2026-01-02T00:00:00.000Z'),
    ]);
    const outcome = await importSyncPackage(db, text, 'p');
    expect(outcome.counts).toMatchObject({ ajoutes: 0, nonRecrees: 1 });
    expect(await db.count(T)).toBe(0);
  });

  it('a failure in the middle leaves the database as it was', async () => {
    await db.put(T, rec('a', 1));
    const before = await everything(db);
    // The disk fills up once a record is written: the next write of `meta` fails, after the
    // tombstone was applied and another record written.
    const text = packageOf({ [T]: [rec('n', 1)] }, [tomb('a', '2026-02-01T00:00:00.000Z')]);
    const realPut = IDBObjectStore.prototype.put;
    let recordWritten = false;
    IDBObjectStore.prototype.put = function (
      this: IDBObjectStore,
      ...args: Parameters<IDBObjectStore['put']>
    ) {
      if (this.name === T) recordWritten = true;
      if (this.name === 'meta' && recordWritten) {
        throw new DOMException('quota', 'QuotaExceededError');
      }
      return realPut.apply(this, args);
    };
    try {
      const outcome = await importSyncPackage(db, text, 'p');
      expect(outcome).toMatchObject({ ok: false, message: 'Fichier de synchronisation invalide.' });
    } finally {
      IDBObjectStore.prototype.put = realPut;
    }
    expect(await everything(db)).toEqual(before);
  });
});

describe('change notices of an import', () => {
  it('names every module store once the import is committed, and nothing for a refused package', async () => {
    await db.put(T, rec('a', 1));
    const heard: RecordChange[] = [];
    const stop = subscribeToChanges((change) => heard.push(change));
    try {
      const deletion = [
        { table: T, id: 'a', deleted_at: '2026-02-01T00:00:00.000Z', deleted_by: 'b' },
      ];
      await importSyncPackage(db, packageOf({}, deletion), 'p');
      expect(await db.get(T, 'a')).toBeUndefined();
      expect(heard).toEqual(MODULES.map((m) => ({ store: m.table, ids: 'all' })));
      heard.length = 0;
      await importSyncPackage(db, '[1, 2]', 'p');
      expect(heard).toEqual([]);
    } finally {
      stop();
      closeChangeChannel();
    }
  });
});

describe('conflict resolution', () => {
  async function conflictBetween33(): Promise<PendingConflict> {
    await db.put(T, rec('c', 3, { immatriculation: 'ICI' }));
    const outcome = await importSyncPackage(
      db,
      packageOf({ [T]: [rec('c', 3, { immatriculation: 'LA-BAS', observations: 'x' })] }),
      'p',
    );
    expect(outcome.conflicts).toHaveLength(1);
    return outcome.conflicts[0]!;
  }

  it.each([
    ['local', 'ICI', 'CONFLIT_RESOLU_LOCAL', 'version locale conservée'],
    ['distant', 'LA-BAS', 'CONFLIT_RESOLU_DISTANT', 'version distante appliquée'],
  ] as const)(
    'keeping the %s side stores version 4 with a new op_uuid',
    async (choice, value, action, label) => {
      const conflict = await conflictBetween33();
      const now = new Date('2026-03-01T10:00:00.000Z');
      const outcome = await resolvePackageConflict(db, conflict, choice, 'gerant', now);
      expect(outcome).toMatchObject({
        ok: true,
        message: `Conflit résolu sur TKT-MRV-001 — ICI (${label}).`,
      });
      const stored = (await db.get(T, 'c')) as StoredRecord;
      expect(stored).toMatchObject({
        immatriculation: value,
        version_enregistrement: 4,
        modifie_le: now.toISOString(),
        cree_le: '2026-01-01T00:00:00.000Z',
      });
      expect(stored.op_uuid).not.toBe(conflict.local.op_uuid);
      expect(stored.op_uuid).not.toBe(conflict.distant.op_uuid);
      expect((await journal()).at(-1)).toMatchObject({
        utilisateur: 'gerant',
        action,
        cible: `${T}:c`,
        details: 'version=4',
      });
      // The other side's version 3 is ignored at the next exchange.
      const again = await importSyncPackage(db, packageOf({ [T]: [conflict.distant] }), 'p');
      expect(again.counts).toMatchObject({ maj: 0, conflits: 0 });
    },
  );

  it.each([
    ['changed', () => saveRecord(db, T, { id: 'c', immatriculation: 'AUTRE' }, 'p'), 'modifiée'],
    ['deleted', () => deleteRecords(db, T, ['c'], 'p'), 'supprimée'],
  ])(
    'a record %s since the import drops its conflict and writes nothing',
    async (_, change, word) => {
      const conflict = await conflictBetween33();
      await change();
      const before = await everything(db);
      const outcome = await resolvePackageConflict(db, conflict, 'distant', 'p');
      expect(outcome.ok).toBe(false);
      expect(outcome.message).toContain(
        `Conflit abandonné sur TKT-MRV-001 — ICI : la fiche a été ${word}`,
      );
      expect(await everything(db)).toEqual(before);
    },
  );
});

describe('conflict queue and comparison', () => {
  const c = (id: string): PendingConflict => ({
    table: T,
    id,
    local: bare(id, 3, { immatriculation: 'A', zz_inconnu: null }),
    distant: bare(id, 3, { immatriculation: 'B', montant_verse: 500 }),
    source: 'paquet',
  });

  it('says who sent a received change and which side is a deletion', () => {
    const recu = { op_uuid: 'op-1', utilisateur: 'aime' };
    const cases: [Partial<PendingConflict>, string | undefined][] = [
      [{}, undefined],
      [{ recu }, 'Version distante envoyée par aime depuis un appareil secondaire.'],
      [
        { recu, suppression: 'distante' },
        'Version distante : suppression de la fiche demandée par aime.',
      ],
      [{ recu, suppression: 'locale' }, 'Ma version locale : fiche supprimée sur cet appareil.'],
    ];
    for (const [extra, text] of cases) expect(conflictSides({ ...c('1'), ...extra })).toBe(text);
  });

  it('names the record by what a person knows, from either side, else by its id', () => {
    const ticket = (values: Record<string, unknown>) => ({ ...bare('t-1', 3, values) });
    const cases: [Partial<PendingConflict>, string][] = [
      [{}, 'A'],
      [{ local: ticket({ numero_ticket: 'ENT-1', immatriculation: 'BZ 1' }) }, 'ENT-1 — BZ 1'],
      [
        {
          local: { id: 'x' } as PendingConflict['local'],
          distant: ticket({ numero_ticket: 'ENT-2', immatriculation: '' }),
        },
        'ENT-2',
      ],
      [
        {
          local: { id: 'x' } as PendingConflict['local'],
          distant: { id: 'x' } as PendingConflict['local'],
        },
        'abcdefabcdef',
      ],
      [{ table: 'inconnue' }, 'abcdefabcdef'],
    ];
    for (const [extra, name] of cases) {
      expect(conflictRecordName({ ...c('abcdefabcdef-123'), ...extra })).toBe(name);
    }
  });

  it('grows at the end, shrinks from the front, empties on postponing', () => {
    let q = conflictQueueReducer([], { type: 'ajouter', conflicts: [c('1'), c('2')] });
    q = conflictQueueReducer(q, { type: 'ajouter', conflicts: [c('3')] });
    expect(q.map((x) => x.id)).toEqual(['1', '2', '3']);
    expect(conflictTitle(q.length)).toBe('Conflit de synchronisation (3 restants)');
    q = conflictQueueReducer(q, { type: 'retirerPremier' });
    expect(q.map((x) => x.id)).toEqual(['2', '3']);
    const anew = { ...c('2'), local: bare('2', 4, { immatriculation: 'C' }) };
    q = conflictQueueReducer(q, { type: 'remplacerPremier', conflict: anew });
    expect(q).toEqual([anew, c('3')]);
    expect(conflictTitle(1)).toBe('Conflit de synchronisation (1 restant)');
    expect(conflictQueueReducer(q, { type: 'vider' })).toEqual([]);
  });

  it('shows one row per field of either side with labels, "—" for missing, differences marked', () => {
    const rows = comparisonRows(c('1'));
    expect(rows.map((r) => [r.label, r.local, r.distant, r.differs])).toEqual([
      ['Immatriculation', 'A', 'B', true],
      ['zz_inconnu', '—', '—', false],
      ['Montant encaissé', '—', '500', true],
    ]);
    expect(localHeading(c('1'))).toBe('Ma version locale (v3)');
    const noVersion = {
      ...c('1'),
      distant: { ...c('1').distant, version_enregistrement: undefined },
    };
    expect(distantHeading(noVersion as unknown as PendingConflict)).toBe(
      'Version distante / Maître (v1)',
    );
  });
});

describe('a form saved over a record changed in another window', () => {
  async function twoWindows() {
    const opened = await saveRecord(
      db,
      T,
      complete(T, { immatriculation: 'AA', conducteur: 'Mme A' }),
      'p',
    );
    // Window B saves first; window A still shows version 1.
    await saveRecord(db, T, { id: opened.id, conducteur: 'Mme B' }, 'p');
    const seen: PendingConflict[] = [];
    const gateway = principalGateway(db, T, 'p', false, (c) => seen.push(c));
    return { opened, gateway, seen };
  }

  it('writes nothing and hands the form and the stored record to the conflict queue', async () => {
    const { opened, gateway, seen } = await twoWindows();
    const before = await everything(db);
    const result = await gateway.save({ id: opened.id, conducteur: 'Mme A modifiée' }, 1);
    expect(result).toEqual({
      ok: false,
      conflict: true,
      message:
        "Enregistrement non appliqué : cette fiche a été modifiée ailleurs depuis l'ouverture du formulaire.",
    });
    expect(await everything(db)).toEqual(before);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({
      table: T,
      id: opened.id,
      source: 'fenetre',
      local: { conducteur: 'Mme A modifiée', version_enregistrement: 1 },
      distant: { conducteur: 'Mme B', version_enregistrement: 2 },
    });
    expect(
      comparisonRows(seen[0]!)
        .filter((r) => r.differs)
        .map((r) => r.key),
    ).toEqual(['conducteur']);
  });

  it('does not bring back a record deleted in the other window', async () => {
    const opened = await saveRecord(db, T, complete(T, { immatriculation: 'AA' }), 'p');
    await deleteRecords(db, T, [opened.id], 'p');
    const seen: PendingConflict[] = [];
    const gateway = principalGateway(db, T, 'p', false, (c) => seen.push(c));
    const result = await gateway.save({ id: opened.id, immatriculation: 'BB' }, 1);
    expect(result).toMatchObject({ ok: false, conflict: false });
    expect(result.ok === false && result.message).toContain('supprimée ailleurs');
    expect(seen).toEqual([]);
    expect(await db.get(T, opened.id)).toBeUndefined();
  });

  it.each([
    ['local', 'Mme A modifiée', 3],
    ['distant', 'Mme B', 2],
  ] as const)('keeping the %s version', async (choice, conducteur, version) => {
    const { opened, gateway, seen } = await twoWindows();
    await gateway.save({ id: opened.id, conducteur: 'Mme A modifiée' }, 1);
    const outcome = await resolveFormConflict(db, seen[0]!, choice, 'gerant');
    expect(outcome.ok).toBe(true);
    expect(await db.get(T, opened.id)).toMatchObject({
      conducteur,
      version_enregistrement: version,
    });
    if (choice === 'local') {
      expect((await journal()).at(-1)).toMatchObject({
        utilisateur: 'gerant',
        action: 'MODIFICATION',
        details: 'version=3',
      });
    }
  });

  it('keeps the typed values beside the newer version when the record changed once more', async () => {
    const { opened, gateway, seen } = await twoWindows();
    await gateway.save({ id: opened.id, conducteur: 'Mme A modifiée' }, 1);
    const newer = await saveRecord(db, T, { id: opened.id, conducteur: 'Mme C' }, 'p');
    const outcome = await resolveFormConflict(db, seen[0]!, 'local', 'p');
    expect(outcome.ok).toBe(false);
    expect(outcome.message).toContain('vos valeurs sont gardées');
    expect(await db.get(T, opened.id)).toMatchObject({ conducteur: 'Mme C' });
    expect(outcome.again).toEqual({ ...seen[0]!, distant: newer });
    // Kept again, the typed values are saved over the newer version.
    const kept = await resolveFormConflict(db, outcome.again!, 'local', 'p');
    expect(kept.ok).toBe(true);
    expect(await db.get(T, opened.id)).toMatchObject({
      conducteur: 'Mme A modifiée',
      version_enregistrement: 4,
    });
  });

  it('drops the conflict when the record was deleted before the choice', async () => {
    const { opened, gateway, seen } = await twoWindows();
    await gateway.save({ id: opened.id, conducteur: 'Mme A modifiée' }, 1);
    await deleteRecords(db, T, [opened.id], 'p');
    const outcome = await resolveFormConflict(db, seen[0]!, 'local', 'p');
    expect(outcome).toMatchObject({ ok: false });
    expect(outcome.again).toBeUndefined();
    expect(outcome.message).toContain('la fiche a été supprimée entre-temps');
    expect(await db.get(T, opened.id)).toBeUndefined();
  });
});

describe('exchanges between two installations', () => {
  /** The package of `from`, imported into `to`. */
  async function carry(from: KavoriDatabase, to: KavoriDatabase, options = {}) {
    const text = syncPackageText(await buildSyncPackage(from, 'mrv-test'));
    return importSyncPackage(to, text, 'p', options);
  }
  const plate = async (d: KavoriDatabase, id: string) =>
    ((await d.get(T, id)) as StoredRecord | undefined)?.['immatriculation'];

  it('a record edited twice there (v3) and once here (v2) is a conflict, not an overwrite', async () => {
    const r = await saveRecord(other, T, complete(T, { immatriculation: 'AA-1' }), 'p');
    expect((await carry(other, db)).counts?.ajoutes).toBe(1);
    await saveRecord(other, T, { id: r.id, immatriculation: 'LA-BAS-1' }, 'p');
    await saveRecord(other, T, { id: r.id, immatriculation: 'LA-BAS-2' }, 'p');
    await saveRecord(db, T, { id: r.id, immatriculation: 'ICI' }, 'p');
    const outcome = await carry(other, db);
    expect(outcome.message).toBe(
      'Synchronisation : 0 ajouté(s), 0 mis à jour, 0 supprimé(s), 1 conflit(s) à arbitrer.',
    );
    expect(outcome.conflicts[0]).toMatchObject({
      local: { immatriculation: 'ICI', version_enregistrement: 2 },
      distant: { immatriculation: 'LA-BAS-2', version_enregistrement: 3 },
    });
    expect(await plate(db, r.id)).toBe('ICI');

    // Kept here, the choice then travels back and replaces the other side's version 3.
    await resolvePackageConflict(db, outcome.conflicts[0]!, 'local', 'p');
    expect((await carry(other, db)).counts).toMatchObject({ maj: 0, conflits: 0 });
    expect((await carry(db, other)).counts).toMatchObject({ maj: 1, conflits: 0 });
    expect(await plate(other, r.id)).toBe('ICI');
    expect((await carry(other, db)).counts).toMatchObject({ maj: 0, conflits: 0 });
  });

  it('each side takes the edits of the other when it did not change the record itself', async () => {
    const a = await saveRecord(other, T, complete(T, { immatriculation: 'A' }), 'p');
    const b = await saveRecord(other, T, complete(T, { immatriculation: 'B' }), 'p');
    await carry(other, db);
    await saveRecord(db, T, { id: a.id, immatriculation: 'A-ici' }, 'p');
    await saveRecord(other, T, { id: b.id, immatriculation: 'B-la-bas' }, 'p');
    await saveRecord(other, T, { id: b.id, immatriculation: 'B-la-bas-2' }, 'p');
    expect((await carry(db, other)).counts).toMatchObject({ maj: 1, conflits: 0 });
    expect((await carry(other, db)).counts).toMatchObject({ maj: 1, conflits: 0 });
    for (const d of [db, other]) {
      expect([await plate(d, a.id), await plate(d, b.id)]).toEqual(['A-ici', 'B-la-bas-2']);
    }
  });

  it('two installations that both loaded the samples find no conflict', async () => {
    await generateSamples(db, 'p');
    await generateSamples(other, 'p');
    const outcome = await carry(other, db, { accepterOrganisation: await organisationId(other) });
    expect(outcome.counts).toMatchObject({ ajoutes: 0, conflits: 0 });
    expect(
      (await carry(db, other, { accepterOrganisation: await organisationId(db) })).counts,
    ).toMatchObject({ conflits: 0 });
    const shown = async (d: KavoriDatabase) =>
      ((await d.getAll(T)) as StoredRecord[]).map(
        ({ cree_le: _c, modifie_le: _m, ...rest }) => rest,
      );
    expect(await shown(db)).toEqual(await shown(other));
    expect((await carry(other, db)).counts).toMatchObject({ maj: 0, conflits: 0 });
  });

  it('deletions are applied by what was exchanged, and those not applied are told', async () => {
    const kept = await saveRecord(other, T, complete(T, { immatriculation: 'GARDE' }), 'p');
    const gone = await saveRecord(other, T, complete(T, { immatriculation: 'PARTI' }), 'p');
    const edited = await saveRecord(other, T, complete(T, { immatriculation: 'EDITE' }), 'p');
    await carry(other, db);
    await deleteRecords(other, T, [gone.id, edited.id], 'p');
    await saveRecord(db, T, { id: edited.id, immatriculation: 'EDITE-ICI' }, 'p');
    const outcome = await carry(other, db);
    expect(outcome.message).toBe(
      'Synchronisation : 0 ajouté(s), 0 mis à jour, 1 supprimé(s), 0 conflit(s) à arbitrer. Suppressions : 1 appliquée(s), 1 non appliquée(s) (1 fiche(s) modifiée(s) ici depuis le dernier échange).',
    );
    expect((await db.getAllKeys(T)).sort()).toEqual([kept.id, edited.id].sort());
    // The record edited here goes back to the other side, which deleted an older version.
    expect((await carry(db, other)).counts).toMatchObject({ ajoutes: 1 });
    expect(await plate(other, edited.id)).toBe('EDITE-ICI');
  });

  it('tombstones dated in the future are refused, whatever the records', async () => {
    await generateSamples(db, 'p');
    const before = await everything(db);
    const ids = (await db.getAllKeys(T)) as string[];
    const future = ids.map((id) => ({
      table: T,
      id,
      deleted_at: '2099-01-01T00:00:00.000Z',
      deleted_by: 'pirate',
    }));
    const soon = new Date(Date.now() + 60_000).toISOString();
    const outcome = await importSyncPackage(
      db,
      packageOf({}, [...future, { table: T, id: 'absent', deleted_at: soon, deleted_by: 'b' }]),
      'p',
    );
    expect(outcome.message).toBe(
      `Synchronisation : 0 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer. Suppressions : 0 appliquée(s), ${ids.length} non appliquée(s) (${ids.length} datée(s) dans le futur).`,
    );
    expect(await db.getAll(T)).toEqual(before[T]);
    // Within the tolerance, a deletion of a record absent here is kept to be passed on.
    expect((await readTombstones(db)).map((t) => t.id)).toEqual(['absent']);
  });

  it("asks before importing another organisation's package, naming it, then remembers", async () => {
    await saveRecord(db, T, complete(T, { immatriculation: 'ICI' }), 'p');
    await other.put('parametres', {
      cle: 'structure',
      valeur: { nomOrganisme: 'Parking du Port' },
    });
    await saveRecord(
      other,
      'caisse_parking',
      complete('caisse_parking', { libelle_operation: 'Recette', montant_entree: 999999 }),
      'p',
    );
    const before = await everything(db);
    const asked = await carry(other, db);
    expect(asked).toMatchObject({ ok: false, conflicts: [] });
    expect(asked.message).toBe(
      "Ce paquet vient d'une autre organisation : « Parking du Port » (installation mrv-test). L'importer mêlerait ses fiches à celles de « sans nom ».",
    );
    expect(await everything(db)).toEqual(before);
    const agreed = await carry(other, db, {
      accepterOrganisation: asked.autreOrganisation!.organisation.id,
    });
    expect(agreed.counts?.ajoutes).toBe(1);
    await saveRecord(
      other,
      'caisse_parking',
      complete('caisse_parking', { libelle_operation: 'Autre' }),
      'p',
    );
    expect((await carry(other, db)).counts?.ajoutes).toBe(1);
  });

  it('an installation without records, or a package of an earlier version, is not asked', async () => {
    await saveRecord(other, T, complete(T, { immatriculation: 'LA-BAS' }), 'p');
    expect((await carry(other, db)).ok).toBe(true);
    const third = await openDatabase(`sync-third-${dbCount}`);
    try {
      await saveRecord(third, T, complete(T, { immatriculation: 'TROISIEME' }), 'p');
      const old = packageOf({ [T]: await third.getAll(T) });
      expect((await importSyncPackage(db, old, 'p')).counts?.ajoutes).toBe(1);
    } finally {
      third.close();
    }
  });
});
