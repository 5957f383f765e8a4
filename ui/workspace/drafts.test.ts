import { describe, expect, it } from 'vitest';
import { readDraft, writeDraft } from './drafts';

describe('drafts', () => {
  it('drafts survive storage failures', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => {
        throw new Error('x');
      },
    } as unknown as Storage;
    expect(readDraft(broken, 'k')).toEqual({});
    expect(() => writeDraft(broken, 'k', { a: 1 })).not.toThrow();
    const store = new Map<string, string>();
    const memory = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    } as unknown as Storage;
    writeDraft(memory, 'k', { a: 1 });
    expect(readDraft(memory, 'k')).toEqual({ a: 1 });
  });
});
