// The requests of a secondary device to the LAN server, all to the page's own origin, and what
// the client makes of each answer. Nothing here holds state: the session token is passed in.

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

export type Json = Record<string, unknown>;

/** A JSON answer, or the reason there is none. */
export type Parsed =
  | { kind: 'json'; status: number; body: Json }
  | { kind: 'network' }
  | { kind: 'not-json'; status: number };

export type SnapshotAnswer =
  | { kind: 'ok'; body: Json }
  | { kind: 'revoked'; message: string }
  | { kind: 'failed'; message: string };

export type MutateAnswer =
  | { kind: 'accepted'; body: Json }
  | { kind: 'revoked'; message: string }
  | { kind: 'refused'; message: string }
  | { kind: 'conflict'; message: string; current?: Json; revision?: number }
  | { kind: 'offline'; message: string };

/** The operation sent to `/api/wifi/mutate` (without `force`, added when sending). */
export interface Mutation {
  op_uuid: string;
  type: 'upsert' | 'delete';
  table: string;
  record?: Json;
  id?: string;
  base_version?: number;
  cree_le: string;
}

export const SNAPSHOT_OFFLINE = 'Réseau Wi-Fi temporairement inaccessible.';
export const SNAPSHOT_REVOKED = 'Session expirée ou révoquée par le Propriétaire.';
export const MUTATE_ROLE_REFUSED = 'Action refusée pour votre rôle.';
export const MUTATE_CONFLICT = 'Conflit de version.';
export const MUTATE_OFFLINE = 'Hors ligne : opération mise en attente de synchronisation.';

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isJsonType = (response: Response) =>
  /^application\/([a-z0-9.+-]*\+)?json\b/i.test(response.headers.get('Content-Type') ?? '');

/** An answer's `erreur` when it is a non-empty text, else the fallback. */
export const erreurOr = (body: Json | undefined, fallback: string): string => {
  const erreur = body?.['erreur'];
  return typeof erreur === 'string' && erreur.trim() !== '' ? erreur : fallback;
};

/**
 * How long a request may wait for the server's answer to begin. A Wi-Fi that drops packets
 * without closing the connection would otherwise hold every exchange for minutes; the body of a
 * large snapshot may take longer than this to arrive and is not cut.
 */
export const ANSWER_TIMEOUT_MS = 15_000;

/** `fetchFn`, failing like a network failure when no answer has begun within `timeoutMs`. */
async function fetchInTime(
  fetchFn: FetchLike,
  url: string,
  init: RequestInit,
  timeoutMs: number,
): Promise<Response> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error('timeout'));
    }, timeoutMs);
  });
  try {
    return await Promise.race([fetchFn(url, { ...init, signal: controller.signal }), late]);
  } finally {
    clearTimeout(timer);
  }
}

async function request(
  fetchFn: FetchLike,
  url: string,
  init: RequestInit,
  timeoutMs: number,
): Promise<Parsed> {
  let response: Response;
  try {
    response = await fetchInTime(fetchFn, url, { cache: 'no-store', ...init }, timeoutMs);
  } catch {
    return { kind: 'network' };
  }
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return { kind: 'not-json', status: response.status };
  }
  return isObject(body)
    ? { kind: 'json', status: response.status, body }
    : { kind: 'not-json', status: response.status };
}

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });
const jsonBody = (body: unknown): RequestInit => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
  body: JSON.stringify(body),
});

export interface InfoAnswer {
  /** The request reached a server and got a 2xx answer. */
  reached: boolean;
  /** The answer was of a JSON media type. */
  json: boolean;
  body?: Json;
}

export function createLanApi(
  fetchFn: FetchLike = (u, i) => fetch(u, i),
  origin = '',
  timeoutMs = ANSWER_TIMEOUT_MS,
) {
  const url = (path: string) => `${origin}${path}`;
  const send = (path: string, init: RequestInit) => request(fetchFn, url(path), init, timeoutMs);
  return {
    async info(): Promise<InfoAnswer> {
      let response: Response;
      try {
        response = await fetchInTime(
          fetchFn,
          url('/api/wifi/info'),
          { cache: 'no-store', headers: { Accept: 'application/json' } },
          timeoutMs,
        );
      } catch {
        return { reached: false, json: false };
      }
      if (response.status < 200 || response.status > 299) return { reached: false, json: false };
      if (!isJsonType(response)) return { reached: true, json: false };
      try {
        const body: unknown = JSON.parse(await response.text());
        return isObject(body)
          ? { reached: true, json: true, body }
          : { reached: false, json: true };
      } catch {
        return { reached: false, json: true };
      }
    },

    join: (code: string, deviceLabel: string) =>
      send('/api/wifi/rejoindre', jsonBody({ code: code.trim(), device_label: deviceLabel })),

    salt: (identifiant: string) =>
      send(`/api/wifi/salt?identifiant=${encodeURIComponent(identifiant.trim().toLowerCase())}`, {
        headers: { Accept: 'application/json' },
      }),

    login: (body: Json) => send('/api/wifi/login', jsonBody(body)),

    /** The snapshot; with `depuis`, only what changed after that revision when the server can. */
    async snapshot(token: string, depuis?: number): Promise<SnapshotAnswer> {
      const query = depuis === undefined ? '' : `?depuis=${depuis}`;
      const answer = await send(`/api/wifi/snapshot${query}`, {
        headers: { ...bearer(token), Accept: 'application/json' },
      });
      if (answer.kind === 'network') return { kind: 'failed', message: SNAPSHOT_OFFLINE };
      if (answer.status === 401 || answer.status === 403) {
        return {
          kind: 'revoked',
          message: erreurOr(answer.kind === 'json' ? answer.body : undefined, SNAPSHOT_REVOKED),
        };
      }
      if (answer.kind !== 'json' || answer.body['ok'] !== true) {
        return {
          kind: 'failed',
          message: erreurOr(answer.kind === 'json' ? answer.body : undefined, SNAPSHOT_OFFLINE),
        };
      }
      return { kind: 'ok', body: answer.body };
    },

    async mutate(token: string, mutation: Mutation, force: boolean): Promise<MutateAnswer> {
      const answer = await send('/api/wifi/mutate', {
        ...jsonBody({ ...mutation, force }),
        headers: {
          ...bearer(token),
          'Content-Type': 'application/json',
          Accept: 'application/json',
        },
      });
      // No answer, an answer that is not the server's JSON, or a server that cannot serve now
      // (503 when too many connections share an address): the change waits in the queue rather
      // than being lost.
      if (answer.kind !== 'json' || answer.status >= 500) {
        return { kind: 'offline', message: MUTATE_OFFLINE };
      }
      const body = answer.body;
      switch (answer.status) {
        case 401:
          // The fallback text depends on who sent it (a live change or the queue's replay).
          return { kind: 'revoked', message: erreurOr(body, '') };
        case 403:
          return { kind: 'refused', message: erreurOr(body, MUTATE_ROLE_REFUSED) };
        case 409: {
          const revision = body['revision'];
          return {
            kind: 'conflict',
            message: erreurOr(body, MUTATE_CONFLICT),
            ...(isObject(body['current']) ? { current: body['current'] } : {}),
            ...(typeof revision === 'number' ? { revision } : {}),
          };
        }
      }
      if (body['ok'] === true) return { kind: 'accepted', body };
      return { kind: 'refused', message: erreurOr(body, "Action refusée par l'appareil maître.") };
    },

    /** Ends the session on the server; the answer and any failure are ignored. */
    async logout(token: string): Promise<void> {
      try {
        await fetchFn(url('/api/wifi/logout'), {
          method: 'POST',
          headers: bearer(token),
          cache: 'no-store',
        });
      } catch {
        // The session ends here whatever the server says.
      }
    },
  };
}

export type LanApi = ReturnType<typeof createLanApi>;
