// Exposes the two ways of computing a credential hash (Web Crypto, and the JavaScript one a phone
// uses where the page is not a secure context) to the benchmark driver.
import { PBKDF2_ITERATIONS, credentialHash } from '../../ui/security/accounts';
import { pureCredentialHash } from '../../ui/lan/secondary-crypto';

export interface HashRun {
  webCryptoMs: number;
  pureMs: number;
  /** The longest stretch during the JavaScript hash in which the page could not run a timer. */
  longestBlockMs: number;
  same: boolean;
}

export interface LanHashBenchWindow {
  kavoriBench: { run(secret: string, sel: string): Promise<HashRun> };
}

async function run(secret: string, sel: string): Promise<HashRun> {
  let start = performance.now();
  const native = await credentialHash(secret, sel, PBKDF2_ITERATIONS);
  const webCryptoMs = performance.now() - start;

  let longestBlockMs = 0;
  let last = performance.now();
  let watching = true;
  const watch = () => {
    const now = performance.now();
    longestBlockMs = Math.max(longestBlockMs, now - last);
    last = now;
    if (watching) setTimeout(watch, 0);
  };
  setTimeout(watch, 0);
  start = performance.now();
  const pure = await pureCredentialHash(secret, sel, PBKDF2_ITERATIONS);
  const pureMs = performance.now() - start;
  // The watcher notes the stretch that ended with the hash before it stops.
  await new Promise((resolve) => setTimeout(resolve, 0));
  watching = false;
  return { webCryptoMs, pureMs, longestBlockMs, same: pure === native };
}

(window as unknown as LanHashBenchWindow).kavoriBench = { run };
