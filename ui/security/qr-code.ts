// QR codes of invitation links, drawn by the system itself: byte mode, error-correction level L,
// versions 1 to 8 and the single mask pattern 000, laid out as ISO/IEC 18004 prescribes.

interface VersionRow {
  version: number;
  dataCodewords: number;
  ecPerBlock: number;
  blocks: number;
  alignment: readonly number[];
}

const VERSIONS: readonly VersionRow[] = [
  { version: 1, dataCodewords: 19, ecPerBlock: 7, blocks: 1, alignment: [] },
  { version: 2, dataCodewords: 34, ecPerBlock: 10, blocks: 1, alignment: [6, 18] },
  { version: 3, dataCodewords: 55, ecPerBlock: 15, blocks: 1, alignment: [6, 22] },
  { version: 4, dataCodewords: 80, ecPerBlock: 20, blocks: 1, alignment: [6, 26] },
  { version: 5, dataCodewords: 108, ecPerBlock: 26, blocks: 1, alignment: [6, 30] },
  { version: 6, dataCodewords: 136, ecPerBlock: 18, blocks: 2, alignment: [6, 34] },
  { version: 7, dataCodewords: 156, ecPerBlock: 20, blocks: 2, alignment: [6, 22, 38] },
  { version: 8, dataCodewords: 194, ecPerBlock: 24, blocks: 2, alignment: [6, 24, 42] },
];

/** Level L with mask 000, after the BCH code and the format mask. */
const FORMAT_BITS = 0x77c4;
const VERSION_BITS: Readonly<Record<number, number>> = { 7: 0x07c94, 8: 0x085bc };

const QUIET_ZONE = 4;
const MODE_BYTE = 0b0100;
const PAD_CODEWORDS = [236, 17] as const;

/** Longest text, in UTF-8 bytes, that a version holds: data codewords minus mode and count. */
export const capacityOf = (version: number) => VERSIONS[version - 1]!.dataCodewords - 2;
export const MAX_QR_BYTES = capacityOf(8);

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 (0x11D): exponent and logarithm tables, built once.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i += 1) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i += 1) EXP[i] = EXP[i - 255]!;
}

const gfMultiply = (a: number, b: number) => (a === 0 || b === 0 ? 0 : EXP[LOG[a]! + LOG[b]!]!);

const generators = new Map<number, Uint8Array>();

/** Coefficients of (x - α^0)(x - α^1)…(x - α^(degree-1)), highest power first, leading 1 left out. */
function generatorPolynomial(degree: number): Uint8Array {
  const known = generators.get(degree);
  if (known) return known;
  let poly = [1];
  for (let i = 0; i < degree; i += 1) {
    const next = new Array<number>(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j += 1) {
      next[j] = next[j]! ^ poly[j]!;
      next[j + 1] = next[j + 1]! ^ gfMultiply(poly[j]!, EXP[i]!);
    }
    poly = next;
  }
  const result = Uint8Array.from(poly.slice(1));
  generators.set(degree, result);
  return result;
}

/** The error-correction codewords of one block: the remainder of data · x^degree by the generator. */
export function reedSolomon(data: Uint8Array, degree: number): Uint8Array {
  const generator = generatorPolynomial(degree);
  const remainder = new Uint8Array(degree);
  for (const byte of data) {
    const factor = byte ^ remainder[0]!;
    remainder.copyWithin(0, 1);
    remainder[degree - 1] = 0;
    for (let i = 0; i < degree; i += 1)
      remainder[i] = remainder[i]! ^ gfMultiply(generator[i]!, factor);
  }
  return remainder;
}

/** The smallest version that holds `byteCount` bytes, else version 8 (the text is then cut). */
export function versionFor(byteCount: number): number {
  return VERSIONS.find((row) => row.dataCodewords >= byteCount + 2)?.version ?? 8;
}

function dataCodewords(bytes: Uint8Array, row: VersionRow): Uint8Array {
  const capacityBits = row.dataCodewords * 8;
  const bits: number[] = [];
  const push = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i -= 1) bits.push((value >>> i) & 1);
  };
  push(MODE_BYTE, 4);
  push(bytes.length, 8);
  for (const byte of bytes) push(byte, 8);
  push(0, Math.min(4, capacityBits - bits.length));
  push(0, (8 - (bits.length % 8)) % 8);
  const codewords = new Uint8Array(row.dataCodewords);
  let n = 0;
  for (; n < bits.length / 8; n += 1) {
    let byte = 0;
    for (let i = 0; i < 8; i += 1) byte = (byte << 1) | bits[n * 8 + i]!;
    codewords[n] = byte;
  }
  for (let pad = 0; n < row.dataCodewords; n += 1, pad += 1) codewords[n] = PAD_CODEWORDS[pad % 2]!;
  return codewords;
}

/** Data codewords column by column across the blocks, then the EC codewords likewise. */
function interleave(codewords: Uint8Array, row: VersionRow): Uint8Array {
  const blockLength = row.dataCodewords / row.blocks;
  const blocks: Uint8Array[] = [];
  const corrections: Uint8Array[] = [];
  for (let b = 0; b < row.blocks; b += 1) {
    const block = codewords.subarray(b * blockLength, (b + 1) * blockLength);
    blocks.push(block);
    corrections.push(reedSolomon(block, row.ecPerBlock));
  }
  const out: number[] = [];
  for (let i = 0; i < blockLength; i += 1) for (const block of blocks) out.push(block[i]!);
  for (let i = 0; i < row.ecPerBlock; i += 1) for (const ec of corrections) out.push(ec[i]!);
  return Uint8Array.from(out);
}

export interface QrMatrix {
  version: number;
  /** Modules per side, quiet zone excluded. */
  size: number;
  /** `dark[row][column]`. */
  dark: boolean[][];
  /** The bytes actually encoded (the text cut to the version's capacity). */
  bytes: Uint8Array;
}

/** Lays out the symbol of `text`. */
export function qrMatrix(text: string): QrMatrix {
  const all = new TextEncoder().encode(text);
  const version = versionFor(all.length);
  const row = VERSIONS[version - 1]!;
  const bytes = all.subarray(0, capacityOf(version));
  const size = 17 + 4 * version;
  const dark = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const reserved = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const setFunction = (r: number, c: number, value: boolean) => {
    dark[r]![c] = value;
    reserved[r]![c] = true;
  };

  for (let i = 0; i < size; i += 1) {
    setFunction(6, i, i % 2 === 0);
    setFunction(i, 6, i % 2 === 0);
  }
  // Finder patterns with their light separators, centred 3 modules in from three corners.
  for (const [cr, cc] of [
    [3, 3],
    [3, size - 4],
    [size - 4, 3],
  ] as const) {
    for (let dr = -4; dr <= 4; dr += 1) {
      for (let dc = -4; dc <= 4; dc += 1) {
        const r = cr + dr;
        const c = cc + dc;
        if (r < 0 || r >= size || c < 0 || c >= size) continue;
        const ring = Math.max(Math.abs(dr), Math.abs(dc));
        setFunction(r, c, ring !== 2 && ring !== 4);
      }
    }
  }
  const centres = row.alignment;
  const last = centres.length - 1;
  centres.forEach((cr, i) => {
    centres.forEach((cc, j) => {
      if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
      for (let dr = -2; dr <= 2; dr += 1) {
        for (let dc = -2; dc <= 2; dc += 1) {
          setFunction(cr + dr, cc + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
        }
      }
    });
  });
  // Format areas are reserved now and written once the mask is applied.
  const formatCells = formatPositions(size);
  for (const [r, c] of [...formatCells.first, ...formatCells.second]) setFunction(r, c, false);
  setFunction(size - 8, 8, true);
  const versionBits = VERSION_BITS[version];
  if (versionBits !== undefined) {
    for (let i = 0; i < 18; i += 1) {
      const bit = ((versionBits >>> i) & 1) === 1;
      const a = size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      setFunction(b, a, bit);
      setFunction(a, b, bit);
    }
  }

  const codewords = interleave(dataCodewords(bytes, row), row);
  const totalBits = codewords.length * 8;
  let bit = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < size; step += 1) {
      const r = upward ? size - 1 - step : step;
      for (let j = 0; j < 2; j += 1) {
        const c = right - j;
        if (reserved[r]![c]) continue;
        if (bit < totalBits) {
          dark[r]![c] = ((codewords[bit >>> 3]! >>> (7 - (bit & 7))) & 1) === 1;
          bit += 1;
        }
        if ((r + c) % 2 === 0) dark[r]![c] = !dark[r]![c];
      }
    }
  }

  formatCells.first.forEach(([r, c], i) => (dark[r]![c] = ((FORMAT_BITS >>> i) & 1) === 1));
  formatCells.second.forEach(([r, c], i) => (dark[r]![c] = ((FORMAT_BITS >>> i) & 1) === 1));
  return { version, size, dark, bytes };
}

/** Where the 15 format bits go, bit 0 first, in each of their two copies. */
function formatPositions(size: number): {
  first: [number, number][];
  second: [number, number][];
} {
  const first: [number, number][] = [];
  for (let i = 0; i <= 5; i += 1) first.push([i, 8]);
  first.push([7, 8], [8, 8], [8, 7]);
  for (let i = 9; i < 15; i += 1) first.push([8, 14 - i]);
  const second: [number, number][] = [];
  for (let i = 0; i < 8; i += 1) second.push([8, size - 1 - i]);
  for (let i = 8; i < 15; i += 1) second.push([size - 15 + i, 8]);
  return { first, second };
}

/** The SVG document of a symbol: a 4-module quiet zone, one square per dark module. */
export function qrSvg(matrix: QrMatrix, size: number): string {
  const side = matrix.size + 2 * QUIET_ZONE;
  let path = '';
  matrix.dark.forEach((cells, r) =>
    cells.forEach((on, c) => {
      if (on) path += `M${c + QUIET_ZONE} ${r + QUIET_ZONE}h1v1h-1z`;
    }),
  );
  // crispEdges keeps adjacent squares from showing seams when the image is scaled.
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
    `viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges">` +
    `<rect width="100%" height="100%" fill="#FFFFFF"/>` +
    `<path d="${path}" fill="#111318"/></svg>`
  );
}

/** The QR code of `text` as an SVG data URL, `size` pixels wide and high. */
export function makeQr(text: string, size = 220): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(qrSvg(qrMatrix(text), size))}`;
}
