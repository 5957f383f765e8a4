// Hashing and identifiers on a page that may not be a secure context. A page served over plain
// HTTP from a LAN address has no `crypto.subtle` and no `crypto.randomUUID`, but it keeps
// `crypto.getRandomValues` and Web Workers: credential hashes fall back to an audited pure-JS
// PBKDF2, run in a worker of its own (in slices on the page when no worker starts), and UUIDs are
// drawn from the random bytes.
import { PBKDF2_ITERATIONS, credentialHash } from '../../security/accounts';
import { bytesToHex, hexToBytesLenient } from '../../platform/hex';
import type {
  HashWorkerReply,
  HashWorkerRequest,
} from '../../platform/credential-hash/pbkdf2-worker';
import { pbkdf2Sha256 } from '../../platform/credential-hash/sliced';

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

/** A hash worker being loaded, or loaded and ready for one hash. */
interface HashWorker {
  worker: Worker;
  /** Settles when the worker is ready: rejected with `WorkerUnavailable` if it never is. */
  ready: Promise<void>;
}

function startHashWorker(): HashWorker | undefined {
  if (typeof Worker === 'undefined') return undefined;
  let worker: Worker;
  try {
    worker = new Worker(
      new URL('../../platform/credential-hash/pbkdf2-worker.ts', import.meta.url),
      {
        type: 'module',
      },
    );
  } catch {
    return undefined;
  }
  const ready = new Promise<void>((resolve, reject) => {
    const greeting = setTimeout(() => reject(new WorkerUnavailable()), WORKER_GREETING_MS);
    worker.onerror = (event) => {
      event.preventDefault();
      clearTimeout(greeting);
      reject(new WorkerUnavailable());
    };
    worker.onmessage = (event: MessageEvent<HashWorkerReply>) => {
      clearTimeout(greeting);
      if (event.data.kind === 'pret') resolve();
      else reject(new WorkerUnavailable());
    };
  });
  // Nobody may be waiting yet on a worker started in advance.
  ready.catch(() => worker.terminate());
  return { worker, ready };
}

/**
 * Workers started ahead of the hashes they will run: loading a worker and bringing its rounds to
 * full speed costs a phone about a tenth of a second, better spent while the user is typing.
 */
const spareWorkers: HashWorker[] = [];
let sparesWanted = 0;

function topUpSpares(): void {
  while (spareWorkers.length < sparesWanted) {
    const spare = startHashWorker();
    if (!spare) return;
    spareWorkers.push(spare);
    spare.ready.catch(() => {
      const at = spareWorkers.indexOf(spare);
      if (at >= 0) spareWorkers.splice(at, 1);
    });
  }
}

/**
 * Keeps `count` hash workers loaded and ready while a screen that asks for credentials is shown
 * on a page without Web Crypto; the returned function lets them go. A first access runs four
 * hashes at once, hence four by default.
 */
export function prepareCredentialHashing(count = 4): () => void {
  sparesWanted = count;
  topUpSpares();
  return () => {
    sparesWanted = 0;
    for (const spare of spareWorkers.splice(0)) spare.worker.terminate();
  };
}

/** Settles once every worker started in advance is ready (or has failed). */
export async function credentialHashingPrepared(): Promise<void> {
  await Promise.allSettled(spareWorkers.map((spare) => spare.ready));
}

/** The hash in a dedicated worker; `WorkerUnavailable` when none starts or it fails. */
export async function workerCredentialHash(
  secret: string,
  selHex: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<string> {
  const hashWorker = spareWorkers.shift() ?? startHashWorker();
  if (!hashWorker) throw new WorkerUnavailable();
  topUpSpares();
  const { worker, ready } = hashWorker;
  try {
    await ready;
    return await new Promise<string>((resolve, reject) => {
      worker.onerror = (event) => {
        event.preventDefault();
        reject(new WorkerUnavailable());
      };
      worker.onmessage = (event: MessageEvent<HashWorkerReply>) => {
        const reply = event.data;
        if (reply.kind === 'hache') resolve(reply.hex);
        else reject(new WorkerUnavailable());
      };
      worker.postMessage({ secret, selHex, iterations } satisfies HashWorkerRequest);
    });
  } finally {
    worker.terminate();
  }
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
