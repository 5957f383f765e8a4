/**
 * Reads the PNG files the tests receive (screenshots): 8-bit RGB or RGBA, not interlaced, into
 * RGB pixels. Anything else is refused rather than misread.
 */
import { inflateSync } from 'node:zlib';

export interface Pixels {
  width: number;
  height: number;
  /** RGB, three bytes a pixel, row by row. */
  rgb: Buffer;
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

export function decodePng(png: Buffer): Pixels {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = [body[8], body[9], body[10], body[11], body[12]];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) {
        throw new Error(`PNG non lu ici : profondeur ${depth}, couleur ${colour}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const current = Buffer.alloc(stride);
  let previous = Buffer.alloc(stride);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const line = y * (stride + 1);
    const filter = raw[line];
    for (let x = 0; x < stride; x++) {
      const value = raw[line + 1 + x] ?? 0;
      const left = x >= channels ? (current[x - channels] ?? 0) : 0;
      const up = previous[x] ?? 0;
      const upLeft = x >= channels ? (previous[x - channels] ?? 0) : 0;
      const predicted =
        filter === 0
          ? 0
          : filter === 1
            ? left
            : filter === 2
              ? up
              : filter === 3
                ? (left + up) >> 1
                : paeth(left, up, upLeft);
      current[x] = (value + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      current.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3);
    }
    previous = Buffer.from(current);
  }
  return { width, height, rgb };
}

/** Relative luminance of an sRGB colour (0 black, 1 white). */
export function luminance(r: number, g: number, b: number): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/**
 * The colour most pixels have (the control's background) and the contrast ratio between it and
 * the pixel farthest from it in luminance (its text, when it shows any).
 */
export function backgroundAndContrast(pixels: Pixels): { background: number; contrast: number } {
  const counts = new Map<number, number>();
  for (let i = 0; i < pixels.rgb.length; i += 3) {
    const key = (pixels.rgb[i]! << 16) | (pixels.rgb[i + 1]! << 8) | pixels.rgb[i + 2]!;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  let mode = 0;
  let most = -1;
  for (const [key, count] of counts) {
    if (count > most) [mode, most] = [key, count];
  }
  const background = luminance(mode >> 16, (mode >> 8) & 0xff, mode & 0xff);
  let contrast = 1;
  for (const key of counts.keys()) {
    const l = luminance(key >> 16, (key >> 8) & 0xff, key & 0xff);
    const ratio = (Math.max(l, background) + 0.05) / (Math.min(l, background) + 0.05);
    if (ratio > contrast) contrast = ratio;
  }
  return { background, contrast };
}
