// Who works in the shell and whether the unlock screen hides it.
import { useCallback, useReducer } from 'preact/hooks';
import { SESSION_KEY, removeKey, sessionStore, writeKey } from '../platform/storage';
import type { Account } from '../security/accounts';

export interface SessionState {
  /** The account on whose behalf the interface works; none before the owner exists. */
  account?: Account;
  locked: boolean;
  /** The text the unlock screen shows. */
  reason: string;
}

export type SessionAction = { type: 'enter'; account: Account } | { type: 'lock'; reason: string };

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  switch (action.type) {
    case 'enter':
      return { account: action.account, locked: false, reason: '' };
    case 'lock':
      // Locking an already locked interface changes nothing but the reason; without an account
      // there is nothing to lock (the assistant is shown).
      return state.account ? { ...state, locked: true, reason: action.reason } : state;
  }
}

/** The session with its session-storage key: set at every sign-in, removed by every lock. */
export function useSession(initial: SessionState) {
  const [session, dispatch] = useReducer(sessionReducer, initial);
  const enter = useCallback((account: Account) => {
    writeKey(sessionStore(), SESSION_KEY, account.id);
    dispatch({ type: 'enter', account });
  }, []);
  const lock = useCallback((reason: string) => {
    removeKey(sessionStore(), SESSION_KEY);
    dispatch({ type: 'lock', reason });
  }, []);
  return { session, enter, lock };
}

/**
 * Whether training mode stays on when `next` unlocks an interface locked while `previous` worked
 * in it: only for the same account. Another account would otherwise write its real records as
 * training ones, which never reach the books.
 */
export function trainingAfterUnlock(
  training: boolean,
  previous: { id: string } | undefined,
  next: { id: string },
): boolean {
  return training && previous?.id === next.id;
}
