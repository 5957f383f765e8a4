import { beforeEach, describe, expect, it } from 'vitest';
import { memoryStore } from '../../platform/storage';
import type { PendingConflict } from '../../security/sync-package';
import { createLanApi, type Json } from './api';
import {
  ACCOUNT_KEY,
  POLL_BACKOFF_MAX_MS,
  POLL_INTERVAL_MS,
  SecondaryClient,
  TEXTS,
  TOKEN_KEY,
  unsentQuestion,
  waitingText,
  type ClientDeps,
} from './client';
import { QUEUE_KEY, readQueue } from './queue';

/**
 * A LAN server in memory that keeps the rules the client relies on: bearer sessions, the version
 * test of upserts, operations applied once, per-record revisions for `?depuis=`. `down` makes
 * every request fail at the network level; `dropMutation` fails only the n-th mutation.
 */
class FakeServer {
  revision = 1;
  tables: Record<string, Json[]> = { entrees_parking: [] };
  changedAt = new Map<string, number>();
  removed: { table: string; id: string; at: number }[] = [];
  sessions = new Map<string, { compte: Json; revoked?: string }>();
  applied = new Set<string>();
  structure: Json = { nomOrganisme: 'Parking Océan' };
  down = false;
  dropMutation = 0;
  mutations = 0;
  requests: string[] = [];
  received: Json[] = [];
  loggedOut: string[] = [];
  /** The changes the principal device did not take, as the server tells their author. */
  refused: Json[] = [];

  refusedFor(compte: Json) {
    const own = this.refused.filter((e) => e['utilisateur'] === compte['identifiant']);
    return own.length > 0 ? { operations_refusees: own } : {};
  }

  session(token: string, compte: Json) {
    this.sessions.set(token, { compte });
  }

  put(table: string, record: Json) {
    const list = (this.tables[table] ??= []);
    const at = list.findIndex((r) => r['id'] === record['id']);
    if (at >= 0) list[at] = record;
    else list.push(record);
    this.revision += 1;
    this.changedAt.set(`${table}/${String(record['id'])}`, this.revision);
  }

  fetch = async (url: string, init: RequestInit = {}): Promise<Response> => {
    this.requests.push(url);
    if (this.down) throw new TypeError('Failed to fetch');
    const { pathname, searchParams } = new URL(url, 'http://kavori-maitre.lan');
    const headers = new Headers(init.headers);
    const token = (headers.get('Authorization') ?? '').replace(/^Bearer /, '');
    const answer = (status: number, body: Json) =>
      new Response(JSON.stringify(body), {
        status,
        headers: { 'Content-Type': 'application/json' },
      });
    if (pathname === '/api/wifi/logout') {
      this.loggedOut.push(token);
      return answer(200, { ok: true });
    }
    const session = this.sessions.get(token);
    if (!session) return answer(401, { ok: false, erreur: 'Session inconnue ou expirée.' });
    if (session.revoked) return answer(401, { ok: false, erreur: session.revoked });
    if (pathname === '/api/wifi/snapshot') {
      const depuis = Number(searchParams.get('depuis') ?? Number.NaN);
      if (!Number.isInteger(depuis)) {
        return answer(200, {
          ok: true,
          revision: this.revision,
          compte: session.compte,
          ...this.refusedFor(session.compte),
          structure: this.structure,
          tables: this.tables,
          tombstones: [],
        });
      }
      const tables: Record<string, Json[]> = {};
      for (const [table, records] of Object.entries(this.tables)) {
        const changed = records.filter(
          (r) => (this.changedAt.get(`${table}/${String(r['id'])}`) ?? 0) > depuis,
        );
        if (changed.length > 0) tables[table] = changed;
      }
      const supprimes = this.removed
        .filter((r) => r.at > depuis)
        .map(({ table, id }) => ({ table, id }));
      return answer(200, {
        ok: true,
        revision: this.revision,
        partiel: true,
        compte: session.compte,
        ...this.refusedFor(session.compte),
        tables,
        supprimes,
        tombstones: [],
      });
    }
    // mutate
    this.mutations += 1;
    if (this.mutations === this.dropMutation) throw new TypeError('Failed to fetch');
    const m = JSON.parse(String(init.body)) as Json;
    this.received.push(m);
    if (session.compte['role'] === 'lecteur') {
      return answer(403, {
        ok: false,
        erreur: 'Rôle Lecteur : accès strictement en lecture seule.',
      });
    }
    if (this.applied.has(String(m['op_uuid'])))
      return answer(200, { ok: true, idempotent: true, revision: this.revision });
    const table = String(m['table']);
    if (m['type'] === 'delete') {
      this.tables[table] = (this.tables[table] ?? []).filter((r) => r['id'] !== m['id']);
      this.revision += 1;
      this.removed.push({ table, id: String(m['id']), at: this.revision });
      this.applied.add(String(m['op_uuid']));
      return answer(200, { ok: true, revision: this.revision });
    }
    const record = m['record'] as Json;
    const current = (this.tables[table] ?? []).find((r) => r['id'] === record['id']);
    const currentVersion = Number(current?.['version_enregistrement'] ?? 0);
    const base = m['base_version'];
    if (current && typeof base === 'number' && m['force'] !== true && base < currentVersion) {
      return answer(409, {
        ok: false,
        conflit: true,
        erreur: 'Conflit de version : cette fiche a été modifiée ailleurs.',
        current,
        revision: this.revision,
      });
    }
    const stamped = {
      ...record,
      version_enregistrement: current
        ? Math.max(currentVersion, typeof base === 'number' ? base : 0) + 1
        : 1,
      op_uuid: m['op_uuid'],
    };
    this.put(table, stamped);
    this.applied.add(String(m['op_uuid']));
    return answer(200, { ok: true, record: stamped, revision: this.revision });
  };
}

const amine = { id: 'c-amine', identifiant: 'amine', nom_complet: 'Amine Koné', role: 'operateur' };
const chloe = {
  id: 'c-chloe',
  identifiant: 'chloe',
  nom_complet: 'Chloé Mbemba',
  role: 'gestionnaire',
};
const host = {
  app_nom: 'KAVORI',
  app_version: '1.0.1',
  structure_nom: 'Parking Océan',
  revision: 1,
  invite: '',
};
const ticket = (id: string, version: number, immatriculation: string): Json => ({
  id,
  version_enregistrement: version,
  immatriculation,
});
const ids = (records: Json[] | undefined) =>
  (records ?? []).map((r) => `${String(r['id'])}:${String(r['immatriculation'])}`);

let server: FakeServer;
let local: ReturnType<typeof memoryStore>;
let session: ReturnType<typeof memoryStore>;
let clock: number;
let conflicts: PendingConflict[];
let counter: number;

function client(fetchFn = server.fetch) {
  const deps: ClientDeps = {
    // A server that has not begun its answer after 50 ms is taken as silent.
    api: createLanApi(fetchFn, '', 50),
    local,
    session,
    now: () => clock,
    uuid: () => `op-${(counter += 1)}`,
  };
  const c = new SecondaryClient(host, deps);
  c.onConflicts = (list) => conflicts.push(...list);
  return c;
}

async function signedIn(compte: Json, token = `tok-${String(compte['id'])}`) {
  server.session(token, compte);
  const c = client();
  await c.signedIn(token, compte, { nomOrganisme: 'Parking Océan' });
  return c;
}

beforeEach(() => {
  server = new FakeServer();
  server.put('entrees_parking', ticket('t1', 1, 'AA-111'));
  server.put('entrees_parking', ticket('t2', 3, 'BB-222'));
  local = memoryStore();
  session = memoryStore();
  clock = 1_000_000;
  conflicts = [];
  counter = 0;
});

describe('polling the snapshot', () => {
  it('asks for the whole snapshot first, then only what changed since the revision it holds', async () => {
    const c = await signedIn(amine);
    expect(server.requests).toEqual(['/api/wifi/snapshot']);
    expect(session.data.get(TOKEN_KEY)).toBe('tok-c-amine');
    const held = server.revision;
    server.put('entrees_parking', ticket('t2', 4, 'BB-999'));
    server.put('entrees_parking', ticket('t3', 1, 'CC-333'));
    await c.poll();
    expect(server.requests[1]).toBe(`/api/wifi/snapshot?depuis=${held}`);
    expect(ids(c.getState().tables['entrees_parking'])).toEqual([
      't1:AA-111',
      't2:BB-999',
      't3:CC-333',
    ]);
    await c.poll();
    expect(server.requests[2]).toBe(`/api/wifi/snapshot?depuis=${server.revision}`);
    expect(c.getState().account?.nom_complet).toBe('Amine Koné');
    expect(c.getState().structure.nomOrganisme).toBe('Parking Océan');
  });

  it('keeps the last tables and shows offline when the network fails, and signs out when revoked', async () => {
    const c = await signedIn(amine);
    server.down = true;
    await c.poll();
    expect(c.getState().connected).toBe(false);
    expect(ids(c.getState().tables['entrees_parking'])).toEqual(['t1:AA-111', 't2:BB-222']);
    server.down = false;
    server.sessions.get('tok-c-amine')!.revoked = 'Session révoquée par le Propriétaire.';
    await c.poll();
    expect(c.getState()).toMatchObject({
      token: '',
      account: undefined,
      joinMessage: 'Session révoquée par le Propriétaire.',
    });
    expect(session.data.has(TOKEN_KEY)).toBe(false);
    expect(server.loggedOut).toEqual([]);
  });
});

describe('the mutation sender', () => {
  it('sends a change and shows the stamped record', async () => {
    const c = await signedIn(amine);
    const result = await c.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: { ...ticket('t2', 4, 'BB-777'), op_uuid: 'form-op' },
      base_version: 3,
    });
    expect(result).toMatchObject({
      ok: true,
      record: { id: 't2', version_enregistrement: 4, op_uuid: 'form-op' },
    });
    expect(server.received[0]).toMatchObject({
      op_uuid: 'form-op',
      type: 'upsert',
      base_version: 3,
      force: false,
    });
    expect(ids(c.getState().tables['entrees_parking'])).toEqual(['t1:AA-111', 't2:BB-777']);
  });

  it('queues a change made offline under the account, shows it at once, and replays it later', async () => {
    const c = await signedIn(amine);
    server.down = true;
    const result = await c.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: ticket('t9', 1, 'ÉÉ-999'),
    });
    expect(result).toEqual({
      ok: true,
      horsLigne: true,
      record: ticket('t9', 1, 'ÉÉ-999'),
      message: TEXTS.queuedOffline,
    });
    expect(readQueue(local)).toMatchObject([
      { op_uuid: 'op-1', compte_id: 'c-amine', table: 'entrees_parking' },
    ]);
    expect(c.getState()).toMatchObject({ connected: false, pending: 1 });
    expect(ids(c.getState().tables['entrees_parking'])).toEqual([
      't9:ÉÉ-999',
      't1:AA-111',
      't2:BB-222',
    ]);
    server.down = false;
    await c.poll();
    expect(readQueue(local)).toEqual([]);
    expect(c.getState()).toMatchObject({ connected: true, pending: 0 });
    expect(ids(server.tables['entrees_parking'])).toContain('t9:ÉÉ-999');
    expect(ids(c.getState().tables['entrees_parking'])).toEqual([
      't1:AA-111',
      't2:BB-222',
      't9:ÉÉ-999',
    ]);
  });

  it('sends a new change after the ones still waiting, in the order they were made', async () => {
    const c = await signedIn(amine);
    server.down = true;
    await c.send({ type: 'delete', table: 'entrees_parking', id: 't1' });
    server.down = false;
    await c.send({ type: 'upsert', table: 'entrees_parking', record: ticket('t1', 1, 'AA-NEW') });
    expect(server.received.map((m) => m['type'])).toEqual(['delete', 'upsert']);
    expect(ids(server.tables['entrees_parking'])).toEqual(['t2:BB-222', 't1:AA-NEW']);
  });

  it('hands a version conflict to the conflict dialog', async () => {
    const c = await signedIn(amine);
    server.put('entrees_parking', ticket('t2', 5, 'BB-CHLOE'));
    const result = await c.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: ticket('t2', 4, 'BB-AMINE'),
      base_version: 3,
    });
    expect(result).toEqual({ ok: false, conflit: true, message: TEXTS.conflict });
    expect(conflicts).toEqual([
      {
        id: 't2',
        table: 'entrees_parking',
        local: ticket('t2', 4, 'BB-AMINE'),
        distant: ticket('t2', 5, 'BB-CHLOE'),
        source: 'wifi',
      },
    ]);
  });

  it('shows a refusal sent live and signs out on a revoked session', async () => {
    const reader = await signedIn({ ...amine, role: 'lecteur' });
    expect(await reader.send({ type: 'delete', table: 'entrees_parking', id: 't1' })).toEqual({
      ok: false,
      message: 'Rôle Lecteur : accès strictement en lecture seule.',
    });
    server.sessions.delete('tok-c-amine');
    expect(await reader.send({ type: 'delete', table: 'entrees_parking', id: 't1' })).toEqual({
      ok: false,
      message: 'Session inconnue ou expirée.',
    });
  });
});

describe('replaying the queue', () => {
  async function queueOfThree() {
    const c = await signedIn(amine);
    server.down = true;
    for (const [id, plate] of [
      ['t1', 'AA-1'],
      ['t2', 'BB-2'],
      ['t5', 'EE-5'],
    ] as const) {
      await c.send({
        type: 'upsert',
        table: 'entrees_parking',
        record: ticket(id, 4, plate),
        base_version: 3,
      });
    }
    server.down = false;
    return c;
  }

  it('of three changes whose second meets a network failure: the first leaves, the others stay', async () => {
    const c = await queueOfThree();
    server.dropMutation = 2;
    await c.replay();
    expect(readQueue(local).map((e) => e.op_uuid)).toEqual(['op-2', 'op-3']);
    expect(c.getState()).toMatchObject({ connected: false, pending: 2 });
    await c.replay();
    expect(readQueue(local)).toEqual([]);
    expect(server.received.map((m) => m['op_uuid'])).toEqual(['op-1', 'op-2', 'op-3']);
  });

  it('keeps a refused or conflicting change, marked, until the user discards or settles it', async () => {
    const c = await queueOfThree();
    server.put('entrees_parking', ticket('t2', 12, 'BB-CHLOE'));
    server.tables['entrees_parking']!.push({
      id: 't5',
      version_enregistrement: 10,
      immatriculation: 'EE-X',
    });
    await c.replay();
    // t1 (version 1 on the server) accepted; t2 and t5 meet newer versions.
    expect(readQueue(local).map((e) => [e.op_uuid, e.bloquee?.motif])).toEqual([
      ['op-2', 'conflit'],
      ['op-3', 'conflit'],
    ]);
    expect(conflicts.map((k) => k.id)).toEqual(['t2', 't5']);
    expect(c.getState()).toMatchObject({ pending: 0 });
    expect(c.getState().blocked.map((e) => e.op_uuid)).toEqual(['op-2', 'op-3']);
    // Kept entries are not sent again by the next polls.
    const sent = server.received.length;
    await c.poll();
    expect(server.received.length).toBe(sent);
    c.review('op-3');
    expect(conflicts.map((k) => k.id)).toEqual(['t2', 't5', 't5']);
    c.discard('op-3');
    expect(c.getState().blocked.map((e) => e.op_uuid)).toEqual(['op-2']);
    const outcome = await c.resolveConflict(conflicts[0]!, 'local');
    expect(outcome.ok).toBe(true);
    expect(server.received.at(-1)).toMatchObject({
      op_uuid: 'op-4',
      force: true,
      base_version: 12,
      record: { immatriculation: 'BB-2' },
    });
    expect(readQueue(local)).toEqual([]);
    expect(ids(c.getState().tables['entrees_parking'])).toContain('t2:BB-2');
  });

  // A ticket's exit queued offline with its cash receipt behind it: the receipt leaves only after
  // the exit was taken.
  it.each<[string, number, string[], string[]]>([
    ['the exit taken: both are sent, in order', 3, ['op-1', 'op-2'], []],
    ['the exit meets a newer version: the receipt is dropped unsent', 2, ['op-1'], ['op-1']],
  ])('%s', async (_, baseVersion, sent, kept) => {
    const c = await signedIn(amine);
    server.down = true;
    const exit = await c.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: { ...ticket('t2', 4, 'BB-222'), statut: 'Sorti & Réglé', op_uuid: 'op-1' },
      base_version: baseVersion,
    });
    const receipt = await c.send(
      {
        type: 'upsert',
        table: 'caisse_parking',
        record: { id: 'r1', op_uuid: 'op-2', montant_entree: 1000 },
      },
      'op-1',
    );
    expect([exit.ok, receipt.ok]).toEqual([true, true]);
    expect(readQueue(local).map((e) => [e.op_uuid, e.apres])).toEqual([
      ['op-1', undefined],
      ['op-2', 'op-1'],
    ]);
    server.down = false;
    server.put('entrees_parking', ticket('t2', 3, 'BB-222'));
    await c.replay();
    expect(server.received.map((m) => m['op_uuid'])).toEqual(sent);
    expect(server.received.every((m) => !('apres' in m))).toBe(true);
    expect(readQueue(local).map((e) => e.op_uuid)).toEqual(kept);
    expect((server.tables['caisse_parking'] ?? []).length).toBe(sent.length - 1);
    // The receipt sent again later (a second tap) is refused as long as its exit stands refused.
    if (kept.length > 0) {
      const again = await c.send(
        { type: 'upsert', table: 'caisse_parking', record: { id: 'r1', op_uuid: 'op-2' } },
        'op-1',
      );
      expect(again).toMatchObject({ ok: false, message: TEXTS.leaderRefused });
      expect(server.received.length).toBe(1);
    }
  });

  it('is per account: another account neither sends nor shows the changes, their author does', async () => {
    const a = await queueOfThree();
    a.signOut(TEXTS.signedOut, true);
    expect(server.loggedOut).toEqual(['tok-c-amine']);
    expect(readQueue(local)).toHaveLength(3);
    const b = await signedIn(chloe);
    await b.poll();
    expect(b.getState().pending).toBe(0);
    expect(ids(b.getState().tables['entrees_parking'])).toEqual(['t1:AA-111', 't2:BB-222']);
    expect(server.received).toEqual([]);
    b.signOut(TEXTS.signedOut, true);
    const again = await signedIn(amine, 'tok-2');
    expect(again.getState().pending).toBe(3);
    await again.poll();
    expect(server.received.map((m) => m['op_uuid'])).toEqual(['op-1', 'op-2', 'op-3']);
  });

  it('queued at another port of the host: sent once by its author, never by another account', async () => {
    // What every port of the host shares (cookies in a browser).
    const shared = memoryStore();
    const at = (own: ReturnType<typeof memoryStore>) =>
      new SecondaryClient(host, {
        api: createLanApi(server.fetch, '', 50),
        local: own,
        session: memoryStore(),
        shared,
        now: () => clock,
        uuid: () => `op-${(counter += 1)}`,
      });
    const oldPort = at(local);
    server.session('tok-old', amine);
    await oldPort.signedIn('tok-old', amine, { nomOrganisme: 'Parking Océan' });
    server.down = true;
    await oldPort.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: ticket('t9', 1, 'ÉÉ-999'),
    });
    server.down = false;

    // The server came back on another port: a page there has a local storage of its own.
    const newStore = memoryStore();
    const other = at(newStore);
    server.session('tok-chloe', chloe);
    await other.signedIn('tok-chloe', chloe, { nomOrganisme: 'Parking Océan' });
    await other.poll();
    expect(other.getState().pending).toBe(0);
    expect(server.received).toEqual([]);
    other.signOut(TEXTS.signedOut, true);

    const newPort = at(newStore);
    server.session('tok-new', amine);
    await newPort.signedIn('tok-new', amine, { nomOrganisme: 'Parking Océan' });
    expect(newPort.getState().pending).toBe(1);
    await newPort.poll();
    await newPort.poll();
    expect(server.received.map((m) => m['op_uuid'])).toEqual(['op-1']);
    expect(newPort.getState().pending).toBe(0);
    expect(readQueue(shared)).toEqual([]);
    const stored = () => server.tables['entrees_parking']!.filter((r) => r['id'] === 't9');
    expect(stored()).toMatchObject([{ version_enregistrement: 1 }]);

    // The old address answers again: its copy is answered as already applied, not applied twice.
    await oldPort.poll();
    expect(stored()).toMatchObject([{ version_enregistrement: 1 }]);
    expect(oldPort.getState().pending).toBe(0);
  });

  it('names, after a sign-out, whose changes wait on this browser', async () => {
    const a = await queueOfThree();
    a.signOut(TEXTS.signedOut, true);
    expect(a.waitingChanges()).toEqual([
      { compteId: 'c-amine', auteur: 'Amine Koné (amine)', nombre: 3 },
    ]);
    expect(waitingText(a.waitingChanges())).toBe(
      'Modifications en attente sur cet appareil : 3 de Amine Koné (amine). Connectez-vous avec ce compte pour les envoyer.',
    );
    expect(waitingText([])).toBe('');
    expect(unsentQuestion(3)).toMatch(/^3 modification\(s\) pas encore envoyée\(s\) /);
  });

  it('stops and keeps the queue when the session is revoked', async () => {
    const c = await queueOfThree();
    server.sessions.delete('tok-c-amine');
    await c.replay();
    expect(c.getState().joinMessage).toBe('Session inconnue ou expirée.');
    expect(readQueue(local)).toHaveLength(3);
  });
});

describe('changes the principal device did not take', () => {
  it('are shown once in the banner list of their author, named, until discarded', async () => {
    const c = await signedIn(amine);
    await c.send({ type: 'upsert', table: 'entrees_parking', record: ticket('t1', 1, 'AA-112') });
    expect(c.getState().blocked).toEqual([]);
    server.refused = [
      {
        op_uuid: 'op-1',
        utilisateur: 'amine',
        type: 'upsert',
        table: 'entrees_parking',
        id: 't1',
        nom: 'ENT-1 — AA-112',
        message: 'Modification mise de côté par l’appareil maître.',
      },
      { op_uuid: 'op-x', utilisateur: 'chloe', type: 'delete', table: 'entrees_parking', id: 't2' },
    ];
    await c.poll();
    expect(c.getState().blocked).toMatchObject([
      {
        op_uuid: 'op-1',
        table: 'entrees_parking',
        record: { id: 't1' },
        compte_id: 'c-amine',
        bloquee: {
          motif: 'refus',
          message: '« ENT-1 — AA-112 » : Modification mise de côté par l’appareil maître.',
        },
      },
    ]);
    expect(c.getState().pending).toBe(0);
    c.discard('op-1');
    await c.poll();
    await c.poll();
    expect(c.getState().blocked).toEqual([]);
    // Another account on this browser is not shown them.
    c.signOut(TEXTS.signedOut, true);
    const other = await signedIn(chloe);
    await other.poll();
    expect(other.getState().blocked).toMatchObject([{ op_uuid: 'op-x', compte_id: 'c-chloe' }]);
  });
});

describe('the session', () => {
  // What a reload finds, by the server's answer to the kept token: only a refusal ends the session.
  const plain = (status: number, body: string, type: string) => async () =>
    new Response(body, { status, headers: { 'Content-Type': type } });
  const json = (status: number, body: Json) =>
    plain(status, JSON.stringify(body), 'application/json');
  const resumeCases: [
    string,
    (() => Promise<Response>) | 'server',
    'online' | 'offline' | 'out',
  ][] = [
    ['the server answers', 'server', 'online'],
    [
      '401, session revoked',
      json(401, { ok: false, erreur: 'Session révoquée par le Propriétaire.' }),
      'out',
    ],
    ['403 without a message', json(403, {}), 'out'],
    ['no network', () => Promise.reject(new TypeError('Failed to fetch')), 'offline'],
    ['no answer in time', () => new Promise<Response>(() => {}), 'offline'],
    ['503, server busy', json(503, { ok: false, erreur: 'Serveur occupé.' }), 'offline'],
    ['500 without JSON', plain(500, 'Internal error', 'text/plain'), 'offline'],
    ['200 from a Wi-Fi login page', plain(200, '<html>Portail</html>', 'text/html'), 'offline'],
  ];
  it.each(resumeCases)('resumes a kept session when %s', async (_name, answer, outcome) => {
    const kept = await signedIn(amine, 'kept');
    expect(session.data.get(ACCOUNT_KEY)).not.toContain('pin_hash_hex');
    const c = client(answer === 'server' ? server.fetch : answer);
    await c.resume();
    const state = c.getState();
    if (outcome === 'out') {
      expect(state.token).toBe('');
      expect(state.account).toBeUndefined();
      expect(state.joinMessage).toBe(
        answer === resumeCases[1]![1]
          ? 'Session révoquée par le Propriétaire.'
          : 'Session expirée ou révoquée par le Propriétaire.',
      );
      expect([...session.data.keys()]).toEqual([]);
      return;
    }
    expect(state).toMatchObject({
      token: 'kept',
      account: {
        id: 'c-amine',
        identifiant: 'amine',
        nom_complet: 'Amine Koné',
        role: 'operateur',
      },
      connected: outcome === 'online',
      joinMessage: '',
    });
    expect(session.data.get(TOKEN_KEY)).toBe('kept');
    expect(ids(state.tables['entrees_parking'])).toHaveLength(outcome === 'online' ? 2 : 0);
    expect(kept.getState().token).toBe('kept');
  });

  it('offline after a reload: queues changes, waits longer each time, resumes and replays when the server answers', async () => {
    server.structure = { nomOrganisme: 'Parking du Port', devise: 'EUR', logoDataUrl: 'data:,x' };
    await signedIn(amine, 'kept');
    server.down = true;
    const c = client();
    await c.resume();
    expect(c.getState()).toMatchObject({ token: 'kept', connected: false });
    // The organisation of the last snapshot, without its pictures.
    expect(c.getState().structure).toMatchObject({
      nomOrganisme: 'Parking du Port',
      devise: 'EUR',
    });
    expect(c.getState().structure.logoDataUrl).toBeUndefined();
    expect(c.pollDelay()).toBe(POLL_INTERVAL_MS);
    const sent = await c.send({
      type: 'upsert',
      table: 'entrees_parking',
      record: ticket('t3', 1, 'CC-333'),
    });
    expect(sent).toMatchObject({ ok: true, horsLigne: true });
    expect(ids(c.getState().tables['entrees_parking'])).toEqual(['t3:CC-333']);
    const delays = [c.pollDelay()];
    for (let i = 0; i < 3; i += 1) {
      await c.poll();
      delays.push(c.pollDelay());
    }
    // The reload and the change each met a silent server, then three polls.
    expect(delays).toEqual([
      POLL_INTERVAL_MS * 2,
      POLL_BACKOFF_MAX_MS,
      POLL_BACKOFF_MAX_MS,
      POLL_BACKOFF_MAX_MS,
    ]);
    // Offline, the browser's "online" event or the page shown again tries at once.
    const woken = c.wake();
    expect(woken).toBeDefined();
    await woken;

    server.down = false;
    await c.poll();
    expect(c.getState()).toMatchObject({ connected: true, pending: 0 });
    expect(c.pollDelay()).toBe(POLL_INTERVAL_MS);
    expect(c.wake()).toBeUndefined();
    expect(server.received.map((m) => m['op_uuid'])).toEqual(['op-1']);
    expect(ids(c.getState().tables['entrees_parking'])).toEqual([
      't1:AA-111',
      't2:BB-222',
      't3:CC-333',
    ]);
  });

  it('offline after a reload, then revoked: signed out at the first answer, the queue kept', async () => {
    await signedIn(amine, 'kept');
    server.down = true;
    const c = client();
    await c.resume();
    await c.send({ type: 'delete', table: 'entrees_parking', id: 't1' });
    server.sessions.get('kept')!.revoked = 'Session révoquée par le Propriétaire.';
    server.down = false;
    await c.poll();
    expect(c.getState()).toMatchObject({
      token: '',
      joinMessage: 'Session révoquée par le Propriétaire.',
    });
    expect(readQueue(local).map((e) => e.op_uuid)).toEqual(['op-1']);
  });

  it('without the kept account, a silent server leaves the token for the next load', async () => {
    session.setItem(TOKEN_KEY, 'kept');
    server.down = true;
    const c = client();
    await c.resume();
    expect(c.getState()).toMatchObject({
      token: '',
      joinMessage: 'Réseau Wi-Fi temporairement inaccessible.',
    });
    expect(session.data.get(TOKEN_KEY)).toBe('kept');
  });

  it('ends after five minutes without a key or pointer press, or hidden for five minutes', async () => {
    const c = await signedIn(amine);
    clock += 299_999;
    c.inactivityTick();
    expect(c.getState().token).not.toBe('');
    c.touch();
    clock += 299_999;
    c.inactivityTick();
    expect(c.getState().token).not.toBe('');
    clock += 1;
    c.inactivityTick();
    expect(c.getState().joinMessage).toBe(TEXTS.inactive);
    expect(server.loggedOut).toEqual(['tok-c-amine']);

    const d = await signedIn(chloe);
    d.visibility(true);
    clock += 100_000;
    d.visibility(false);
    expect(d.getState().token).not.toBe('');
    d.visibility(true);
    clock += 300_000;
    d.touch();
    d.visibility(false);
    expect(d.getState().joinMessage).toBe(TEXTS.hiddenInactive);
  });

  it.each([
    ['offline while the person kept working: the lost network is said', true, true],
    ['connected: the server’s own words', false, false],
  ])('ended by the server after five silent minutes, %s', async (_name, offline, lost) => {
    const c = await signedIn(amine);
    if (offline) {
      server.down = true;
      await c.send({ type: 'upsert', table: 'entrees_parking', record: ticket('t9', 1, 'ÉÉ-999') });
      for (let minute = 0; minute < 6; minute += 1) {
        clock += 60_000;
        c.touch();
        await c.poll();
      }
      server.down = false;
    }
    server.sessions.get('tok-c-amine')!.revoked = "Session expirée après 5 minutes d'inactivité.";
    await c.poll();
    expect(c.getState().token).toBe('');
    expect(c.getState().joinMessage).toBe(
      lost ? TEXTS.networkLost : "Session expirée après 5 minutes d'inactivité.",
    );
    expect(readQueue(local)).toHaveLength(offline ? 1 : 0);
  });

  it('ignores an unreadable stored queue', async () => {
    local.setItem(QUEUE_KEY, '{pas du json');
    const c = await signedIn(amine);
    expect(c.getState().pending).toBe(0);
    local.setItem(QUEUE_KEY, JSON.stringify({ not: 'an array' }));
    await c.poll();
    expect(c.getState().pending).toBe(0);
  });
});
