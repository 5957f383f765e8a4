// The credential hash in one go: for a worker, where blocking harms nothing (on the page, the
// sliced form keeps it drawing).
import { bytesToHex, hexToBytesLenient } from '../hex';
import { pbkdf2Sha256Sync } from './rounds';

export function syncCredentialHash(secret: string, selHex: string, iterations: number): string {
  const bits = pbkdf2Sha256Sync(
    new TextEncoder().encode(secret),
    hexToBytesLenient(selHex),
    iterations,
  );
  return bytesToHex(bits);
}
