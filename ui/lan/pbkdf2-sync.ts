// The credential hash in one go, with the synchronous PBKDF2 of `@noble/hashes`: for a worker,
// where blocking harms nothing (on the page, the sliced form keeps it drawing).
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytesLenient } from '../security/hex';

export function syncCredentialHash(secret: string, selHex: string, iterations: number): string {
  const bits = pbkdf2(sha256, new TextEncoder().encode(secret), hexToBytesLenient(selHex), {
    c: iterations,
    dkLen: 32,
  });
  return bytesToHex(bits);
}
