// Hashing and identifiers on a page that may not be a secure context. A page served over plain
// HTTP from a LAN address has no `crypto.subtle` and no `crypto.randomUUID`, but it keeps
// `crypto.getRandomValues` and Web Workers: credential hashes fall back to an audited pure-JS
// PBKDF2, run in a worker of its own (in slices on the page when no worker starts), and UUIDs are
// drawn from the random bytes.
import { PBKDF2_ITERATIONS, credentialHash } from '../security/accounts';
import { bytesToHex, hexToBytesLenient } from '../security/hex';
import type { HashWorkerReply, HashWorkerRequest } from './pbkdf2-worker';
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

/** How long a worker may take to load before the page hashes by itself. */
const WORKER_GREETING_MS = 10_000;

class WorkerUnavailable extends Error {}

/** The hash in a dedicated worker; `WorkerUnavailable` when none starts or it fails. */
export function workerCredentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  if (typeof Worker === 'undefined') return Promise.reject(new WorkerUnavailable());
  let worker: Worker;
  try {
    worker = new Worker(new URL('./pbkdf2-worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return Promise.reject(new WorkerUnavailable());
  }
  return new Promise<string>((resolve, reject) => {
    const greeting = setTimeout(() => reject(new WorkerUnavailable()), WORKER_GREETING_MS);
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new WorkerUnavailable());
    };
    worker.onmessage = (event: MessageEvent<HashWorkerReply>) => {
      const reply = event.data;
      clearTimeout(greeting);
      if (reply.kind === 'pret') {
        worker.postMessage({ secret, selHex, iterations } satisfies HashWorkerRequest);
      } else if (reply.kind === 'hache') resolve(reply.hex);
      else reject(new WorkerUnavailable());
    };
  }).finally(() => worker.terminate());
}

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
