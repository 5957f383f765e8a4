// PBKDF2-HMAC-SHA-256 with a 32-byte result, computed with the audited HMAC and SHA-256 of
// `@noble/hashes`. The library's own asynchronous form only yields to microtasks, which keeps a
// phone's page frozen for seconds; here the rounds run in slices that give the page back to its
// event loop, so the progress text keeps drawing while it hashes.
import { hmac, type _HMAC } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

type Sha256 = ReturnType<typeof sha256.create>;

/** Gives the page back to its event loop (timers, input, drawing) before going on. */
const yieldToPage = (): Promise<void> =>
  new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

/**
 * PBKDF2-HMAC-SHA-256 of `password` with `salt`, 32 bytes. `sliceMs` bounds each stretch of work
 * between two returns to the event loop.
 */
export async function pbkdf2Sha256(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  sliceMs = 12,
): Promise<Uint8Array> {
  if (!Number.isSafeInteger(iterations) || iterations < 1) {
    throw new RangeError("Nombre d'itérations PBKDF2 invalide");
  }
  const prf: _HMAC<Sha256> = hmac.create(sha256, password);
  // First round: HMAC of the salt followed by the block index 1 (one block gives 32 bytes).
  const block = new Uint8Array(salt.length + 4);
  block.set(salt);
  block[salt.length + 3] = 1;
  const u = new Uint8Array(32);
  let work = prf._cloneInto();
  work.update(block).digestInto(u);
  const t = u.slice();
  let round = 1;
  while (round < iterations) {
    const until = performance.now() + sliceMs;
    do {
      const end = Math.min(iterations, round + 1024);
      for (; round < end; round++) {
        work = prf._cloneInto(work);
        work.update(u).digestInto(u);
        for (let i = 0; i < 32; i++) t[i] = t[i]! ^ u[i]!;
      }
    } while (round < iterations && performance.now() < until);
    if (round < iterations) await yieldToPage();
  }
  work.destroy();
  prf.destroy();
  return t;
}
