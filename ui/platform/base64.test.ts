import { describe, expect, it } from 'vitest';
import { bytesToBase64, decodeBase64, textToBase64 } from './base64';

describe('base64 encoders', () => {
  it.each([
    ['', ''],
    ['ABC', 'QUJD'],
    ['é;€', 'w6k74oKs'],
  ])('text %j', (text, base64) => {
    expect(textToBase64(text)).toBe(base64);
  });

  it('converts a file larger than one slice byte for byte', () => {
    const bytes = new Uint8Array(100_003).map((_, i) => (i * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('decodeBase64', () => {
  it.each([
    ['QUJD', [65, 66, 67]],
    ['QU JD\r\n', [65, 66, 67]],
    ['QUJDRA==', [65, 66, 67, 68]],
    ['QUJD=!!', [65, 66, 67]],
    ['Q', []],
    ['+/+/', [0xfb, 0xff, 0xbf]],
  ])('decodeBase64(%j)', (text, bytes) => {
    expect([...decodeBase64(text)]).toEqual(bytes);
  });

  it.each(['QUJ*', '-_', 'QUJD\v'])('decodeBase64 refuses %j', (text) => {
    expect(() => decodeBase64(text)).toThrow('Caractère base64 invalide');
  });
});
