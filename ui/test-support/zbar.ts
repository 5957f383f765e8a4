/**
 * Reads QR codes back with a real decoder, Debian's `zbarimg`, and writes the small grayscale PNG
 * files it reads: a symbol's modules drawn as squares of `scale` pixels.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An 8-bit grayscale PNG of `dark[row][column]`, each cell `scale` pixels square. */
export function modulesToPng(dark: readonly (readonly boolean[])[], scale = 4): Buffer {
  const height = dark.length * scale;
  const width = (dark[0]?.length ?? 0) * scale;
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const line = y * (width + 1);
    raw[line] = 0; // filter type None
    const cells = dark[Math.floor(y / scale)]!;
    for (let x = 0; x < width; x += 1) raw[line + 1 + x] = cells[Math.floor(x / scale)] ? 0 : 255;
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grayscale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * The bytes of the QR code that zbarimg finds in the image (without the line break it adds), or
 * null when it finds none. With several symbols in the image their texts come one per line.
 */
export function decodeQrBytes(png: Buffer): Buffer | null {
  const folder = mkdtempSync(join(tmpdir(), 'kavori-zbar-'));
  try {
    const file = join(folder, 'symbol.png');
    writeFileSync(file, png);
    let out: Buffer;
    try {
      out = execFileSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', file], {
        stdio: ['ignore', 'pipe', 'pipe'],
      });
    } catch (error) {
      // zbarimg exits with 4 when the image holds no symbol.
      if ((error as { status?: number }).status === 4) return null;
      throw error;
    }
    return out.subarray(0, out[out.length - 1] === 0x0a ? out.length - 1 : out.length);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** The text of the QR code in the image, read as UTF-8, or null when none is found. */
export function decodeQrText(png: Buffer): string | null {
  return decodeQrBytes(png)?.toString('utf8') ?? null;
}
