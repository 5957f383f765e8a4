import { describe, expect, it } from 'vitest';
import { COOKIE_PIECE, COOKIE_PIECES, hostCookieStore } from './host-cookies';

// A browser's cookie jar for one host as `document.cookie` shows it: reading gives "name=value"
// pairs, writing sets one cookie, and `Max-Age=0` removes it.
function cookieJar(): { cookie: string; cookies: Map<string, string> } {
  const cookies = new Map<string, string>();
  return {
    cookies,
    get cookie() {
      return [...cookies].map(([name, value]) => `${name}=${value}`).join('; ');
    },
    set cookie(text: string) {
      const [pair = '', ...attributes] = text.split(';');
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      if (attributes.some((a) => a.trim() === 'Max-Age=0')) cookies.delete(name);
      else cookies.set(name, pair.slice(at + 1));
    },
  };
}

describe('hostCookieStore', () => {
  it.each([
    ['a short text', '[{"op":"é; ,=%"}]', 1],
    ['a text of two pieces', 'x'.repeat(COOKIE_PIECE + 1), 2],
    ['the largest text', 'x'.repeat(COOKIE_PIECE * COOKIE_PIECES), COOKIE_PIECES],
  ])('keeps %s in cookies a browser accepts, and reads it back', (_name, value, pieces) => {
    const jar = cookieJar();
    const store = hostCookieStore(jar)!;
    store.setItem('file', value);
    expect(jar.cookies.size).toBe(pieces);
    for (const piece of jar.cookies.values()) {
      expect(piece.length).toBeLessThanOrEqual(COOKIE_PIECE);
      expect(piece).toMatch(/^[A-Za-z0-9%!'()*._~-]*$/);
    }
    expect(store.getItem('file')).toBe(value);
  });

  it('refuses a value too large, leaving no piece of the one before; removes a value whole', () => {
    const jar = cookieJar();
    const store = hostCookieStore(jar)!;
    store.setItem('file', 'y'.repeat(COOKIE_PIECE * 3));
    expect(() => store.setItem('file', 'é'.repeat(COOKIE_PIECE * 2))).toThrow(RangeError);
    expect(store.getItem('file')).toBeNull();
    expect(jar.cookies.size).toBe(0);
    store.setItem('file', 'z'.repeat(COOKIE_PIECE * 2));
    store.setItem('autre', 'a');
    store.removeItem('file');
    expect(store.getItem('file')).toBeNull();
    expect(store.getItem('autre')).toBe('a');
    expect(hostCookieStore(undefined)).toBeUndefined();
  });
});
