// Theme and form display preferences: read for the account when it changes, applied to the root
// element and remembered for the device and the account.
import { useEffect, useState } from 'preact/hooks';
import {
  formDefaults,
  persistFormPreferences,
  persistTheme,
  readFormPreferences,
  readTheme,
  type FormPreferences,
  type Theme,
} from '../core/display-preferences';
import { localStore } from '../platform/storage';

export function useDisplay(accountId: string | undefined, phone: boolean) {
  const [theme, setTheme] = useState<Theme>(() => readTheme(localStore()));
  const [preferences, setPreferences] = useState<FormPreferences>(() =>
    readFormPreferences(localStore(), phone),
  );

  useEffect(() => {
    if (accountId) setTheme(readTheme(localStore(), accountId));
  }, [accountId]);
  useEffect(() => {
    setPreferences(readFormPreferences(localStore(), phone, accountId));
  }, [accountId, phone]);
  useEffect(() => {
    document.documentElement.dataset['theme'] = theme;
    persistTheme(localStore(), theme, accountId);
  }, [theme, accountId]);
  useEffect(() => {
    const applied = persistFormPreferences(localStore(), phone, preferences, accountId);
    const root = document.documentElement.style;
    root.setProperty('--kavori-field-height', `${applied.hauteurChampPx}px`);
    root.setProperty('--kavori-label-gap', `${applied.espacementLibellePx}px`);
  }, [preferences, phone, accountId]);

  return {
    theme,
    toggleTheme: () => setTheme((t) => (t === 'clair' ? 'sombre' : 'clair')),
    preferences,
    setPreferences,
    resetPreferences: () => setPreferences(formDefaults(phone)),
  };
}
