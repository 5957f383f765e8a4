// Hashing and identifiers on a page that may not be a secure context. A page served over plain
// HTTP from a LAN address has no `crypto.subtle` and no `crypto.randomUUID`, but it keeps
// `crypto.getRandomValues`: credential hashes fall back to an audited pure-JS PBKDF2, and UUIDs
// are drawn from the random bytes.
import { PBKDF2_ITERATIONS, credentialHash } from '../security/accounts';
import { bytesToHex, hexToBytesLenient } from '../security/hex';
import { pbkdf2Sha256 } from './secondary-pbkdf2';

/** A random UUID version 4 (RFC 9562) made from `crypto.getRandomValues`. */
export function randomUuid(random: (bytes: Uint8Array) => Uint8Array = defaultRandom): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = bytesToHex(bytes);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const defaultRandom = (bytes: Uint8Array) => crypto.getRandomValues(bytes);

/**
 * Gives `crypto.randomUUID` to a page that lacks it, so that every part of the interface (the
 * workspace, the record engine of training mode) makes its identifiers the same way everywhere.
 */
export function installRandomUuid(scope: { crypto?: Crypto } = globalThis): void {
  const target = scope.crypto;
  if (!target || typeof target.randomUUID === 'function') return;
  Object.defineProperty(target, 'randomUUID', {
    value: () => randomUuid((b) => target.getRandomValues(b)),
    configurable: true,
    writable: true,
  });
}

/** Whether the page has Web Crypto's PBKDF2 (a secure context). */
export const hasWebCrypto = (): boolean =>
  typeof crypto !== 'undefined' &&
  typeof crypto.subtle === 'object' &&
  crypto.subtle !== null &&
  typeof crypto.subtle.deriveBits === 'function';

/**
 * The credential hash computed in JavaScript: byte for byte the PBKDF2-HMAC-SHA-256 of Web Crypto
 * (secret UTF-8 encoded, salt from its hexadecimal text, 32 bytes), the page kept responsive.
 */
export async function pureCredentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  const bits = await pbkdf2Sha256(
    new TextEncoder().encode(secret),
    hexToBytesLenient(selHex),
    iterations,
  );
  return bytesToHex(bits);
}

/** The credential hash with Web Crypto where the page has it, in JavaScript where it does not. */
export function anyContextCredentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  return hasWebCrypto()
    ? credentialHash(secret, selHex, iterations)
    : pureCredentialHash(secret, selHex, iterations);
}
