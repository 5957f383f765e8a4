import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKGROUND_LOCK_REASON, INACTIVITY_LOCK_REASON } from '../security/session';
import { startLockWatch, type LockWatchEnvironment } from './lock-watch';

const MIN = 60_000;

/** A window and a document made of plain event targets, on Vitest's fake clock. */
function environment() {
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), {
    visibilityState: 'visible' as DocumentVisibilityState,
  });
  const env: LockWatchEnvironment = {
    window: Object.assign(win, {
      setInterval: (f: () => void, ms: number) => setInterval(f, ms) as unknown as number,
      clearInterval: (id: number) => clearInterval(id),
    }) as unknown as LockWatchEnvironment['window'],
    document: doc as unknown as LockWatchEnvironment['document'],
    now: () => Date.now(),
  };
  const setVisibility = (state: DocumentVisibilityState) => {
    doc.visibilityState = state;
    doc.dispatchEvent(new Event('visibilitychange'));
  };
  return { env, win, setVisibility };
}

describe('lock watch', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('locks for inactivity within 15 seconds of the limit, and a key press restarts the count', () => {
    const { env, win } = environment();
    const reasons: string[] = [];
    const stop = startLockWatch(env, (r) => reasons.push(r));
    vi.advanceTimersByTime(14 * MIN);
    win.dispatchEvent(new Event('keydown'));
    vi.advanceTimersByTime(14 * MIN);
    win.dispatchEvent(new Event('mousemove'));
    expect(reasons).toEqual([]);
    vi.advanceTimersByTime(MIN + 15_000);
    expect(reasons[0]).toBe(INACTIVITY_LOCK_REASON);
    stop();
  });

  it('gives the background reason after 16 minutes hidden, although the checks kept running', () => {
    const { env, setVisibility } = environment();
    const reasons: string[] = [];
    const stop = startLockWatch(env, (r) => reasons.push(r));
    setVisibility('hidden');
    vi.advanceTimersByTime(16 * MIN);
    setVisibility('visible');
    expect(reasons.length).toBeGreaterThan(0);
    expect(new Set(reasons)).toEqual(new Set([BACKGROUND_LOCK_REASON]));
    stop();
  });

  it('stops listening once stopped', () => {
    const { env } = environment();
    const reasons: string[] = [];
    startLockWatch(env, (r) => reasons.push(r))();
    vi.advanceTimersByTime(30 * MIN);
    expect(reasons).toEqual([]);
  });
});
