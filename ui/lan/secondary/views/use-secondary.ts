// The secondary client inside the page: its state as a hook, the poll (every 4 seconds, waiting
// longer while the server is silent, at once when the network comes back) and the inactivity
// rule (key and pointer presses, page hidden and shown).
import { useEffect, useState } from 'preact/hooks';
import { INACTIVITY_TICK_MS, type SecondaryClient, type SecondaryState } from '../client';

export function useSecondaryClient(
  client: SecondaryClient | undefined,
): SecondaryState | undefined {
  const [state, setState] = useState(() => client?.getState());
  useEffect(() => {
    if (!client) return;
    setState(client.getState());
    return client.subscribe(() => setState(client.getState()));
  }, [client]);

  const signedIn = state?.token !== undefined && state.token !== '' && state.account !== undefined;
  useEffect(() => {
    if (!client || !signedIn) return;
    let poll = 0;
    let ended = false;
    const schedule = () => {
      poll = window.setTimeout(() => {
        void Promise.resolve(client.poll()).finally(() => {
          if (!ended) schedule();
        });
      }, client.pollDelay());
    };
    schedule();
    const tick = window.setInterval(() => client.inactivityTick(), INACTIVITY_TICK_MS);
    const touch = () => client.touch();
    const wake = () => void client.wake();
    const visibility = () => {
      const hidden = document.visibilityState === 'hidden';
      client.visibility(hidden);
      if (!hidden) wake();
    };
    window.addEventListener('keydown', touch, true);
    window.addEventListener('pointerdown', touch, true);
    window.addEventListener('online', wake);
    document.addEventListener('visibilitychange', visibility);
    return () => {
      ended = true;
      window.clearTimeout(poll);
      window.clearInterval(tick);
      window.removeEventListener('keydown', touch, true);
      window.removeEventListener('pointerdown', touch, true);
      window.removeEventListener('online', wake);
      document.removeEventListener('visibilitychange', visibility);
    };
  }, [client, signedIn]);
  return state;
}
