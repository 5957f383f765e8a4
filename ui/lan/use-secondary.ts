// The secondary client inside the page: its state as a hook, the 4-second poll and the
// inactivity rule (key and pointer presses, page hidden and shown).
import { useEffect, useState } from 'preact/hooks';
import {
  INACTIVITY_TICK_MS,
  POLL_INTERVAL_MS,
  type SecondaryClient,
  type SecondaryState,
} from './secondary-client';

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
    const poll = window.setInterval(() => void client.poll(), POLL_INTERVAL_MS);
    const tick = window.setInterval(() => client.inactivityTick(), INACTIVITY_TICK_MS);
    const touch = () => client.touch();
    const visibility = () => client.visibility(document.visibilityState === 'hidden');
    window.addEventListener('keydown', touch, true);
    window.addEventListener('pointerdown', touch, true);
    document.addEventListener('visibilitychange', visibility);
    return () => {
      window.clearInterval(poll);
      window.clearInterval(tick);
      window.removeEventListener('keydown', touch, true);
      window.removeEventListener('pointerdown', touch, true);
      document.removeEventListener('visibilitychange', visibility);
    };
  }, [client, signedIn]);
  return state;
}
