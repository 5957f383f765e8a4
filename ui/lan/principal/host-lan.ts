// Wrappers of the host's LAN server commands, for the principal device. Each goes through the one
// host bridge and answers, on a page without a host, the fallback a browser preview can live with.
import { hasHost, invokeHost, type HostArgs } from '../../platform/host-bridge';
import { errorText } from '../../platform/text';

export const LAN_PORT = 47820;

/** A session of the status document; `token` is the digest of the bearer token. */
export interface LanSession {
  token: string;
  compte_id?: string;
  identifiant?: string;
  nom_complet?: string;
  role?: string;
  device_label?: string;
  cree_le_ms?: number;
  derniere_activite_ms?: number;
  expire_le_ms?: number;
}

// A type, not an interface: the shell keeps it as a plain JSON object.
export type LanStatus = {
  actif: boolean;
  ip: string;
  port: number;
  url_base: string;
  sessions: LanSession[];
  revision: number;
};

/** A change a secondary device made, accepted by the server and waiting for this device. */
export interface PendingMutation {
  op_uuid: string;
  type: string;
  table: string;
  utilisateur?: string;
  record?: Record<string, unknown>;
  id?: string;
  /** The version of the record this change replaced in the server's copy; 0 when it had none. */
  base_version?: number;
  /** That record's operation, when it had one. */
  base_op_uuid?: string;
}

export interface PullResult {
  mutations: PendingMutation[];
  comptes_maj: Record<string, unknown>[] | null;
  invitations_maj: Record<string, unknown>[] | null;
  /** Absent when the host's answer lacked them: the caller keeps what it knew. */
  sessions?: LanSession[];
  revision?: number;
  comptes_generation: number;
  invitations_generation: number;
}

export interface PublishResult {
  ok: boolean;
  revision: number;
}

/** What the wrappers need of the host bridge; the page's own bridge by default. */
export interface LanHost {
  hasHost(): boolean;
  invokeHost(cmd: string, args?: HostArgs): Promise<string | null>;
}

export function defaultLanStatus(urlBase = ''): LanStatus {
  return {
    actif: false,
    ip: '127.0.0.1',
    port: LAN_PORT,
    url_base: urlBase,
    sessions: [],
    revision: 0,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const objects = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter(isObject) : [];

const count = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;

function parseObject(answer: string | null): Record<string, unknown> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer ?? 'null');
  } catch {
    throw 'Réponse illisible du serveur Wi-Fi local.';
  }
  if (!isObject(parsed)) throw 'Réponse illisible du serveur Wi-Fi local.';
  return parsed;
}

function asSession(value: Record<string, unknown>): LanSession | undefined {
  return typeof value['token'] === 'string' ? (value as unknown as LanSession) : undefined;
}

export function parseSessions(value: unknown): LanSession[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return objects(value).flatMap((s) => asSession(s) ?? []);
}

/** Reads a status document, filling what it lacks with the initial values. */
export function parseStatus(value: unknown): LanStatus {
  const status = defaultLanStatus();
  if (!isObject(value)) return status;
  const { actif, ip, port, url_base: urlBase } = value;
  return {
    actif: actif === true,
    ip: typeof ip === 'string' ? ip : status.ip,
    port: count(port) ?? status.port,
    url_base: typeof urlBase === 'string' ? urlBase : status.url_base,
    sessions: parseSessions(value['sessions']) ?? [],
    revision: count(value['revision']) ?? 0,
  };
}

function asMutation(value: Record<string, unknown>): PendingMutation | undefined {
  const { op_uuid: opUuid, type, table } = value;
  if (typeof opUuid !== 'string' || typeof type !== 'string' || typeof table !== 'string') {
    return undefined;
  }
  return value as unknown as PendingMutation;
}

export function parsePull(value: Record<string, unknown>): PullResult {
  const list = (member: unknown) => (Array.isArray(member) ? objects(member) : null);
  const result: PullResult = {
    mutations: objects(value['mutations']).flatMap((m) => asMutation(m) ?? []),
    comptes_maj: list(value['comptes_maj']),
    invitations_maj: list(value['invitations_maj']),
    comptes_generation: count(value['comptes_generation']) ?? 0,
    invitations_generation: count(value['invitations_generation']) ?? 0,
  };
  const sessions = parseSessions(value['sessions']);
  if (sessions) result.sessions = sessions;
  const revision = count(value['revision']);
  if (revision !== undefined) result.revision = revision;
  return result;
}

function parsePublish(value: Record<string, unknown>): PublishResult {
  return { ok: value['ok'] === true, revision: count(value['revision']) ?? 0 };
}

const pageOrigin = (): string =>
  typeof location === 'undefined' || !location.origin || location.origin === 'null'
    ? ''
    : location.origin;

/** A whole snapshot's JSON text, in parts to be joined in order, possibly given out as made. */
export type SnapshotText = AsyncIterable<string> | Iterable<string>;

/** The host takes a snapshot larger than this in several messages. */
export const SNAPSHOT_PIECE_CHARS = 1 << 20;

/**
 * Pieces of at most `size` characters (unless one given part is longer), each of whole given
 * parts, given out as soon as they are full.
 */
export async function* groupPieces(
  parts: SnapshotText,
  size = SNAPSHOT_PIECE_CHARS,
): AsyncGenerator<string, void, undefined> {
  let current: string[] = [];
  let length = 0;
  let given = false;
  for await (const part of parts) {
    if (current.length > 0 && length + part.length > size) {
      yield current.join('');
      given = true;
      current = [];
      length = 0;
    }
    current.push(part);
    length += part.length;
  }
  if (current.length > 0 || !given) yield current.join('');
}

let sendings = 0;

export interface LanCommands {
  hasHost(): boolean;
  /** Starts on `port`, or the next free one after it. */
  start(snapshot: SnapshotText, port?: number): Promise<LanStatus>;
  stop(): Promise<{ ok: true }>;
  status(): Promise<LanStatus>;
  publish(snapshot: SnapshotText): Promise<PublishResult>;
  /** Sends only what changed since the last publication. */
  publishChanges(changesJson: string): Promise<PublishResult>;
  pull(): Promise<PullResult>;
  /** Tells the server these mutations are applied, and which account/invitation lists were taken. */
  acknowledge(
    opUuids: readonly string[],
    comptesGeneration: number,
    invitationsGeneration: number,
  ): Promise<{ ok: boolean; restantes: number }>;
  /** Revokes the session by its digest (as the status document shows it). */
  revoke(token: string): Promise<{ ok: true }>;
}

export function lanCommands(host: LanHost = { hasHost, invokeHost }): LanCommands {
  const call = async (cmd: string, args: HostArgs = {}) => {
    try {
      return await host.invokeHost(cmd, args);
    } catch (reason) {
      throw errorText(reason);
    }
  };
  /**
   * A whole snapshot to `cmd`: at once when small, else in pieces of about a megabyte, so that
   * neither the page nor the bridge ever handles one enormous message; then `cmd + '_envoye'`.
   */
  const sendWhole = async (cmd: string, snapshot: SnapshotText, args: HostArgs = {}) => {
    const groups = groupPieces(snapshot)[Symbol.asyncIterator]();
    const first = await groups.next();
    let next = await groups.next();
    if (next.done) return call(cmd, { ...args, snapshotJson: first.done ? '' : first.value });
    sendings += 1;
    const envoi = `${Date.now()}-${sendings}`;
    let index = 0;
    const send = async (morceau: string) => {
      await call('ajouter_au_snapshot_wifi', { envoi, index, morceau });
      index += 1;
      // Each piece in a task of its own, whatever the bridge answers with.
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    if (!first.done) await send(first.value);
    while (!next.done) {
      await send(next.value);
      next = await groups.next();
    }
    return call(`${cmd}_envoye`, { ...args, envoi });
  };
  return {
    hasHost: () => host.hasHost(),
    async start(snapshot, port = LAN_PORT) {
      if (!host.hasHost()) return defaultLanStatus(pageOrigin());
      return parseStatus(parseObject(await sendWhole('demarrer_serveur_wifi', snapshot, { port })));
    },
    async stop() {
      if (host.hasHost()) await call('arreter_serveur_wifi');
      return { ok: true };
    },
    async status() {
      if (!host.hasHost()) return defaultLanStatus();
      try {
        return parseStatus(parseObject(await call('etat_serveur_wifi')));
      } catch {
        return defaultLanStatus();
      }
    },
    async publish(snapshot) {
      if (!host.hasHost()) return { ok: false, revision: 0 };
      return parsePublish(parseObject(await sendWhole('maj_snapshot_wifi', snapshot)));
    },
    async publishChanges(changesJson) {
      if (!host.hasHost()) return { ok: false, revision: 0 };
      return parsePublish(
        parseObject(await call('maj_partielle_snapshot_wifi', { changementsJson: changesJson })),
      );
    },
    async pull() {
      if (!host.hasHost()) return parsePull({ sessions: [], revision: 0 });
      return parsePull(parseObject(await call('tirer_mutations_wifi')));
    },
    async acknowledge(opUuids, comptesGeneration, invitationsGeneration) {
      if (!host.hasHost()) return { ok: true, restantes: 0 };
      const answer = parseObject(
        await call('acquitter_mutations_wifi', {
          op_uuids: [...opUuids],
          comptes_generation: comptesGeneration,
          invitations_generation: invitationsGeneration,
        }),
      );
      return { ok: answer['ok'] === true, restantes: count(answer['restantes']) ?? 0 };
    },
    async revoke(token) {
      if (host.hasHost()) await call('revoquer_session_wifi', { token });
      return { ok: true };
    },
  };
}
