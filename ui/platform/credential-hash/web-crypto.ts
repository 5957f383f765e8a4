// The credential hash where the page is a secure context: Web Crypto's PBKDF2-HMAC-SHA-256. Every
// other way of computing it in this folder gives the same bytes.
import { bytesToHex, hexToBytesLenient } from '../hex';

export const PBKDF2_ITERATIONS = 600_000;

/** Whether the page has Web Crypto's PBKDF2 (a secure context). */
export const hasWebCrypto = (): boolean =>
  typeof crypto !== 'undefined' &&
  typeof crypto.subtle === 'object' &&
  crypto.subtle !== null &&
  typeof crypto.subtle.deriveBits === 'function';

/** PBKDF2-HMAC-SHA-256 of the secret as typed, 32 bytes in lower-case hexadecimal. */
export async function credentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  const key = await crypto.subtle.importKey(
    'raw',
    new TextEncoder().encode(secret),
    'PBKDF2',
    false,
    ['deriveBits'],
  );
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: hexToBytesLenient(selHex), iterations },
    key,
    256,
  );
  return bytesToHex(new Uint8Array(bits));
}
