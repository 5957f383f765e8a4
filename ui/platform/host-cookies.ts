// A small key-value store shared by every port of the page's host. Browsers keep local storage per
// origin (address and port) but cookies per host, whatever the port: what is kept here is still
// found when the same server is reached on another port. Cookies travel with every request to that
// host, so a value is cut into a few cookies of a few kilobytes and a larger one is refused.
import type { KeyValueStore } from './storage';

/** Characters of one cookie's value; a browser keeps at least 4 096 bytes per cookie. */
export const COOKIE_PIECE = 3800;
/** Cookies one value may take. */
export const COOKIE_PIECES = 4;
const KEPT_SECONDS = 30 * 24 * 3600;

/** What is needed of the document: its `cookie` property. */
export interface CookieJar {
  cookie: string;
}

const pieceName = (key: string, index: number) => `${encodeURIComponent(key)}~${index}`;

function readJar(jar: CookieJar): Map<string, string> {
  const found = new Map<string, string>();
  for (const part of jar.cookie.split(';')) {
    const at = part.indexOf('=');
    if (at < 0) continue;
    found.set(part.slice(0, at).trim(), part.slice(at + 1).trim());
  }
  return found;
}

export function hostCookieStore(jar: CookieJar | undefined): KeyValueStore | undefined {
  if (!jar) return undefined;
  const put = (name: string, value: string, seconds: number) => {
    jar.cookie = `${name}=${value}; Path=/; Max-Age=${seconds}; SameSite=Strict`;
  };
  const remove = (key: string) => {
    const cookies = readJar(jar);
    for (let i = 0; cookies.has(pieceName(key, i)); i += 1) put(pieceName(key, i), '', 0);
  };
  return {
    getItem(key) {
      const cookies = readJar(jar);
      const pieces: string[] = [];
      for (let i = 0; cookies.has(pieceName(key, i)); i += 1)
        pieces.push(cookies.get(pieceName(key, i))!);
      if (pieces.length === 0) return null;
      try {
        return decodeURIComponent(pieces.join(''));
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      const encoded = encodeURIComponent(value);
      remove(key);
      if (encoded.length > COOKIE_PIECE * COOKIE_PIECES) {
        throw new RangeError('Valeur trop grande pour les cookies de cet hôte.');
      }
      for (let i = 0; i * COOKIE_PIECE < encoded.length; i += 1) {
        put(
          pieceName(key, i),
          encoded.slice(i * COOKIE_PIECE, (i + 1) * COOKIE_PIECE),
          KEPT_SECONDS,
        );
      }
    },
    removeItem: remove,
  };
}

/** The page's own cookies, when there is a document. */
export const hostCookies = (): KeyValueStore | undefined =>
  hostCookieStore(typeof document === 'undefined' ? undefined : document);
