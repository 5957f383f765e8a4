// PBKDF2-HMAC-SHA-256 with a 32-byte result, on the page. A promise-based hash that only yields
// to microtasks keeps a phone's page frozen for seconds; here the rounds run in slices that give
// the page back to its event loop, so the progress text keeps drawing while it hashes.
import { Pacer } from '../pacer';
import { Pbkdf2Sha256Rounds } from './rounds';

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
  const pacer = new Pacer(sliceMs);
  while (!rounds.done) {
    do rounds.run(1024);
    while (!rounds.done && pacer.inBudget());
    if (!rounds.done) await pacer.pause();
  }
  return rounds.result();
}
