export function bytesToHex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

/**
 * Two hexadecimal digits per byte. Malformed digits give other bytes rather than an error, so a
 * damaged salt simply yields a hash that does not match.
 */
export function hexToBytesLenient(hex: string): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(Math.floor(hex.length / 2));
  for (let i = 0; i < bytes.length; i += 1) {
    const n = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
    bytes[i] = Number.isNaN(n) ? 0 : n;
  }
  return bytes;
}
