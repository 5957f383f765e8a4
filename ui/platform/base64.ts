// Base64 both ways: files go to the host as base64 texts, and a page without a host decodes them
// again for its download.

const SLICE = 32768;

/** Base64 of bytes, converted in slices so that large files stay within call-argument limits. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(start, start + SLICE));
  }
  return btoa(binary);
}

/** Base64 of a text's UTF-8 bytes (CSV, JSON). */
export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

const BLOB_SLICE = 3 * (1 << 20);

/** Base64 of a Blob, read in slices whose length is a multiple of 3 so the pieces join. */
export async function blobToBase64(blob: Blob, slice = BLOB_SLICE): Promise<string> {
  const parts: string[] = [];
  for (let start = 0; start < blob.size; start += slice) {
    const bytes = new Uint8Array(await blob.slice(start, start + slice).arrayBuffer());
    parts.push(bytesToBase64(bytes));
  }
  return parts.join('');
}

/** Decodes base64 as the host does: white space ignored, stops at "=", other characters refused. */
export function decodeBase64(text: string): Uint8Array {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const ch of text) {
    if (ch === ' ' || ch === '\t' || ch === '\n' || ch === '\f' || ch === '\r') continue;
    if (ch === '=') break;
    const value = alphabet.indexOf(ch);
    if (value < 0) throw new Error('Caractère base64 invalide');
    buffer = ((buffer << 6) | value) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push((buffer >> bits) & 0xff);
    }
  }
  return Uint8Array.from(out);
}
