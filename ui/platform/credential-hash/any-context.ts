// The credential hash on any page. A page served over plain HTTP from a LAN address is not a
// secure context: it has no `crypto.subtle`, but it keeps Web Workers. There the hash runs in
// this project's own PBKDF2 rounds (checked byte for byte against RFC 7914's vectors and Web
// Crypto by the tests), in a worker of its own, or in slices on the page when no worker starts.
import { bytesToHex, hexToBytesLenient } from '../hex';
import { pbkdf2Sha256 } from './sliced';
import { PBKDF2_ITERATIONS, credentialHash, hasWebCrypto } from './web-crypto';
import { WorkerUnavailable, workerCredentialHash } from './worker-pool';

/** The hash in slices on the page, which keeps drawing between them. */
export async function pageCredentialHash(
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

/**
 * The credential hash computed in JavaScript: byte for byte the PBKDF2-HMAC-SHA-256 of Web Crypto
 * (secret UTF-8 encoded, salt from its hexadecimal text, 32 bytes), the page kept responsive.
 * Each call has its own worker, so independent hashes run side by side.
 */
export async function pureCredentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  try {
    return await workerCredentialHash(secret, selHex, iterations);
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) throw error;
  }
  return pageCredentialHash(secret, selHex, iterations);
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
