// Hash workers: each computes one credential hash off the page, so several run side by side and
// the page keeps drawing. Some are started ahead of need, while the user types.
import { PBKDF2_ITERATIONS } from './web-crypto';
import type { HashWorkerReply, HashWorkerRequest } from './pbkdf2-worker';

/** How long a worker may take to load before the page hashes by itself. */
const WORKER_GREETING_MS = 10_000;

export class WorkerUnavailable extends Error {}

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
    worker = new Worker(new URL('./pbkdf2-worker.ts', import.meta.url), {
      type: 'module',
    });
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
