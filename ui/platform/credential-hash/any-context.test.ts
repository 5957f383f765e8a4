import { afterEach, describe, expect, it, vi } from 'vitest';
import { pureCredentialHash } from './any-context';
import { syncCredentialHash } from './sync';
import { PBKDF2_ITERATIONS, credentialHash } from './web-crypto';
import type { HashWorkerReply, HashWorkerRequest } from './pbkdf2-worker';
import { credentialHashingPrepared, prepareCredentialHashing } from './worker-pool';

describe('the credential hash computed in JavaScript', () => {
  it.each([
    ['a PIN', '482913', '00112233445566778899aabbccddeeff', 1000],
    ['a French password', 'Été-à-Noël€çœ', 'a1b2c3d4e5f60718293a4b5c6d7e8f90', 1000],
    ['an empty secret', '', 'ffffffffffffffffffffffffffffffff', 10],
    ['a long secret', 'x'.repeat(200), '0f1e2d3c4b5a69788796a5b4c3d2e1f0', 1],
    ['an odd, upper-case salt', 'motdepasse', 'ABCDEF0', 50],
  ])(
    'equals Web Crypto for %s, on the page and in one go',
    async (_name, secret, salt, iterations) => {
      const expected = await credentialHash(secret, salt, iterations);
      expect(await pureCredentialHash(secret, salt, iterations)).toBe(expected);
      expect(syncCredentialHash(secret, salt, iterations)).toBe(expected);
    },
  );

  it('equals Web Crypto at the stored iteration count', async () => {
    const salt = '8c1f0e3d2b4a59687766554433221100';
    const pure = await pureCredentialHash('123456', salt);
    expect(pure).toMatch(/^[0-9a-f]{64}$/);
    expect(pure).toBe(await credentialHash('123456', salt, PBKDF2_ITERATIONS));
  }, 60_000);

  it('lets the page run its timers while it works', async () => {
    let ticks = 0;
    const timer = setInterval(() => (ticks += 1), 0);
    await pureCredentialHash('482913', '00112233445566778899aabbccddeeff', 100_000);
    clearInterval(timer);
    expect(ticks).toBeGreaterThan(0);
  });
});

/** A stand-in for the hash worker: loads, then answers with the real rounds, or fails to load. */
class FakeWorker {
  static made: FakeWorker[] = [];
  static broken = false;
  onmessage: ((event: { data: HashWorkerReply }) => void) | null = null;
  onerror: ((event: { preventDefault(): void }) => void) | null = null;
  terminated = false;
  hashed = 0;
  constructor() {
    FakeWorker.made.push(this);
    const broken = FakeWorker.broken;
    setTimeout(() => {
      if (broken) this.onerror?.({ preventDefault: () => undefined });
      else this.onmessage?.({ data: { kind: 'pret' } });
    });
  }
  postMessage({ secret, selHex, iterations }: HashWorkerRequest) {
    this.hashed += 1;
    const hex = syncCredentialHash(secret, selHex, iterations);
    setTimeout(() => this.onmessage?.({ data: { kind: 'hache', hex } }));
  }
  terminate() {
    this.terminated = true;
  }
}

describe('hash workers made ready ahead of the hashes', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeWorker.made = [];
    FakeWorker.broken = false;
  });

  it('are used by the next hashes, replaced as they are used, and let go on release', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    const release = prepareCredentialHashing(2);
    expect(FakeWorker.made).toHaveLength(2);
    await credentialHashingPrepared();
    const [first, second] = FakeWorker.made;
    const salt = '00112233445566778899aabbccddeeff';
    const expected = await credentialHash('482913', salt, 1000);
    expect(await pureCredentialHash('482913', salt, 1000)).toBe(expected);
    // The hash ran in the first ready worker, which is done with; a new one took its place.
    expect([first!.hashed, first!.terminated, second!.hashed]).toEqual([1, true, 0]);
    expect(FakeWorker.made).toHaveLength(3);
    release();
    expect(FakeWorker.made.map((w) => w.terminated)).toEqual([true, true, true]);
    // Released: a later hash starts its own worker and leaves none behind.
    expect(await pureCredentialHash('482913', salt, 1000)).toBe(expected);
    expect(FakeWorker.made).toHaveLength(4);
    expect(FakeWorker.made.every((w) => w.terminated)).toBe(true);
  });

  it('that fail to load are dropped, and the hash is computed on the page instead', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    FakeWorker.broken = true;
    const release = prepareCredentialHashing(1);
    await credentialHashingPrepared();
    const salt = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
    expect(await pureCredentialHash('Été-à-Noël', salt, 500)).toBe(
      await credentialHash('Été-à-Noël', salt, 500),
    );
    release();
    expect(FakeWorker.made.every((w) => w.terminated && w.hashed === 0)).toBe(true);
  });
});
