import { describe, expect, it, vi } from 'vitest';

// A one-component stand-in for preact's hooks: state and refs kept by call order, so that the
// hook can be rendered again and again in Node without a DOM.
const slots: unknown[] = [];
let cursor = 0;
vi.mock('preact/hooks', () => ({
  useState: <T>(initial: T) => {
    const i = cursor++;
    if (!(i in slots)) slots[i] = initial;
    return [slots[i], (value: T) => (slots[i] = value)];
  },
  useRef: <T>(initial: T) => {
    const i = cursor++;
    if (!(i in slots)) slots[i] = { current: initial };
    return slots[i];
  },
}));

const { SubmitGuard, useSubmitOnce } = await import('./use-submit-once');

/** A piece of work that ends when the test says so. */
function deferred<T>() {
  let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe('submit guard', () => {
  it('refuses work started while another runs, in the same task, without calling it', async () => {
    const guard = new SubmitGuard();
    const first = deferred<string>();
    const second = vi.fn(async () => 'second');
    const running = guard.run(() => first.promise);
    const refused = guard.run(second);
    expect(guard.held()).toBe(true);
    first.resolve('first');
    expect(await running).toBe('first');
    expect(await refused).toBeUndefined();
    expect(second).not.toHaveBeenCalled();
    expect(guard.held()).toBe(false);
  });

  it.each([
    ['succeeds', (d: ReturnType<typeof deferred<string>>) => d.resolve('ok')],
    ['fails', (d: ReturnType<typeof deferred<string>>) => d.reject(new Error('refus'))],
  ])('is released when the work %s, and takes the next one', async (_, settle) => {
    const reports: (string | undefined | null)[] = [];
    const guard = new SubmitGuard<'envoi'>((running) => reports.push(running && running.kind));
    const work = deferred<string>();
    const outcome = guard.run(() => work.promise, 'envoi').catch((e: Error) => e.message);
    settle(work);
    expect(['ok', 'refus']).toContain(await outcome);
    expect(guard.held()).toBe(false);
    expect(await guard.run(async () => 'suivant')).toBe('suivant');
    expect(reports).toEqual(['envoi', null, undefined, null]);
  });

  it('is released when the work throws before its first await', async () => {
    const guard = new SubmitGuard();
    await expect(
      guard.run(() => {
        throw new Error('tout de suite');
      }),
    ).rejects.toThrow('tout de suite');
    expect(guard.held()).toBe(false);
  });
});

describe('useSubmitOnce', () => {
  // One render of a component that holds the hook.
  const Host = () => {
    cursor = 0;
    return useSubmitOnce<'code' | 'connexion'>();
  };

  it('keeps one guard across renders and draws the running kind', async () => {
    slots.length = 0;
    const drawn = Host();
    expect(drawn).toMatchObject({ busy: false, busyWith: undefined });
    const work = deferred<void>();
    const running = drawn.run(() => work.promise, 'code');
    // A second click handled by the same, not yet redrawn, render is refused all the same.
    const second = vi.fn(async () => undefined);
    await drawn.run(second, 'connexion');
    expect(second).not.toHaveBeenCalled();
    const busy = Host();
    expect(busy).toMatchObject({ busy: true, busyWith: 'code' });
    expect(busy.run).toBe(drawn.run);
    expect(busy.held()).toBe(true);
    work.resolve();
    await running;
    expect(Host()).toMatchObject({ busy: false, busyWith: undefined });
  });
});
