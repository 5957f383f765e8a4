import { describe, expect, it } from 'vitest';
import {
  applyPartialAnswer,
  displayedTables,
  fromFullAnswer,
  layQueue,
  snapshotTables,
  storeRecords,
  type QueuedOperation,
  type SnapshotData,
} from './tables';
import type { Json } from './api';

const ticket = (id: string, version: number, immatriculation = `AB-${id}`): Json => ({
  id,
  version_enregistrement: version,
  immatriculation,
});

const byId = (tables: Record<string, Json[]>) =>
  Object.fromEntries(
    Object.entries(tables)
      .filter(([, records]) => records.length > 0)
      .map(([store, records]) => [
        store,
        [...records].sort((a, b) => String(a['id']).localeCompare(String(b['id']))),
      ]),
  );

describe('a partial snapshot answer', () => {
  // The server at revision 10, then at revision 14 after: t2 edited, t3 deleted, t5 created,
  // t4 deleted and created again, a tariff added, t1 untouched.
  const at10 = {
    ok: true,
    revision: 10,
    structure: { nomOrganisme: 'Parking Océan' },
    tables: {
      entrees_parking: [ticket('t1', 1), ticket('t2', 3), ticket('t3', 1), ticket('t4', 2)],
      caisse_parking: [{ id: 'c1', version_enregistrement: 1, montant: 5000 }],
    },
    tombstones: [{ table: 'entrees_parking', id: 'old', deleted_at: 'x', deleted_by: 'amine' }],
  };
  const full14 = {
    ok: true,
    revision: 14,
    structure: { nomOrganisme: 'Parking Océan' },
    tables: {
      entrees_parking: [
        ticket('t1', 1),
        ticket('t2', 4, 'ZZ-999'),
        ticket('t5', 1),
        ticket('t4', 1, 'NEW'),
      ],
      caisse_parking: [{ id: 'c1', version_enregistrement: 1, montant: 5000 }],
      tarifs_places: [{ id: 'z1', version_enregistrement: 1 }],
    },
    tombstones: [
      { table: 'entrees_parking', id: 'old', deleted_at: 'x', deleted_by: 'amine' },
      { table: 'entrees_parking', id: 't3', deleted_at: 'y', deleted_by: 'chloé' },
    ],
  };
  const partial14 = {
    ok: true,
    revision: 14,
    partiel: true,
    tables: {
      entrees_parking: [ticket('t2', 4, 'ZZ-999'), ticket('t5', 1), ticket('t4', 1, 'NEW')],
      tarifs_places: [{ id: 'z1', version_enregistrement: 1 }],
    },
    supprimes: [
      { table: 'entrees_parking', id: 't3' },
      { table: 'entrees_parking', id: 't4' },
    ],
    tombstones: [{ table: 'entrees_parking', id: 't3', deleted_at: 'y', deleted_by: 'chloé' }],
  };

  it('gives the tables, tombstones and revision of the full answer at the same revision', () => {
    const held = fromFullAnswer(at10);
    const changes = applyPartialAnswer(held, partial14);
    const expected = fromFullAnswer(full14);
    expect(byId(snapshotTables(held))).toEqual(byId(snapshotTables(expected)));
    expect([...held.tombstones.values()]).toEqual([...expected.tombstones.values()]);
    expect(held.revision).toBe(14);
    expect(held.structure).toEqual({ nomOrganisme: 'Parking Océan' });
    // The untouched store is reported unchanged; the others say what moved.
    expect(changes.has('caisse_parking')).toBe(false);
    expect(changes.get('entrees_parking')).toEqual({
      changed: partial14.tables.entrees_parking,
      removed: ['t3', 't4'],
    });
  });

  it('drops the tombstone of a record created again with its id, from either form of answer', () => {
    // t9 was deleted before revision 10, then created again with its id at revision 15.
    const deleted = { table: 'entrees_parking', id: 't9', deleted_at: 'z', deleted_by: 'amine' };
    const held = fromFullAnswer({ ...at10, tombstones: [...at10.tombstones, deleted] });
    expect(held.tombstones.size).toBe(2);
    applyPartialAnswer(held, {
      ok: true,
      revision: 15,
      partiel: true,
      tables: { entrees_parking: [ticket('t9', 1)] },
      supprimes: [],
      tombstones: [],
    });
    const live = {
      ...at10,
      tables: {
        ...at10.tables,
        entrees_parking: [...at10.tables.entrees_parking, ticket('t9', 1)],
      },
    };
    const cases: [string, SnapshotData][] = [
      ['a partial answer holding the record', held],
      // A server that still lists the tombstone beside the live record.
      [
        'a full answer holding both',
        fromFullAnswer({ ...live, tombstones: [...at10.tombstones, deleted] }),
      ],
    ];
    for (const [name, data] of cases) {
      expect([...data.tombstones.values()], name).toEqual(at10.tombstones);
      expect(
        storeRecords(data, 'entrees_parking').map((r) => r['id']),
        name,
      ).toContain('t9');
    }
    // A tombstone of another table with the same id stays.
    const other = { table: 'caisse_parking', id: 't9', deleted_at: 'z', deleted_by: 'amine' };
    expect([...fromFullAnswer({ ...live, tombstones: [other] }).tombstones.values()]).toEqual([
      other,
    ]);
  });

  it('keeps every record when nothing changed, and takes a new structure when one is sent', () => {
    const held = fromFullAnswer(at10);
    const before = snapshotTables(held);
    const unchanged = {
      ok: true,
      revision: 11,
      partiel: true,
      tables: {},
      supprimes: [],
      tombstones: [],
    };
    expect(applyPartialAnswer(held, unchanged).size).toBe(0);
    expect(snapshotTables(held)).toEqual(before);
    expect(held.revision).toBe(11);
    applyPartialAnswer(held, { ...unchanged, revision: 12, structure: { nomOrganisme: 'Autre' } });
    expect(held.structure).toEqual({ nomOrganisme: 'Autre' });
  });

  it('ignores members of the wrong shape instead of failing', () => {
    const held = fromFullAnswer(at10);
    applyPartialAnswer(held, {
      revision: 'onze',
      partiel: true,
      tables: { entrees_parking: 'pas un tableau', caisse_parking: [null, 3] },
      supprimes: [{ table: 'entrees_parking' }, 'x'],
      tombstones: [7],
    });
    expect(held.revision).toBe(10);
    expect(snapshotTables(held)).toEqual(snapshotTables(fromFullAnswer(at10)));
  });
});

describe('the offline queue laid over the tables', () => {
  const records = [ticket('t1', 1), ticket('t2', 3)];
  const cases: [string, QueuedOperation[], string[], Json | undefined][] = [
    [
      'an upsert of a known record replaces it in place',
      [{ type: 'upsert', table: 'entrees_parking', record: ticket('t2', 4, 'QQ') }],
      ['t1', 't2'],
      ticket('t2', 4, 'QQ'),
    ],
    [
      'an upsert of a new record comes first',
      [{ type: 'upsert', table: 'entrees_parking', record: ticket('t9', 1) }],
      ['t9', 't1', 't2'],
      undefined,
    ],
    [
      'a delete removes the record',
      [{ type: 'delete', table: 'entrees_parking', id: 't1' }],
      ['t2'],
      undefined,
    ],
    [
      'two saves of one record: the last one shows',
      [
        { type: 'upsert', table: 'entrees_parking', record: ticket('t2', 4, 'A') },
        { type: 'upsert', table: 'entrees_parking', record: ticket('t2', 5, 'B') },
      ],
      ['t1', 't2'],
      ticket('t2', 5, 'B'),
    ],
    [
      'a record created then deleted offline leaves nothing',
      [
        { type: 'upsert', table: 'entrees_parking', record: ticket('t9', 1) },
        { type: 'delete', table: 'entrees_parking', id: 't9' },
      ],
      ['t1', 't2'],
      undefined,
    ],
    [
      'an operation on another store changes nothing here',
      [{ type: 'delete', table: 'caisse_parking', id: 't1' }],
      ['t1', 't2'],
      undefined,
    ],
  ];
  it.each(cases)('%s', (_name, queue, ids, t2) => {
    const out = layQueue('entrees_parking', records, queue);
    expect(out.map((r) => r['id'])).toEqual(ids);
    if (t2) expect(out.find((r) => r['id'] === 't2')).toEqual(t2);
    expect(records.map((r) => r['id'])).toEqual(['t1', 't2']);
  });

  it('gives every module store, empty when the snapshot has none, and keeps untouched arrays', () => {
    const base = { entrees_parking: records };
    const tables = displayedTables(base, [{ type: 'delete', table: 'caisse_parking', id: 'c1' }]);
    expect(Object.keys(tables).sort()).toEqual([
      'abonnements_parking',
      'caisse_parking',
      'entrees_parking',
      'gardiens_rondes',
      'tarifs_places',
    ]);
    expect(tables['entrees_parking']).toBe(records);
    expect(tables['caisse_parking']).toEqual([]);
  });
});
