import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { MODULES } from '../../core/catalogue';
import { recordRules } from '../../core/record-check';
import { HELD_MESSAGE } from './refused-operations';
import { openDatabase, type KavoriDatabase } from '../../core/database';
import { chainOrder } from '../../core/journal';
import { deleteRecords, saveRecord, type PendingConflict } from '../../core/record-engine/records';
import type { StoredRecord } from '../../core/record-engine/stored-record';
import { readTombstones, type Tombstone } from '../../core/record-engine/tombstones';
import type { Account } from '../../security/accounts';
import { defaultStructure, saveStructure } from '../../core/organisation';
import { INVITATIONS_KEY, type Invitation } from '../../security/team';
import {
  SNAPSHOT_PIECE_CHARS,
  type SnapshotText,
  defaultLanStatus,
  groupPieces,
  lanCommands,
  type LanCommands,
  type LanHost,
  type LanSession,
  type LanStatus,
  type PendingMutation,
} from './host-lan';
import {
  BROWSER_ONLY_MESSAGE,
  LanPublisher,
  STOPPED_MESSAGE,
  deviceName,
  failedMutationText,
  revokedMessage,
  startedMessage,
  portChangedMessage,
  LAST_PORT_KEY,
  type FailedMutation,
} from './publisher';
import {
  APPLIED_OPERATIONS_CAP,
  APPLIED_OPERATIONS_KEY,
  HELD_ACTION,
  RECEIVED_CONFLICTS_KEY,
  readHeldConflicts,
  resolveHeldConflict,
} from './received-conflicts';
import {
  snapshotText,
  mergeReportedAccounts,
  mergeReportedInvitations,
  type Snapshot,
  type SnapshotChanges,
} from './snapshot';

const T = 'entrees_parking';
const URL_BASE = 'http://192.168.1.23:47820';

/** A whole snapshot's text, from its parts. */
async function joined(parts: SnapshotText): Promise<string> {
  let text = '';
  for await (const part of parts) text += part;
  return text;
}

/**
 * A LAN server held in memory that keeps the command contract: pending mutations stay until
 * acknowledged by op_uuid, the account and invitation lists are reported while their flag is
 * set, and a flag is cleared only by the generation it was pulled with.
 */
function fakeServer() {
  const server = {
    pending: [] as PendingMutation[],
    comptes: [] as Record<string, unknown>[],
    invitations: [] as Record<string, unknown>[],
    comptesChanged: false,
    invitationsChanged: false,
    comptesGeneration: 0,
    invitationsGeneration: 0,
    full: [] as Snapshot[],
    partial: [] as SnapshotChanges[],
    acks: [] as { ops: string[]; comptes: number; invitations: number }[],
    revoked: [] as string[],
    pulls: 0,
    failPublish: false,
    sessions: [] as LanSession[],
    /** Ports another program holds, and the port each start asked for. */
    busy: [] as number[],
    asked: [] as number[],
  };
  const lan: LanCommands = {
    hasHost: () => true,
    async start(parts, port = 47820) {
      server.full.push(JSON.parse(await joined(parts)) as Snapshot);
      server.asked.push(port);
      let bound = port;
      while (server.busy.includes(bound)) bound += 1;
      const urlBase = `http://192.168.1.23:${bound}`;
      return {
        ...defaultLanStatus(urlBase),
        actif: true,
        ip: '192.168.1.23',
        port: bound,
        revision: 1,
      };
    },
    stop: async () => ({ ok: true }),
    status: async () => defaultLanStatus(),
    async publish(parts) {
      if (server.failPublish) throw 'Snapshot JSON invalide : panne simulée';
      server.full.push(JSON.parse(await joined(parts)) as Snapshot);
      return { ok: true, revision: server.full.length + server.partial.length };
    },
    async publishChanges(json) {
      if (server.failPublish) throw 'Snapshot JSON invalide : panne simulée';
      server.partial.push(JSON.parse(json) as SnapshotChanges);
      return { ok: true, revision: server.full.length + server.partial.length };
    },
    async pull() {
      server.pulls += 1;
      return {
        mutations: server.pending.map((m) => ({ ...m })),
        comptes_maj: server.comptesChanged ? structuredClone(server.comptes) : null,
        invitations_maj: server.invitationsChanged ? structuredClone(server.invitations) : null,
        sessions: server.sessions,
        revision: 40 + server.pulls,
        comptes_generation: server.comptesGeneration,
        invitations_generation: server.invitationsGeneration,
      };
    },
    async acknowledge(ops, comptes, invitations) {
      server.acks.push({ ops: [...ops], comptes, invitations });
      server.pending = server.pending.filter((m) => !ops.includes(m.op_uuid));
      if (comptes === server.comptesGeneration) server.comptesChanged = false;
      if (invitations === server.invitationsGeneration) server.invitationsChanged = false;
      return { ok: true, restantes: server.pending.length };
    },
    async revoke(token) {
      server.revoked.push(token);
      return { ok: true };
    },
  };
  return { server, lan };
}

let db: KavoriDatabase;
let dbCount = 0;
let stopWatching: () => void;

beforeEach(async () => {
  dbCount += 1;
  db = await openDatabase(`lan-publisher-test-${dbCount}`);
});

afterEach(() => {
  stopWatching?.();
  db.close();
});

function setUp(options: { actif?: boolean; lan?: LanCommands } = {}) {
  const fake = fakeServer();
  let status: LanStatus = { ...defaultLanStatus(URL_BASE), actif: options.actif ?? true };
  const seen = {
    failures: [] as FailedMutation[],
    invitations: undefined as Invitation[] | undefined,
    applied: 0,
    accountsReread: 0,
    conflicts: [] as PendingConflict[],
  };
  const publisher = new LanPublisher({
    db,
    lan: options.lan ?? fake.lan,
    sources: () => ({ structure: defaultStructure(), invitations: [] }),
    status: () => status,
    onStatus: (next) => {
      status = next;
    },
    onAccounts: () => {
      seen.accountsReread += 1;
    },
    onInvitations: (list) => {
      seen.invitations = list;
    },
    onApplied: () => {
      seen.applied += 1;
    },
    onFailures: (list) => {
      seen.failures = list;
    },
    onConflicts: (list) => {
      seen.conflicts.push(...list);
    },
  });
  stopWatching = publisher.watchChanges();
  return { ...fake, publisher, seen, status: () => status };
}

// A complete ticket, as a phone's form makes it: every received record is checked.
const ticket = (over: Record<string, unknown> = {}) => ({
  ...MODULES[0]!.exemples[0],
  immatriculation: 'BZ-204-AA',
  conducteur: 'Mme Ngoma',
  ...over,
});

const journal = async () => chainOrder(await db.getAll('journal'));

const owner: Account = {
  id: 'c-owner',
  identifiant: 'proprietaire',
  nom_affiche: 'proprietaire',
  nom_complet: 'Propriétaire',
  role: 'proprietaire',
  sel_hex: 'aa',
  pin_hash_hex: 'owner-pin',
  actif: true,
  cree_le: '2026-12-01T08:00:00.000Z',
};
const paul: Account = {
  ...owner,
  id: 'c-paul',
  identifiant: 'paul',
  nom_affiche: 'paul',
  nom_complet: 'Paul Mavoungou',
  role: 'operateur',
  sel_hex: 'bb',
  pin_hash_hex: 'first-pin',
  mot_de_passe_hash_hex: 'first-password',
  premier_acces: true,
};

describe('snapshot', () => {
  it('carries every published member, sample records but never training records', async () => {
    await saveRecord(db, T, { ...ticket(), id: 'reel' }, 'proprietaire');
    await saveRecord(db, T, { ...ticket(), id: 'ex-1', est_exemple: true }, 'proprietaire');
    await saveRecord(db, T, { ...ticket(), id: 'formation-1' }, 'proprietaire', true);
    await saveRecord(db, 'caisse_parking', { libelle: 'Recette', id: 'k-1' }, 'proprietaire');
    await saveRecord(db, 'caisse_parking', { libelle: 'Retrait', id: 'k-2' }, 'proprietaire');
    await deleteRecords(db, 'caisse_parking', ['k-2'], 'proprietaire');
    await db.put('comptes', paul);
    const invitation = { code: '123456', expire_le: '2026-12-01T08:15:00.000Z' } as Invitation;
    await db.put('meta', { cle: INVITATIONS_KEY, valeur: [invitation] });

    const sources = { structure: defaultStructure(), invitations: [] };
    const whole = { tombstones: [] as Tombstone[] };
    const text = await joined(snapshotText(db, sources, whole));
    const snapshot = JSON.parse(text) as Snapshot;
    // Read a few records at a time, each store gives the same text as in one piece.
    for (const slice of [1, 2, 3]) {
      const sliced = await joined(snapshotText(db, sources, { tombstones: [] }, slice));
      expect(sliced, `${slice}`).toBe(text);
    }

    expect(Object.keys(snapshot)).toEqual([
      'app_nom',
      'app_version',
      'identifiant_paquet',
      'structure',
      'comptes',
      'invitations',
      'regles_enregistrements',
      'operations_refusees',
      'tables',
      'tombstones',
    ]);
    expect(snapshot.regles_enregistrements).toEqual(JSON.parse(JSON.stringify(recordRules())));
    expect(snapshot.identifiant_paquet).toBe('com.kavori.morvane');
    expect(snapshot.tables[T]!.map((r) => r['id'])).toEqual(['ex-1', 'reel']);
    expect(snapshot.tables['caisse_parking']!.map((r) => r['id'])).toEqual(['k-1']);
    expect(snapshot.tombstones).toMatchObject([{ table: 'caisse_parking', id: 'k-2' }]);
    expect(whole.tombstones).toEqual(snapshot.tombstones);
    expect(Object.keys(snapshot.tables)).toHaveLength(5);
    expect(snapshot.comptes).toEqual([paul]);
    expect(snapshot.invitations[0]!.expire_le_ms).toBe(Date.parse('2026-12-01T08:15:00.000Z'));
  });

  it('takes the organisation and invitations held in memory when none is stored', async () => {
    const inMemory = { ...defaultStructure(), nomOrganisme: 'Parc du Plateau' };
    const invitation = { code: '654321', expire_le_ms: 5 } as Invitation;
    const sources = { structure: inMemory, invitations: [invitation] };
    const snapshot = JSON.parse(
      await joined(snapshotText(db, sources, { tombstones: [] })),
    ) as Snapshot;
    expect(snapshot.structure.nomOrganisme).toBe('Parc du Plateau');
    expect(snapshot.invitations).toEqual([invitation]);
  });
});

describe('merging what the server reports', () => {
  it('takes only first-access credentials of accounts whose first access was completed there', () => {
    const revokedHere = { ...paul, id: 'c-lea', identifiant: 'lea', actif: false };
    const done = {
      ...paul,
      sel_hex: 'new-salt',
      pin_hash_hex: 'new-pin',
      mot_de_passe_hash_hex: 'new-password',
      premier_acces: false,
      // Members the server must not change here.
      role: 'gestionnaire',
      actif: true,
      nom_complet: 'Autre nom',
    };
    const cases: { name: string; local: Account[]; reported: object[]; expected: Account[] }[] = [
      {
        name: 'completed first access',
        local: [paul],
        reported: [done],
        expected: [
          {
            ...paul,
            sel_hex: 'new-salt',
            pin_hash_hex: 'new-pin',
            mot_de_passe_hash_hex: 'new-password',
            premier_acces: false,
          },
        ],
      },
      {
        name: 'revoked here meanwhile: stays revoked',
        local: [revokedHere],
        reported: [{ ...done, id: 'c-lea', identifiant: 'lea' }],
        expected: [
          {
            ...revokedHere,
            sel_hex: 'new-salt',
            pin_hash_hex: 'new-pin',
            mot_de_passe_hash_hex: 'new-password',
            premier_acces: false,
          },
        ],
      },
      { name: 'first access still pending', local: [paul], reported: [paul], expected: [] },
      {
        name: 'owner PIN changed here: an older copy does not come back',
        local: [owner],
        reported: [{ ...owner, pin_hash_hex: 'old-pin', premier_acces: false }],
        expected: [],
      },
      { name: 'account unknown here', local: [owner], reported: [done], expected: [] },
      {
        name: 'completed without hashes',
        local: [paul],
        reported: [{ ...done, pin_hash_hex: '' }],
        expected: [],
      },
    ];
    for (const c of cases) {
      expect(
        mergeReportedAccounts(c.local, c.reported as Record<string, unknown>[]),
        c.name,
      ).toEqual(c.expected);
    }
  });

  it('takes only invitation statuses, matched by code and creation instant, keeping local ones', () => {
    const inv = (code: string, cree: string, statut: string) =>
      ({ code, cree_le: cree, statut, lien_local: `local-${code}` }) as Invitation;
    const local = [
      inv('111111', '2026-12-01T09:00:00.000Z', 'active'), // made after the server's copy
      inv('222222', '2026-12-01T08:00:00.000Z', 'active'),
      inv('222222', '2026-11-30T08:00:00.000Z', 'active'), // same code, older invitation
      inv('333333', '2026-12-01T07:00:00.000Z', 'annulee'),
    ];
    const reported = [
      { ...inv('222222', '2026-12-01T08:00:00.000Z', 'consommee'), lien_local: 'server-link' },
      inv('333333', '2026-12-01T07:00:00.000Z', 'annulee'),
      inv('999999', '2026-12-01T06:00:00.000Z', 'reservee'), // unknown here: not added
    ];
    expect(
      mergeReportedInvitations(local, reported as unknown as Record<string, unknown>[]),
    ).toEqual([local[0], { ...local[1], statut: 'consommee' }, local[2], local[3]]);
  });
});

describe('change tracking', () => {
  it('publishes in full first, then only what changed, and nothing when nothing changed', async () => {
    const { server, publisher } = setUp();
    await saveRecord(db, T, { ...ticket(), id: 'a' }, 'proprietaire');
    await saveRecord(db, T, { ...ticket(), id: 'b' }, 'proprietaire');

    expect((await publisher.step()).published).toBe('complete');
    expect(server.full[0]!.tables[T]).toHaveLength(2);

    expect((await publisher.step()).published).toBe('aucune');
    expect(server.partial).toEqual([]);

    const saved = await saveRecord(db, T, { ...ticket({ conducteur: 'M. Okemba' }), id: 'a' }, 'x');
    expect((await publisher.step()).published).toBe('partielle');
    expect(server.partial.at(-1)).toEqual({ tables: { [T]: [saved] } });

    await deleteRecords(db, T, ['b'], 'proprietaire');
    await publisher.step();
    const deletion = server.partial.at(-1)!;
    expect(deletion.supprimes).toEqual([{ table: T, id: 'b' }]);
    expect(deletion.tombstones).toMatchObject([{ table: T, id: 'b', deleted_by: 'proprietaire' }]);
    expect(deletion.tables).toBeUndefined();

    await saveStructure(db, { ...defaultStructure(), nomOrganisme: 'Parc Nord' }, 'proprietaire');
    await publisher.step();
    expect(server.partial.at(-1)).toEqual({
      structure: { ...defaultStructure(), nomOrganisme: 'Parc Nord' },
    });

    // A training record never leaves the device: its save publishes nothing.
    const sent = server.partial.length;
    await saveRecord(db, T, { ...ticket(), id: 'f' }, 'proprietaire', true);
    expect((await publisher.step()).published).toBe('aucune');
    expect(server.partial).toHaveLength(sent);

    publisher.tracker.noteTeam();
    await db.put('comptes', paul);
    await publisher.step();
    expect(server.partial.at(-1)).toEqual({ comptes: [paul], invitations: [] });
    expect(server.full).toHaveLength(1);
  });

  it('publishes in full after a failed publication, then again only what changed', async () => {
    const { server, publisher } = setUp();
    await publisher.step();
    await saveRecord(db, T, { ...ticket(), id: 'a' }, 'proprietaire');
    server.failPublish = true;
    expect((await publisher.step()).published).toBe('aucune');
    await saveRecord(db, T, { ...ticket(), id: 'b' }, 'proprietaire');
    server.failPublish = false;
    expect((await publisher.step()).published).toBe('complete');
    expect(server.partial).toHaveLength(0);
    expect(
      server.full
        .at(-1)!
        .tables[T]!.map((r) => r['id'])
        .sort(),
    ).toEqual(['a', 'b']);
    await saveRecord(db, T, { ...ticket(), id: 'c' }, 'proprietaire');
    expect((await publisher.step()).published).toBe('partielle');
    expect(server.partial[0]!.tables![T]!.map((r) => r['id'])).toEqual(['c']);
  });

  it('goes on publishing when an acknowledgement fails; the change is not applied twice', async () => {
    const { server, lan, publisher } = setUp();
    await publisher.step();
    server.pending = [
      {
        op_uuid: 'op-1',
        type: 'upsert',
        table: T,
        utilisateur: 'paul',
        record: { ...ticket(), id: 't-1', op_uuid: 'op-1' },
      },
    ];
    const acknowledge = lan.acknowledge;
    lan.acknowledge = async () => {
      throw 'Commande hôte inconnue';
    };
    expect(await publisher.step()).toMatchObject({ applied: 1, published: 'partielle' });
    expect(server.pending).toHaveLength(1);
    lan.acknowledge = acknowledge;
    expect(await publisher.step()).toMatchObject({ applied: 0, acknowledged: ['op-1'] });
    expect(server.pending).toEqual([]);
    expect((await journal()).filter((e) => e.cible === `${T}:t-1`)).toHaveLength(1);
  });

  it.each([
    { action: 'saved', training: false, published: 'the record' },
    { action: 'saved', training: true, published: 'nothing' },
    { action: 'deleted', training: false, published: 'its removal and tombstone' },
    { action: 'deleted', training: true, published: 'nothing' },
  ] as const)('a $action record (training: $training) publishes $published', async (row) => {
    const { server, publisher } = setUp();
    if (row.action === 'deleted') {
      await saveRecord(db, T, { ...ticket(), id: 'x' }, 'proprietaire', row.training);
    }
    await publisher.step();
    const before = server.partial.length;
    if (row.action === 'saved') {
      await saveRecord(db, T, { ...ticket(), id: 'x' }, 'proprietaire', row.training);
    } else {
      await deleteRecords(db, T, ['x'], 'proprietaire');
    }
    const step = await publisher.step();
    const sent = server.partial.slice(before);
    if (row.training) {
      expect(step.published).toBe('aucune');
      expect(sent).toEqual([]);
      expect(JSON.stringify(server.full)).not.toContain('"x"');
      return;
    }
    expect(step.published).toBe('partielle');
    expect(sent).toHaveLength(1);
    if (row.action === 'saved') {
      expect(sent[0]!.tables![T]!.map((r) => r['id'])).toEqual(['x']);
    } else {
      expect(sent[0]!.supprimes).toEqual([{ table: T, id: 'x' }]);
      expect(sent[0]!.tombstones).toMatchObject([{ table: T, id: 'x' }]);
    }
  });

  it('never names a deleted training record, deleted together with real ones', async () => {
    const { server, publisher } = setUp();
    await saveRecord(db, T, { ...ticket(), id: 'vrai' }, 'proprietaire');
    await saveRecord(db, T, { ...ticket(), id: 'exercice' }, 'proprietaire', true);
    await publisher.step();
    await deleteRecords(db, T, ['vrai', 'exercice'], 'proprietaire');
    await publisher.step();
    const deletion = server.partial.at(-1)!;
    expect(deletion.supprimes).toEqual([{ table: T, id: 'vrai' }]);
    expect(JSON.stringify(deletion)).not.toContain('exercice');
  });

  it('publishes a restored store in full', async () => {
    const { server, publisher } = setUp();
    await publisher.step();
    publisher.tracker.noteRecords({ store: T, ids: 'all' });
    expect((await publisher.step()).published).toBe('complete');
    expect(server.full).toHaveLength(2);
  });
});

describe('pull-and-publish step', () => {
  const upsert = (op: string, id: string, over: Record<string, unknown> = {}): PendingMutation => ({
    op_uuid: op,
    type: 'upsert',
    table: T,
    utilisateur: 'paul',
    record: { ...ticket(over), id, op_uuid: op, version_enregistrement: 1, est_formation: false },
  });

  it('applies through the record engine as the collaborator, then acknowledges', async () => {
    const { server, publisher, seen } = setUp();
    await saveRecord(db, T, { ...ticket(), id: 'gone' }, 'proprietaire');
    server.pending = [
      upsert('op-1', 't-1', { conducteur: 'Mme Ngoma' }),
      { op_uuid: 'op-2', type: 'delete', table: T, id: 'gone', utilisateur: 'paul' },
    ];
    const report = await publisher.step();
    expect(report).toMatchObject({ applied: 2, acknowledged: ['op-1', 'op-2'], failed: 0 });
    expect(server.pending).toEqual([]);
    const stored = (await db.get(T, 't-1')) as StoredRecord;
    expect(stored).toMatchObject({ conducteur: 'Mme Ngoma', op_uuid: 'op-1' });
    expect(await db.get(T, 'gone')).toBeUndefined();
    const entries = (await journal()).slice(-2);
    expect(entries.map((e) => [e.utilisateur, e.action])).toEqual([
      ['paul', 'CREATION'],
      ['paul', 'SUPPRESSION_GROUPEE'],
    ]);
    expect(seen.applied).toBe(1);
  });

  it('applies a change handed over again (not acknowledged before a reload) only once', async () => {
    const { server, publisher } = setUp();
    server.pending = [upsert('op-1', 't-1')];
    // The page applied it, then died before its acknowledgement reached the host.
    await saveRecord(db, T, server.pending[0]!.record!, 'paul');
    const before = (await journal()).length;
    server.pending.push({
      op_uuid: 'op-2',
      type: 'delete',
      table: T,
      id: 'never',
      utilisateur: 'paul',
    });

    const report = await publisher.step();
    expect(report).toMatchObject({ applied: 0, acknowledged: ['op-1', 'op-2'] });
    expect((await journal()).length).toBe(before);
    expect(((await db.get(T, 't-1')) as StoredRecord).version_enregistrement).toBe(1);
  });

  it('keeps a change that fails, shows it, applies the others and retries it', async () => {
    const { server, publisher, seen } = setUp();
    // A record the database fails to store: the engine's write fails until the fault is gone.
    const bad = upsert('op-bad', 't-bad');
    let failing = true;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (
      this: IDBObjectStore,
      value: unknown,
      key?: IDBValidKey,
    ) {
      if (failing && (value as { id?: unknown } | null)?.id === 't-bad')
        throw new DOMException('Écriture impossible (panne simulée).', 'DataError');
      return put.call(this, value, key);
    };
    onTestFinished(() => {
      IDBObjectStore.prototype.put = put;
    });
    const later = upsert('op-later', 't-bad', { conducteur: 'plus tard' });
    server.pending = [bad, later, upsert('op-ok', 't-ok')];

    const first = await publisher.step();
    expect(first).toMatchObject({ applied: 1, acknowledged: ['op-ok'], failed: 1 });
    expect(server.pending.map((m) => m.op_uuid)).toEqual(['op-bad', 'op-later']);
    expect(await db.get(T, 't-bad')).toBeUndefined();
    expect(seen.failures).toMatchObject([
      { op_uuid: 'op-bad', id: 't-bad', utilisateur: 'paul', attempts: 1 },
    ]);

    await publisher.step();
    expect(seen.failures[0]!.attempts).toBe(2);
    expect(failedMutationText(seen.failures[0]!)).toMatch(
      /^Enregistrement de la fiche t-bad \(.+\) envoyé par paul : .+ \(2 tentatives\)\.$/,
    );

    // Once the change goes through, the list empties and the next change follows in order.
    failing = false;
    const third = await publisher.step();
    expect(third.acknowledged).toEqual(['op-bad', 'op-later']);
    expect(seen.failures).toEqual([]);
    expect(((await db.get(T, 't-bad')) as StoredRecord).conducteur).toBe('plus tard');
  });

  it('refuses a change for a table that is not a module store, journals it and acknowledges it', async () => {
    const { server, publisher } = setUp();
    server.pending = [
      {
        op_uuid: 'op-comptes',
        type: 'upsert',
        table: 'comptes',
        utilisateur: 'paul',
        record: { id: 'c-owner', role: 'operateur' },
      },
    ];
    await db.put('comptes', owner);
    const report = await publisher.step();
    expect(report).toMatchObject({ applied: 0, acknowledged: ['op-comptes'], failed: 0 });
    expect(await db.get('comptes', 'c-owner')).toEqual(owner);
    expect((await journal()).at(-1)).toMatchObject({
      utilisateur: 'paul',
      action: 'MUTATION_WIFI_REFUSEE',
      cible: 'comptes',
      details: 'op_uuid=op-comptes;type=upsert;id=c-owner',
    });
    expect(server.pending).toEqual([]);
  });

  it.each([
    ['a count in words', { quantite: 'deux' }, 'Champ « Jours / Tranches » : nombre attendu.'],
    [
      'a status not offered',
      { statut: 'Inventé' },
      'Champ « État véhicule » : valeur hors de la liste proposée.',
    ],
    [
      'an impossible date',
      { date_entree: '99/99/2026' },
      'Champ « Date entrée » : Le mois doit être compris entre 01 et 12.',
    ],
    ['an unknown member', { pirate: 1 }, 'Champ inconnu « pirate » pour ce registre.'],
  ])(
    'refuses a pulled record with %s, journals why, acknowledges it and republishes its own',
    async (_name, over, motif) => {
      const { server, publisher } = setUp();
      const mine = await saveRecord(db, T, ticket({ id: 't-1' }), 'proprietaire');
      await publisher.step();
      server.pending = [
        {
          op_uuid: 'op-forge',
          type: 'upsert',
          table: T,
          utilisateur: 'paul',
          record: { ...mine, ...over, op_uuid: 'op-forge', version_enregistrement: 2 },
          base_version: 1,
          base_op_uuid: mine.op_uuid,
        },
      ];
      const report = await publisher.step();
      expect(report).toMatchObject({ applied: 0, acknowledged: ['op-forge'], failed: 0 });
      expect(await db.get(T, 't-1')).toEqual(mine);
      expect((await journal()).at(-1)).toMatchObject({
        utilisateur: 'paul',
        action: 'MUTATION_WIFI_REFUSEE',
        cible: T,
        details: `op_uuid=op-forge;type=upsert;id=t-1;motif=${motif}`,
      });
      expect(server.partial.at(-1)?.tables?.[T]).toEqual([mine]);
      // The phone is told, with its next snapshot, why its change did not stay.
      expect(server.partial.at(-1)?.operations_refusees).toEqual([
        {
          op_uuid: 'op-forge',
          utilisateur: 'paul',
          type: 'upsert',
          table: T,
          id: 't-1',
          nom: 'TKT-MRV-001 — BZ-204-AA',
          message: `Modification refusée par l'appareil maître. ${motif}`,
        },
      ]);
    },
  );

  it('stores a pulled record with its computed fields recomputed', async () => {
    const { server, publisher } = setUp();
    server.pending = [
      {
        op_uuid: 'op-total',
        type: 'upsert',
        table: T,
        utilisateur: 'paul',
        record: ticket({ id: 't-2', quantite: 3, prix_unitaire: 1000, montant_total: 0 }),
      },
    ];
    expect(await publisher.step()).toMatchObject({ applied: 1, acknowledged: ['op-total'] });
    expect(await db.get(T, 't-2')).toMatchObject({ montant_total: 3000, reste_a_payer: 1500 });
  });

  it('stores reported accounts and invitations, acknowledges their generation, republishes them', async () => {
    const { server, publisher, seen } = setUp();
    await db.put('comptes', paul);
    const mine = { code: '111111', cree_le: 'c1', statut: 'active' } as Invitation;
    const used = { code: '222222', cree_le: 'c2', statut: 'active' } as Invitation;
    await db.put('meta', { cle: INVITATIONS_KEY, valeur: [mine, used] });
    await publisher.step();
    server.comptesChanged = true;
    server.comptesGeneration = 3;
    server.comptes = [{ ...paul, sel_hex: 's2', pin_hash_hex: 'p2', premier_acces: false }];
    server.invitationsChanged = true;
    server.invitationsGeneration = 7;
    server.invitations = [{ ...used, statut: 'consommee' }];

    await publisher.step();
    expect(await db.get('comptes', 'c-paul')).toMatchObject({
      pin_hash_hex: 'p2',
      premier_acces: false,
    });
    expect(seen.accountsReread).toBe(1);
    const stored = (await db.get('meta', INVITATIONS_KEY))!.valeur as Invitation[];
    expect(stored.map((i) => i.statut)).toEqual(['active', 'consommee']);
    expect(seen.invitations).toEqual(stored);
    expect(server.acks.at(-1)).toEqual({ ops: [], comptes: 3, invitations: 7 });
    expect(server.comptesChanged).toBe(false);
    expect(server.partial.at(-1)!.comptes![0]).toMatchObject({ pin_hash_hex: 'p2' });

    // A change the server made after the pull keeps its flag: the lists come again.
    server.comptesChanged = true;
    const originalAck = server.acks.length;
    const ack = publisher['options'].lan.acknowledge;
    publisher['options'].lan.acknowledge = async (ops, c, i) => {
      server.comptesGeneration = 4;
      return ack(ops, c, i);
    };
    await publisher.step();
    expect(server.acks.length).toBe(originalAck + 1);
    expect(server.comptesChanged).toBe(true);
  });

  it('does nothing and publishes nothing when sharing is off, busy, or without a host', async () => {
    const off = setUp({ actif: false });
    expect(await off.publisher.step()).toMatchObject({ skipped: 'inactif' });
    expect(off.server.pulls).toBe(0);

    const noHost = setUp({
      lan: lanCommands({ hasHost: () => false, invokeHost: async () => null }),
    });
    expect(await noHost.publisher.step()).toMatchObject({ skipped: 'sans_hote' });

    const busy = setUp();
    const first = busy.publisher.step();
    expect(await busy.publisher.step()).toMatchObject({ skipped: 'occupe' });
    await first;
    expect(busy.server.pulls).toBe(1);
    expect(busy.status().sessions).toEqual([]);
    expect(busy.status().revision).toBe(41);
  });
});

describe('changes made over another record than the one stored here', () => {
  /** A phone's change as the server hands it over: stamped, naming the record it replaced there. */
  const received = (
    op: string,
    replaced: StoredRecord | undefined,
    change: { id: string; conducteur?: string; type?: 'delete' },
  ): PendingMutation => {
    const base = replaced
      ? { base_version: replaced.version_enregistrement, base_op_uuid: replaced.op_uuid }
      : { base_version: 0 };
    if (change.type === 'delete') {
      return { op_uuid: op, type: 'delete', table: T, id: change.id, utilisateur: 'paul', ...base };
    }
    const record = {
      ...(replaced ?? ticket()),
      id: change.id,
      conducteur: change.conducteur ?? 'Téléphone',
      op_uuid: op,
      version_enregistrement: (replaced?.version_enregistrement ?? 0) + 1,
    };
    return { op_uuid: op, type: 'upsert', table: T, utilisateur: 'paul', record, ...base };
  };

  const stored = async (id: string) => (await db.get(T, id)) as StoredRecord | undefined;
  /** The owner's form: a new operation over the record it opened. */
  const ownerEdit = (p: StoredRecord, conducteur: string) =>
    saveRecord(db, T, { ...p, op_uuid: '', conducteur }, 'proprietaire');
  const held = async () => (await db.get('meta', RECEIVED_CONFLICTS_KEY))?.valeur ?? [];

  it('applies a change over the same record, keeps one made over another, and acknowledges both', async () => {
    type Case = {
      name: string;
      /** What the owner does here after the server's copy was published. */
      meanwhile?: (published: StoredRecord) => Promise<unknown>;
      change: (published: StoredRecord) => PendingMutation;
      applied: boolean;
      /** The record here afterwards: its driver, or undefined when there is none. */
      after: string | undefined;
      suppression?: 'locale' | 'distante';
    };
    const cases: Case[] = [
      {
        name: 'same record: applied',
        change: (p) => received('op-1', p, { id: p.id }),
        applied: true,
        after: 'Téléphone',
      },
      {
        name: 'owner edited meanwhile: kept',
        meanwhile: (p) => ownerEdit(p, 'Propriétaire'),
        change: (p) => received('op-1', p, { id: p.id }),
        applied: false,
        after: 'Propriétaire',
      },
      {
        name: 'owner deleted meanwhile: kept',
        meanwhile: (p) => deleteRecords(db, T, [p.id], 'proprietaire'),
        change: (p) => received('op-1', p, { id: p.id }),
        applied: false,
        after: undefined,
        suppression: 'locale',
      },
      {
        name: 'created here while the server had none: kept',
        change: (p) => received('op-1', undefined, { id: p.id }),
        applied: false,
        after: 'Mme Ngoma',
      },
      {
        name: 'same version number, another content there: kept',
        meanwhile: (p) => ownerEdit(p, 'Propriétaire'),
        change: (p) =>
          received('op-1', { ...p, version_enregistrement: 2, op_uuid: 'op-other' }, { id: p.id }),
        applied: false,
        after: 'Propriétaire',
      },
      {
        name: 'delete of the same record: applied',
        change: (p) => received('op-1', p, { id: p.id, type: 'delete' }),
        applied: true,
        after: undefined,
      },
      {
        name: 'delete of a record edited meanwhile: kept',
        meanwhile: (p) => ownerEdit(p, 'Propriétaire'),
        change: (p) => received('op-1', p, { id: p.id, type: 'delete' }),
        applied: false,
        after: 'Propriétaire',
        suppression: 'distante',
      },
    ];
    for (const c of cases) {
      db.close();
      dbCount += 1;
      db = await openDatabase(`lan-publisher-test-${dbCount}`);
      const { server, publisher, seen } = setUp();
      const published = await saveRecord(db, T, { ...ticket(), id: 't-1' }, 'proprietaire');
      await publisher.step();
      await c.meanwhile?.(published);
      const here = await stored('t-1');
      server.pending = [c.change(published)];
      const journalBefore = (await journal()).length;

      const report = await publisher.step();
      expect(report, c.name).toMatchObject({
        applied: c.applied ? 1 : 0,
        held: c.applied ? 0 : 1,
        acknowledged: ['op-1'],
      });
      expect(server.pending, c.name).toEqual([]);
      expect((await stored('t-1'))?.conducteur, c.name).toBe(c.after);
      const entries = (await journal()).slice(journalBefore);
      if (c.applied) {
        expect(await held(), c.name).toEqual([]);
        expect(seen.conflicts, c.name).toEqual([]);
        continue;
      }
      // Nothing was written over the record here; the phone's change waits, stored.
      expect(await stored('t-1'), c.name).toEqual(here);
      const kept = await readHeldConflicts(db);
      expect(kept, c.name).toEqual([
        {
          table: T,
          id: 't-1',
          local: here ?? { id: 't-1' },
          distant:
            c.suppression === 'distante'
              ? { id: 't-1', version_enregistrement: 2 }
              : c.change(published).record,
          source: 'wifi',
          recu: { op_uuid: 'op-1', utilisateur: 'paul' },
          ...(c.suppression ? { suppression: c.suppression } : {}),
        },
      ]);
      expect(seen.conflicts, c.name).toEqual(kept);
      expect(
        entries.map((e) => [e.utilisateur, e.action, e.cible, e.details]),
        c.name,
      ).toEqual([['paul', HELD_ACTION, `${T}:t-1`, 'op_uuid=op-1']]);
      // The server's copy shows the phone's change: this device's record goes out again.
      const last = server.partial.at(-1)!;
      if (here) expect(last.tables?.[T], c.name).toEqual([here]);
      else expect(last.supprimes, c.name).toEqual([{ table: T, id: 't-1' }]);
      // With it, the phone learns that its change was set aside.
      expect(last.operations_refusees, c.name).toMatchObject([
        { op_uuid: 'op-1', utilisateur: 'paul', table: T, id: 't-1', message: HELD_MESSAGE },
      ]);
    }
  });

  it('keeps a change handed over again once, and later changes of that record behind it', async () => {
    const { server, lan, publisher } = setUp();
    const published = await saveRecord(db, T, { ...ticket(), id: 't-1' }, 'proprietaire');
    await publisher.step();
    const mine = await ownerEdit(published, 'Moi');
    const first = received('op-1', published, { id: 't-1', conducteur: 'Premier' });
    // The second was made over the first in the server's copy: here it matches nothing either.
    const second = received('op-2', first.record as StoredRecord, {
      id: 't-1',
      conducteur: 'Second',
    });
    server.pending = [first, second];
    const acknowledge = lan.acknowledge;
    lan.acknowledge = async () => {
      throw 'Commande hôte inconnue';
    };
    expect(await publisher.step()).toMatchObject({ held: 2 });
    lan.acknowledge = acknowledge;
    expect(await publisher.step()).toMatchObject({ held: 0, acknowledged: ['op-1', 'op-2'] });
    expect((await readHeldConflicts(db)).map((c) => c.distant.conducteur)).toEqual([
      'Premier',
      'Second',
    ]);
    expect((await journal()).filter((e) => e.action === HELD_ACTION)).toHaveLength(2);
    expect(await stored('t-1')).toEqual(mine);
  });

  it('skips a change handed over again after it was applied, though the owner edited since', async () => {
    const { server, lan, publisher, seen } = setUp();
    const published = await saveRecord(db, T, { ...ticket(), id: 't-1' }, 'proprietaire');
    await publisher.step();
    server.pending = [received('op-1', published, { id: 't-1' })];
    const acknowledge = lan.acknowledge;
    lan.acknowledge = async () => {
      throw 'Commande hôte inconnue';
    };
    expect(await publisher.step()).toMatchObject({ applied: 1 });
    lan.acknowledge = acknowledge;
    const mine = await ownerEdit((await stored('t-1'))!, 'Propriétaire');
    expect(await publisher.step()).toMatchObject({ applied: 0, held: 0, acknowledged: ['op-1'] });
    expect(await stored('t-1')).toEqual(mine);
    expect(await readHeldConflicts(db)).toEqual([]);
    expect(seen.conflicts).toEqual([]);
    // The list of applied operations stays bounded.
    const row = await db.get('meta', APPLIED_OPERATIONS_KEY);
    expect(row?.valeur).toEqual(['op-1']);
    await db.put('meta', {
      cle: APPLIED_OPERATIONS_KEY,
      valeur: Array.from({ length: APPLIED_OPERATIONS_CAP }, (_, i) => `old-${i}`),
    });
    server.pending = [received('op-2', mine, { id: 't-1' })];
    await publisher.step();
    const list = (await db.get('meta', APPLIED_OPERATIONS_KEY))?.valeur as string[];
    expect([list.length, list[0], list.at(-1)]).toEqual([APPLIED_OPERATIONS_CAP, 'old-1', 'op-2']);
  });

  it('keeps the change across a reload; both choices write the right record once', async () => {
    type Case = {
      name: string;
      meanwhile: (p: StoredRecord) => Promise<unknown>;
      change: (p: StoredRecord) => PendingMutation;
      choice: 'local' | 'distant';
      after: string | undefined;
      details: string;
    };
    const edit = (p: StoredRecord) => ownerEdit(p, 'Propriétaire');
    const cases: Case[] = [
      {
        name: 'take the phone’s',
        meanwhile: edit,
        change: (p) => received('op-1', p, { id: p.id }),
        choice: 'distant',
        after: 'Téléphone',
        details: 'version=3',
      },
      {
        name: 'keep mine',
        meanwhile: edit,
        change: (p) => received('op-1', p, { id: p.id }),
        choice: 'local',
        after: 'Propriétaire',
        details: 'version=3',
      },
      {
        name: 'deleted here, take the phone’s: back without its tombstone',
        meanwhile: (p) => deleteRecords(db, T, [p.id], 'proprietaire'),
        change: (p) => received('op-1', p, { id: p.id }),
        choice: 'distant',
        after: 'Téléphone',
        details: 'version=3',
      },
      {
        name: 'deleted here, keep the deletion',
        meanwhile: (p) => deleteRecords(db, T, [p.id], 'proprietaire'),
        change: (p) => received('op-1', p, { id: p.id }),
        choice: 'local',
        after: undefined,
        details: 'suppression',
      },
      {
        name: 'deleted there, take the deletion',
        meanwhile: edit,
        change: (p) => received('op-1', p, { id: p.id, type: 'delete' }),
        choice: 'distant',
        after: undefined,
        details: 'suppression',
      },
    ];
    for (const c of cases) {
      db.close();
      dbCount += 1;
      const name = `lan-publisher-test-${dbCount}`;
      db = await openDatabase(name);
      const { server, publisher } = setUp();
      const published = await saveRecord(db, T, { ...ticket(), id: 't-1' }, 'proprietaire');
      await publisher.step();
      await c.meanwhile(published);
      server.pending = [c.change(published)];
      await publisher.step();

      // A reload: the page starts again on what the database holds.
      stopWatching();
      db.close();
      db = await openDatabase(name);
      const [conflict] = await readHeldConflicts(db);
      expect(conflict, c.name).toBeDefined();
      const outcome = await resolveHeldConflict(db, conflict!, c.choice, 'proprietaire');
      const label =
        c.choice === 'local' ? 'version locale conservée' : 'version distante appliquée';
      expect(outcome, c.name).toEqual({
        ok: true,
        message: `Conflit résolu sur TKT-MRV-001 — BZ-204-AA (${label}).`,
      });
      const after = await stored('t-1');
      expect(after?.conducteur, c.name).toBe(c.after);
      if (after) {
        expect(after.version_enregistrement, c.name).toBe(3);
        expect(await readTombstones(db), c.name).toEqual([]);
      }
      expect(await readHeldConflicts(db), c.name).toEqual([]);
      expect((await journal()).at(-1), c.name).toMatchObject({
        utilisateur: 'proprietaire',
        action: c.choice === 'local' ? 'CONFLIT_RESOLU_LOCAL' : 'CONFLIT_RESOLU_DISTANT',
        cible: `${T}:t-1`,
        details: c.details,
      });
      // Settled once: the same choice again writes nothing.
      const entries = (await journal()).length;
      expect(await resolveHeldConflict(db, conflict!, c.choice, 'proprietaire'), c.name).toEqual({
        ok: false,
        message: 'Conflit déjà traité sur TKT-MRV-001 — BZ-204-AA.',
      });
      expect((await journal()).length, c.name).toBe(entries);
    }
  });

  it('compares anew, writing nothing, when the record changed again since it was shown', async () => {
    const { server, publisher } = setUp();
    const published = await saveRecord(db, T, { ...ticket(), id: 't-1' }, 'proprietaire');
    await publisher.step();
    await ownerEdit(published, 'Une fois');
    server.pending = [received('op-1', published, { id: 't-1' })];
    await publisher.step();
    const [shown] = await readHeldConflicts(db);
    const twice = await ownerEdit(published, 'Deux fois');

    const outcome = await resolveHeldConflict(db, shown!, 'distant', 'proprietaire');
    expect(outcome).toEqual({
      ok: false,
      message:
        'La fiche TKT-MRV-001 — BZ-204-AA a changé entre-temps : comparez de nouveau les deux versions.',
      again: { ...shown, local: twice },
    });
    expect(await stored('t-1')).toEqual(twice);
    expect(await readHeldConflicts(db)).toEqual([{ ...shown, local: twice }]);
    expect((await resolveHeldConflict(db, outcome.again!, 'distant', 'proprietaire')).ok).toBe(
      true,
    );
    expect((await stored('t-1'))?.conducteur).toBe('Téléphone');
  });
});

describe('sharing switch and devices', () => {
  const session: LanSession = {
    token: 'a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90',
    identifiant: 'paul',
    nom_complet: 'Paul Mavoungou',
    role: 'operateur',
    device_label: 'Android · Chrome',
  };

  it('starts with a full snapshot and stops, each with its audit entry and message', async () => {
    const { server, publisher, status } = setUp({ actif: false });
    await saveRecord(db, T, { ...ticket(), id: 'a' }, 'proprietaire');
    const started = await publisher.toggle('proprietaire');
    expect(started).toMatchObject({ ok: true, message: startedMessage(URL_BASE) });
    expect(status()).toMatchObject({ actif: true, url_base: URL_BASE });
    expect(server.full[0]!.tables[T]).toHaveLength(1);
    // The start carried everything: the first step has nothing to publish.
    expect((await publisher.step()).published).toBe('aucune');

    const stopped = await publisher.toggle('proprietaire');
    expect(stopped).toEqual({ ok: true, message: STOPPED_MESSAGE, status: defaultLanStatus() });
    expect(status().actif).toBe(false);
    const entries = (await journal()).slice(-2);
    expect(entries.map((e) => [e.action, e.cible, e.details])).toEqual([
      ['DEMARRAGE_WIFI_LOCAL', URL_BASE, 'actif'],
      ['ARRET_WIFI_LOCAL', 'serveur_lan', 'arrete'],
    ]);
  });

  it('starts on the port of the last time while it is free, and tells the owner when it moved', async () => {
    const { server, publisher } = setUp({ actif: false });
    const cases: [busy: number[], asked: number, bound: number, moved: boolean][] = [
      [[], 47820, 47820, false], // never started: the usual port
      [[47820], 47820, 47821, true], // taken by another program: the next one, said
      [[], 47821, 47821, false], // the port of last time, free again: kept
      [[47821, 47822], 47821, 47823, true],
    ];
    for (const [busy, asked, bound, moved] of cases) {
      server.busy = busy;
      const started = await publisher.toggle('proprietaire');
      expect(server.asked.at(-1)).toBe(asked);
      const urlBase = `http://192.168.1.23:${bound}`;
      expect(started.message).toBe(
        startedMessage(urlBase) + (moved ? portChangedMessage(asked, bound) : ''),
      );
      expect(await db.get('meta', LAST_PORT_KEY)).toEqual({ cle: LAST_PORT_KEY, valeur: bound });
      await publisher.toggle('proprietaire');
    }
    expect(portChangedMessage(47820, 47821)).toContain(
      'le port 47820 utilisé la dernière fois est occupé',
    );
  });

  it('reports a host refusal and the browser preview without changing the status', async () => {
    const refusing = lanCommands({
      hasHost: () => true,
      invokeHost: async () => {
        throw "Impossible d'ouvrir le port Wi-Fi local : Adresse ou port déjà utilisé";
      },
    });
    const { publisher, status } = setUp({ actif: false, lan: refusing });
    expect(await publisher.toggle('proprietaire')).toEqual({
      ok: false,
      message:
        "Impossible de basculer le serveur Wi-Fi local : Impossible d'ouvrir le port Wi-Fi local : Adresse ou port déjà utilisé",
    });
    expect(status().actif).toBe(false);

    const browser = setUp({
      actif: false,
      lan: lanCommands({ hasHost: () => false, invokeHost: async () => null }),
    });
    expect(await browser.publisher.toggle('proprietaire')).toEqual({
      ok: false,
      message: BROWSER_ONLY_MESSAGE,
    });
  });

  it('names devices by identifier and label, and revokes them by the digest shown', async () => {
    const cases: [LanSession, string][] = [
      [session, 'paul (Android · Chrome)'],
      [{ ...session, device_label: '' }, 'paul (Appareil collaborateur)'],
      [{ ...session, device_label: undefined }, 'paul (Appareil collaborateur)'],
    ];
    for (const [s, name] of cases) expect(deviceName(s)).toBe(name);

    const { server, publisher, status } = setUp();
    publisher['options'].onStatus({
      ...status(),
      sessions: [session, { ...session, token: 'other' }],
    });
    const outcome = await publisher.revoke(session, 'proprietaire');
    expect(outcome).toEqual({
      ok: true,
      message: 'Appareil « paul (Android · Chrome) » déconnecté et révoqué immédiatement.',
    });
    expect(revokedMessage(session)).toBe(outcome.message);
    expect(server.revoked).toEqual([session.token]);
    expect(status().sessions.map((s) => s.token)).toEqual(['other']);
    expect((await journal()).at(-1)).toMatchObject({
      utilisateur: 'proprietaire',
      action: 'REVOCATION_APPAREIL_WIFI',
      cible: 'paul (Android · Chrome)',
      details: 'a1b2c3d4e5',
    });
  });
});

describe('host wrappers', () => {
  function recordingHost(answers: Record<string, string | null>) {
    const calls: { cmd: string; args: unknown }[] = [];
    const host: LanHost = {
      hasHost: () => true,
      invokeHost: async (cmd, args) => {
        calls.push({ cmd, args });
        return answers[cmd] ?? null;
      },
    };
    return { calls, lan: lanCommands(host) };
  }

  it('sends each command with its arguments and reads its answer', async () => {
    const { calls, lan } = recordingHost({
      demarrer_serveur_wifi: JSON.stringify({
        actif: true,
        ip: '10.0.0.2',
        port: 47821,
        url_base: 'http://10.0.0.2:47821',
        sessions: [],
        revision: 3,
      }),
      tirer_mutations_wifi: JSON.stringify({
        mutations: [{ op_uuid: 'o', type: 'delete', table: T, id: 'x' }, { type: 'upsert' }],
        comptes_maj: null,
        invitations_maj: [],
        sessions: [{ token: 't' }],
        revision: 9,
        comptes_generation: 2,
        invitations_generation: 5,
      }),
      maj_partielle_snapshot_wifi: '{"ok":true,"revision":10}',
      acquitter_mutations_wifi: '{"ok":true,"restantes":1}',
    });
    expect((await lan.start(['{', '}'])).port).toBe(47821);
    expect(await lan.pull()).toEqual({
      mutations: [{ op_uuid: 'o', type: 'delete', table: T, id: 'x' }],
      comptes_maj: null,
      invitations_maj: [],
      sessions: [{ token: 't' }],
      revision: 9,
      comptes_generation: 2,
      invitations_generation: 5,
    });
    expect(await lan.publishChanges('{"tables":{}}')).toEqual({ ok: true, revision: 10 });
    expect(await lan.acknowledge(['o'], 2, 5)).toEqual({ ok: true, restantes: 1 });
    expect(await lan.revoke('digest')).toEqual({ ok: true });
    expect(calls).toEqual([
      { cmd: 'demarrer_serveur_wifi', args: { port: 47820, snapshotJson: '{}' } },
      { cmd: 'tirer_mutations_wifi', args: {} },
      { cmd: 'maj_partielle_snapshot_wifi', args: { changementsJson: '{"tables":{}}' } },
      {
        cmd: 'acquitter_mutations_wifi',
        args: { op_uuids: ['o'], comptes_generation: 2, invitations_generation: 5 },
      },
      { cmd: 'revoquer_session_wifi', args: { token: 'digest' } },
    ]);
  });

  const joinedPieces = async (pieces: AsyncIterable<string>) => {
    const list: string[] = [];
    for await (const piece of pieces) list.push(piece);
    return list;
  };

  it('sends a large snapshot in pieces of whole parts, in order, then finishes the sending', async () => {
    const { calls, lan } = recordingHost({
      maj_snapshot_wifi_envoye: '{"ok":true,"revision":12}',
      demarrer_serveur_wifi_envoye: '{"actif":true,"port":47820}',
    });
    const part = (c: string) => c.repeat(SNAPSHOT_PIECE_CHARS / 2);
    const pieces = ['{"a":[', part('x'), ',', part('y'), ',', part('z'), ']}'];
    expect(await lan.publish(pieces)).toEqual({ ok: true, revision: 12 });
    expect((await lan.start(pieces)).actif).toBe(true);
    const sent = calls.filter((c) => c.cmd === 'ajouter_au_snapshot_wifi');
    const args = sent.map((c) => c.args as { envoi: string; index: number; morceau: string });
    const [first, second] = [args.slice(0, 3), args.slice(3)];
    for (const sending of [first, second]) {
      // Each piece ends between given parts, before it would pass the size.
      expect(sending.map((a) => a.morceau)).toEqual([
        pieces.slice(0, 3).join(''),
        pieces.slice(3, 5).join(''),
        pieces.slice(5).join(''),
      ]);
      expect(sending.map((a) => a.index)).toEqual([0, 1, 2]);
      expect(new Set(sending.map((a) => a.envoi)).size).toBe(1);
    }
    expect(first[0]!.envoi).not.toBe(second[0]!.envoi);
    expect(calls.filter((c) => !c.cmd.startsWith('ajouter'))).toEqual([
      { cmd: 'maj_snapshot_wifi_envoye', args: { envoi: first[0]!.envoi } },
      { cmd: 'demarrer_serveur_wifi_envoye', args: { port: 47820, envoi: second[0]!.envoi } },
    ]);
    expect(await joinedPieces(groupPieces([]))).toEqual(['']);
  });

  it('answers the fallbacks without a host, and the default status when the host fails', async () => {
    const lan = lanCommands({ hasHost: () => false, invokeHost: async () => null });
    expect(await lan.stop()).toEqual({ ok: true });
    expect(await lan.status()).toEqual(defaultLanStatus());
    expect(await lan.publish(['{}'])).toEqual({ ok: false, revision: 0 });
    expect(await lan.publishChanges('{}')).toEqual({ ok: false, revision: 0 });
    expect(await lan.pull()).toMatchObject({ mutations: [], sessions: [], revision: 0 });
    expect(await lan.revoke('t')).toEqual({ ok: true });
    expect((await lan.start(['{}'])).actif).toBe(false);

    const failing = lanCommands({
      hasHost: () => true,
      invokeHost: async () => {
        throw 'panne';
      },
    });
    expect(await failing.status()).toEqual(defaultLanStatus());
    await expect(failing.publish(['{'])).rejects.toBe('panne');
  });
});
