import { describe, expect, it } from 'vitest';
import { trainingAfterUnlock } from './session-state';

describe('training mode across a lock', () => {
  const owner = { id: 'c-prop' };
  const guard = { id: 'c-gard' };
  it.each([
    ['the same account unlocks: training stays on', true, owner, owner, true],
    ['another account unlocks: training ends', true, owner, guard, false],
    ['the first sign-in: nothing to keep', true, undefined, owner, false],
    ['training was off: it stays off', false, owner, owner, false],
  ] as const)('%s', (_case, training, previous, next, kept) => {
    expect(trainingAfterUnlock(training, previous, next)).toBe(kept);
  });
});
