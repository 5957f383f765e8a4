// The automatic lock while a session is open: input and visibility events feed the watch, a
// periodic check asks it whether to lock.
import { useEffect, useRef } from 'preact/hooks';
import { LOCK_CHECK_MS, LockWatch } from '../security/session';

/** What the watch listens to; the page's window and document, or stand-ins in tests. */
export interface LockWatchEnvironment {
  window: Pick<
    Window,
    'addEventListener' | 'removeEventListener' | 'setInterval' | 'clearInterval'
  >;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
  now(): number;
}

/** Starts watching; returns the function that stops it. */
export function startLockWatch(
  env: LockWatchEnvironment,
  onLock: (reason: string) => void,
): () => void {
  const watch = new LockWatch(env.now());
  const onInput = () => watch.input(env.now());
  const onVisibility = () => {
    if (env.document.visibilityState === 'hidden') watch.hidden(env.now());
    else {
      const reason = watch.visible(env.now());
      if (reason) onLock(reason);
    }
  };
  const timer = env.window.setInterval(() => {
    const reason = watch.check(env.now());
    if (reason) onLock(reason);
  }, LOCK_CHECK_MS);
  // Only deliberate input counts: pointer movement, wheel and focus changes do not.
  env.window.addEventListener('pointerdown', onInput, true);
  env.window.addEventListener('keydown', onInput, true);
  env.document.addEventListener('visibilitychange', onVisibility);
  return () => {
    env.window.clearInterval(timer);
    env.window.removeEventListener('pointerdown', onInput, true);
    env.window.removeEventListener('keydown', onInput, true);
    env.document.removeEventListener('visibilitychange', onVisibility);
  };
}

/** Watches while `active` (signed in and unlocked); a new watch starts at every unlock. */
export function useLockWatch(active: string | undefined, onLock: (reason: string) => void): void {
  const latest = useRef(onLock);
  latest.current = onLock;
  useEffect(() => {
    if (!active) return;
    return startLockWatch({ window, document, now: () => Date.now() }, (reason) =>
      latest.current(reason),
    );
  }, [active]);
}
