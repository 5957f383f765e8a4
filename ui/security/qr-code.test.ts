import { describe, expect, it } from 'vitest';
import { decodeQrBytes, modulesToPng } from '../test-support/zbar';
import { MAX_QR_BYTES, capacityOf, makeQr, qrMatrix, reedSolomon, versionFor } from './qr-code';

const PREFIX = 'data:image/svg+xml;charset=utf-8,';

/** The SVG inside a data URL made by makeQr. */
function svgOf(dataUrl: string): string {
  expect(dataUrl.startsWith(PREFIX)).toBe(true);
  return decodeURIComponent(dataUrl.slice(PREFIX.length));
}

/** Redraws the modules that the SVG's path paints, quiet zone included, as the image shows them. */
function modulesOfSvg(svg: string): boolean[][] {
  const side = Number(/viewBox="0 0 (\d+) \1"/.exec(svg)?.[1]);
  const grid = Array.from({ length: side }, () => new Array<boolean>(side).fill(false));
  const path = /<path d="([^"]*)" fill="#111318"\/>/.exec(svg)?.[1] ?? '';
  const squares = path.match(/M\d+ \d+h1v1h-1z/g) ?? [];
  expect(squares.join('')).toBe(path);
  for (const square of squares) {
    const [x, y] = square.slice(1, -8).split(' ').map(Number) as [number, number];
    grid[y]![x] = true;
  }
  return grid;
}

const link = (host: string, code: string) => `http://${host}:47820/rejoindre-equipe?invite=${code}`;
const ascii = (n: number) =>
  Array.from({ length: n }, (_, i) => String.fromCharCode(33 + ((i * 7) % 90))).join('');

// Each row: what is encoded, the version expected and the text a decoder must give back.
const cases: { name: string; text: string; version: number; decoded?: string }[] = [
  {
    name: 'invitation link on the LAN (56 bytes)',
    text: link('192.168.1.23', '042317'),
    version: 4,
  },
  {
    name: 'invitation link on a long address',
    text: link('192.168.100.200', '999999'),
    version: 4,
  },
  { name: 'empty text: a version 1 symbol holding no data', text: '', version: 1 },
  { name: 'smallest version, full (17 bytes)', text: ascii(17), version: 1 },
  { name: 'one byte over version 1', text: ascii(18), version: 2 },
  ...[2, 3, 4, 5, 6, 7].map((v) => ({
    name: `version ${v} full`,
    text: ascii(capacityOf(v)),
    version: v,
  })),
  { name: 'largest version, full (192 bytes)', text: ascii(192), version: 8 },
  {
    name: 'version 8 with two blocks, mixed text',
    text: `${link('10.0.0.7', '000001')} ${'x'.repeat(120)}`,
    version: 8,
  },
  {
    name: 'accented text, several bytes per character',
    text: 'Équipe Morvane — accès garé',
    version: 2,
  },
  {
    name: 'over the largest version: its first 192 bytes',
    text: ascii(300),
    version: 8,
    decoded: ascii(192),
  },
];

describe('QR code encoder', () => {
  it.each(cases)('$name decodes back with zbarimg', ({ text, version, decoded }) => {
    const svg = svgOf(makeQr(text, 200));
    const size = 17 + 4 * version;
    expect(svg).toContain(`viewBox="0 0 ${size + 8} ${size + 8}"`);
    expect(qrMatrix(text).version).toBe(version);
    const png = modulesToPng(modulesOfSvg(svg), 4);
    expect(decodeQrBytes(png)?.toString('utf8')).toBe(decoded ?? text);
  });

  it('chooses the smallest version that holds the bytes plus mode and count', () => {
    expect([0, 17, 18, 32, 33, 56, 106, 107, 192, 193, 5000].map(versionFor)).toEqual([
      1, 1, 2, 2, 3, 4, 5, 6, 8, 8, 8,
    ]);
    expect(MAX_QR_BYTES).toBe(192);
    expect(qrMatrix('é'.repeat(100)).bytes.length).toBe(192);
  });

  it('writes the SVG document with its size, background and one path', () => {
    const url = makeQr('AB', 200);
    const svg = svgOf(url);
    expect(svg).toMatch(
      /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="200" height="200" viewBox="0 0 29 29"/,
    );
    expect(svg).toContain('<rect width="100%" height="100%" fill="#FFFFFF"/>');
    expect(svg.match(/<path /g)).toHaveLength(1);
    // The top-left module of the finder pattern sits just inside the quiet zone.
    expect(svg).toContain('d="M4 4h1v1h-1zM5 4h1v1h-1z');
    expect(svgOf(makeQr('AB'))).toContain('width="220" height="220"');
    // Percent-encoded as a URI component: only the unreserved marks stay as they are.
    expect(url.slice(PREFIX.length)).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    expect(url).toContain('%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22');
  });

  it('carries the version information in both corners of versions 7 and 8 only', () => {
    const read = (text: string) => {
      const m = qrMatrix(text);
      let top = 0;
      let left = 0;
      for (let i = 0; i < 18; i += 1) {
        const a = m.size - 11 + (i % 3);
        const b = Math.floor(i / 3);
        if (m.dark[b]![a]) top |= 1 << i;
        if (m.dark[a]![b]) left |= 1 << i;
      }
      return [m.version, top, left];
    };
    expect(read(ascii(140))).toEqual([7, 0x07c94, 0x07c94]);
    expect(read(ascii(160))).toEqual([8, 0x085bc, 0x085bc]);
  });

  it('computes Reed–Solomon codewords that leave a zero syndrome', () => {
    // Evaluating data·x^n + remainder at α^0 … α^(n-1) gives 0 for a valid code word.
    const data = Uint8Array.from([0x40, 0x54, 0x86, 0x57, 0x26, 0x56, 0xc6, 0xc6, 0xf2, 0xc2]);
    const ec = reedSolomon(data, 10);
    const word = [...data, ...ec];
    const mul = (a: number, b: number) => {
      let r = 0;
      for (; b; b >>= 1, a = a & 0x80 ? ((a << 1) ^ 0x11d) & 0xff : a << 1) if (b & 1) r ^= a;
      return r;
    };
    let alpha = 1;
    for (let i = 0; i < 10; i += 1) {
      let syndrome = 0;
      for (const c of word) syndrome = mul(syndrome, alpha) ^ c;
      expect(syndrome).toBe(0);
      alpha = mul(alpha, 2);
    }
  });
});
