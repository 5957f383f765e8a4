import { describe, expect, it } from 'vitest';
import { bytesToHex } from '../hex';
import { Pbkdf2Sha256Rounds, pbkdf2Sha256Sync } from './rounds';

const utf8 = (text: string) => new TextEncoder().encode(text);

async function webCrypto(
  password: Uint8Array<ArrayBuffer>,
  salt: Uint8Array<ArrayBuffer>,
  iterations: number,
) {
  const key = await crypto.subtle.importKey('raw', password, 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    key,
    256,
  );
  return bytesToHex(new Uint8Array(bits));
}

describe('PBKDF2-HMAC-SHA-256 rounds on 32-bit words', () => {
  // RFC 7914, section 11: the first 32 bytes of its PBKDF2-HMAC-SHA-256 vectors.
  it.each([
    ['passwd', 'salt', 1, '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc'],
    ['Password', 'NaCl', 80000, '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56'],
  ])('gives the published result for %s / %s, %i rounds', (password, salt, iterations, hex) => {
    expect(bytesToHex(pbkdf2Sha256Sync(utf8(password), utf8(salt), iterations))).toBe(hex);
  });

  // Keys around HMAC's 64-byte block (a longer key is hashed first), salts of any length, and
  // secrets with French characters, against Web Crypto.
  it.each([
    ['a 63-byte key', 'k'.repeat(63), 'sel', 3],
    ['a 64-byte key', 'k'.repeat(64), 'sel', 3],
    ['a 65-byte key', 'k'.repeat(65), 'sel', 3],
    ['an empty salt', 'Caisse-2026', '', 5],
    ['a salt longer than a block', 'Caisse-2026', 's'.repeat(120), 5],
    ['accents and symbols', 'Gardé à Noël – 5 €', 'œuf', 2048],
  ])('equals Web Crypto with %s', async (_name, password, salt, iterations) => {
    const mine = bytesToHex(pbkdf2Sha256Sync(utf8(password), utf8(salt), iterations));
    expect(mine).toBe(await webCrypto(utf8(password), utf8(salt), iterations));
  });

  it('gives the same result however the rounds are sliced', () => {
    const password = utf8('482913');
    const salt = utf8('0011223344556677');
    const whole = pbkdf2Sha256Sync(password, salt, 3000);
    for (const slice of [1, 7, 1024, 2999]) {
      const rounds = new Pbkdf2Sha256Rounds(password, salt, 3000);
      while (!rounds.done) rounds.run(slice);
      expect(bytesToHex(rounds.result()), `slices of ${slice}`).toBe(bytesToHex(whole));
    }
  });

  it('refuses a bad round count and a result asked too early', () => {
    for (const iterations of [0, -1, 1.5, Number.NaN, 2 ** 53])
      expect(() => new Pbkdf2Sha256Rounds(utf8('a'), utf8('b'), iterations)).toThrow(RangeError);
    // The first of the 10 rounds runs as the rounds are set up.
    const rounds = new Pbkdf2Sha256Rounds(utf8('a'), utf8('b'), 10);
    rounds.run(8);
    expect(() => rounds.result()).toThrow();
    rounds.run(5);
    expect(rounds.done).toBe(true);
    expect(rounds.result()).toHaveLength(32);
  });
});
