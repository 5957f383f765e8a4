// Identifiers on a page that may not be a secure context: a page served over plain HTTP from a
// LAN address has no `crypto.randomUUID`, but it keeps `crypto.getRandomValues`.
import { bytesToHex } from '../../platform/hex';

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
