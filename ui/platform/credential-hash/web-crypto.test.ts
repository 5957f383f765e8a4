import { pbkdf2Sync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { credentialHash } from './web-crypto';

describe('credential hash with Web Crypto', () => {
  it('matches the PBKDF2-HMAC-SHA-256 reference vector', async () => {
    expect(await credentialHash('passwd', '73616c74', 1)).toBe(
      '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc',
    );
  });

  it('runs 600 000 iterations over the UTF-8 secret as typed', async () => {
    const salt = '00112233445566778899aabbccddeeff';
    const expected = pbkdf2Sync(
      ' Mot de passe é ',
      Buffer.from(salt, 'hex'),
      600_000,
      32,
      'sha256',
    ).toString('hex');
    expect(await credentialHash(' Mot de passe é ', salt)).toBe(expected);
  });
});
