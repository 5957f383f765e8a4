// PBKDF2-HMAC-SHA-256 with a 32-byte result, on the page. A promise-based hash that only yields
// to microtasks keeps a phone's page frozen for seconds; here the rounds run in slices that give
// the page back to its event loop, so the progress text keeps drawing while it hashes.
import { Pbkdf2Sha256Rounds } from './rounds';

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
  const rounds = new Pbkdf2Sha256Rounds(password, salt, iterations);
  while (!rounds.done) {
    const until = performance.now() + sliceMs;
    do rounds.run(1024);
    while (!rounds.done && performance.now() < until);
    if (!rounds.done) await yieldToPage();
  }
  return rounds.result();
}
