import { describe, expect, it } from 'vitest';
import { installRandomUuid, randomUuid } from './random-uuid';

describe('UUIDs without crypto.randomUUID', () => {
  it('are version 4, variant 10, made of the random bytes', () => {
    const fixed = randomUuid((b) => b.fill(0xff));
    expect(fixed).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(randomUuid((b) => b.fill(0))).toBe('00000000-0000-4000-8000-000000000000');
    const seen = new Set(Array.from({ length: 200 }, () => randomUuid()));
    expect(seen.size).toBe(200);
    for (const id of seen)
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('are given to a page that lacks them, and leave a page that has them alone', () => {
    const bare = { getRandomValues: (b: Uint8Array) => b.fill(7) } as unknown as Crypto;
    installRandomUuid({ crypto: bare });
    expect(bare.randomUUID()).toBe('07070707-0707-4707-8707-070707070707');
    const own = () => 'own' as `${string}-${string}-${string}-${string}-${string}`;
    const full = { getRandomValues: bare.getRandomValues, randomUUID: own } as unknown as Crypto;
    installRandomUuid({ crypto: full });
    expect(full.randomUUID).toBe(own);
  });
});
