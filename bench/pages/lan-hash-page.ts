// Exposes the ways of computing a credential hash to the benchmark driver: Web Crypto (a secure
// context), and the JavaScript ones a phone uses where the page is not one — the general PBKDF2 of
// `@noble/hashes` in one go on the page (for comparison), the phone's own rounds in one go, the
// same in slices on the page, and the worker path the phone takes — with the longest time the page
// stays blocked.
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytesLenient } from '../../ui/platform/hex';
import {
  pageCredentialHash,
  pureCredentialHash,
} from '../../ui/platform/credential-hash/any-context';
import { syncCredentialHash } from '../../ui/platform/credential-hash/sync';
import { PBKDF2_ITERATIONS, credentialHash } from '../../ui/platform/credential-hash/web-crypto';
import {
  credentialHashingPrepared,
  prepareCredentialHashing,
  workerCredentialHash,
} from '../../ui/platform/credential-hash/worker-pool';

export interface HashRun {
  webCryptoMs: number;
  nobleSyncMs: number;
  ownSyncMs: number;
  slicedMs: number;
  workerMs: number;
  /** The worker path with a worker made ready beforehand, as the join screen does. */
  preparedMs: number;
  /** Web Crypto timed just before the ready worker's hash. */
  pairedWebCryptoMs: number;
  /** The longest stretch in which the page could not run a timer, sliced and in a worker. */
  slicedBlockMs: number;
  workerBlockMs: number;
  same: boolean;
}

export interface FirstAccessRun {
  /** The four hashes of a first access one after the other, in slices on the page. */
  beforeMs: number;
  /** The same four started together, each in its own worker. */
  afterMs: number;
  /** The same four with their workers made ready beforehand. */
  preparedMs: number;
  webCryptoMs: number;
}

export interface LanHashBenchWindow {
  kavoriBench: {
    run(secret: string, sel: string): Promise<HashRun>;
    firstAccess(): Promise<FirstAccessRun>;
  };
}

async function timed<T>(work: () => Promise<T> | T): Promise<[T, number, number]> {
  let longest = 0;
  let last = performance.now();
  let watching = true;
  const watch = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (watching) setTimeout(watch, 0);
  };
  setTimeout(watch, 0);
  const start = performance.now();
  const result = await work();
  const ms = performance.now() - start;
  // The watcher notes the stretch that ended with the work before it stops.
  await new Promise((resolve) => setTimeout(resolve, 0));
  watching = false;
  return [result, ms, longest];
}

async function run(secret: string, sel: string): Promise<HashRun> {
  const [native, webCryptoMs] = await timed(() => credentialHash(secret, sel, PBKDF2_ITERATIONS));
  const [noble, nobleSyncMs] = await timed(() =>
    bytesToHex(
      pbkdf2(sha256, new TextEncoder().encode(secret), hexToBytesLenient(sel), {
        c: PBKDF2_ITERATIONS,
        dkLen: 32,
      }),
    ),
  );
  const [own, ownSyncMs] = await timed(() => syncCredentialHash(secret, sel, PBKDF2_ITERATIONS));
  const [sliced, slicedMs, slicedBlockMs] = await timed(() => pageCredentialHash(secret, sel));
  const [worker, workerMs, workerBlockMs] = await timed(() => workerCredentialHash(secret, sel));
  // As on the join screen: the worker loaded while the user typed.
  const release = prepareCredentialHashing(1);
  await credentialHashingPrepared();
  // Web Crypto again just before, so that the two compared ran on the machine in the same state.
  const [, pairedWebCryptoMs] = await timed(() => credentialHash(secret, sel, PBKDF2_ITERATIONS));
  const [prepared, preparedMs] = await timed(() => workerCredentialHash(secret, sel));
  release();
  return {
    webCryptoMs,
    nobleSyncMs,
    ownSyncMs,
    slicedMs,
    workerMs,
    preparedMs,
    pairedWebCryptoMs,
    slicedBlockMs,
    workerBlockMs,
    same:
      noble === native &&
      own === native &&
      sliced === native &&
      worker === native &&
      prepared === native,
  };
}

const FIRST_ACCESS: [string, string][] = [
  ['111111', '00112233445566778899aabbccddeeff'],
  ['Initial-01', '00112233445566778899aabbccddeeff'],
  ['246802', 'a1b2c3d4e5f60718293a4b5c6d7e8f90'],
  ['Perso-Brazza1', 'a1b2c3d4e5f60718293a4b5c6d7e8f90'],
];

async function firstAccess(): Promise<FirstAccessRun> {
  const [, beforeMs] = await timed(async () => {
    for (const [secret, sel] of FIRST_ACCESS) await pageCredentialHash(secret, sel);
  });
  const [, afterMs] = await timed(() =>
    Promise.all(FIRST_ACCESS.map(([secret, sel]) => pureCredentialHash(secret, sel))),
  );
  const release = prepareCredentialHashing(FIRST_ACCESS.length);
  await credentialHashingPrepared();
  const [, preparedMs] = await timed(() =>
    Promise.all(FIRST_ACCESS.map(([secret, sel]) => pureCredentialHash(secret, sel))),
  );
  release();
  const [, webCryptoMs] = await timed(() =>
    Promise.all(FIRST_ACCESS.map(([secret, sel]) => credentialHash(secret, sel))),
  );
  return { beforeMs, afterMs, preparedMs, webCryptoMs };
}

(window as unknown as LanHashBenchWindow).kavoriBench = { run, firstAccess };
