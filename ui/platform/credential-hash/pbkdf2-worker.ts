// One credential hash off the page: this project's PBKDF2-HMAC-SHA-256 rounds (rounds.ts) run in
// one go. The page stays free meanwhile, so nothing needs slicing, and several hashes run side by
// side in workers of their own.
import { syncCredentialHash } from './sync';

export type HashWorkerRequest = { secret: string; selHex: string; iterations: number };
export type HashWorkerReply = { kind: 'pret' } | { kind: 'hache'; hex: string } | { kind: 'echec' };

const scope = self as unknown as {
  postMessage(reply: HashWorkerReply): void;
  onmessage: ((event: MessageEvent<HashWorkerRequest>) => void) | null;
};

scope.onmessage = (event) => {
  const { secret, selHex, iterations } = event.data;
  try {
    scope.postMessage({ kind: 'hache', hex: syncCredentialHash(secret, selHex, iterations) });
  } catch {
    scope.postMessage({ kind: 'echec' });
  }
};
// Rounds run once before the worker says it is ready: the engine optimises code that has run, so
// the hash asked for next runs at full speed from its first round. In Chromium the rounds reach
// their fastest code after some 60 000 (the first 10 000 take ten times as long as later ones);
// 100 000 cost about a tenth of a second, spent while the user types.
const WARM_UP_ROUNDS = 100_000;
syncCredentialHash('', '00', WARM_UP_ROUNDS);
// Said once the module has loaded: a worker the page's host refuses may never report an error.
scope.postMessage({ kind: 'pret' });
