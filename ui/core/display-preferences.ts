// Theme and form display preferences, per device and per account, in local storage.
import { readKey, writeKey, type KeyValueStore } from '../platform/storage';

export type Theme = 'clair' | 'sombre';

export const THEME_KEY = 'kavori-theme';

export function readTheme(store: KeyValueStore | undefined, accountId?: string): Theme {
  if (accountId) {
    const own = readKey(store, `${THEME_KEY}-${accountId}`);
    if (own === 'sombre' || own === 'clair') return own;
  }
  return readKey(store, THEME_KEY) === 'sombre' ? 'sombre' : 'clair';
}

export function persistTheme(
  store: KeyValueStore | undefined,
  theme: Theme,
  accountId?: string,
): void {
  writeKey(store, THEME_KEY, theme);
  if (accountId) writeKey(store, `${THEME_KEY}-${accountId}`, theme);
}

export interface FormPreferences {
  hauteurChampPx: number;
  espacementLibellePx: number;
}

const DESKTOP_DEFAULTS: FormPreferences = { hauteurChampPx: 44, espacementLibellePx: 8 };
const PHONE_DEFAULTS: FormPreferences = { hauteurChampPx: 40, espacementLibellePx: 2 };

export const formDefaults = (phone: boolean): FormPreferences => ({
  ...(phone ? PHONE_DEFAULTS : DESKTOP_DEFAULTS),
});

export const formPreferencesKey = (phone: boolean) =>
  phone ? 'kavori-form-affichage-android' : 'kavori-form-affichage';

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function clampPreferences(p: FormPreferences): FormPreferences {
  return {
    hauteurChampPx: Math.round(clamp(p.hauteurChampPx, 40, 56)),
    espacementLibellePx: Math.round(clamp(p.espacementLibellePx, 2, 16)),
  };
}

function record(p: FormPreferences, personnalise: boolean): string {
  return JSON.stringify({ ...p, personnaliseParUtilisateur: personnalise, versionSchema: 2 });
}

/** Reads the preferences of the display class; an old desktop-sized default on a phone is rewritten. */
export function readFormPreferences(
  store: KeyValueStore | undefined,
  phone: boolean,
  accountId?: string,
): FormPreferences {
  const defaults = formDefaults(phone);
  const base = formPreferencesKey(phone);
  try {
    const own = accountId ? readKey(store, `${base}-${accountId}`) : null;
    const text = own ?? readKey(store, base);
    if (text === null) return defaults;
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return defaults;
    const value = parsed as Record<string, unknown>;
    const number = (v: unknown, fallback: number) => {
      const n = Number(v);
      return typeof v === 'number' || typeof v === 'string'
        ? Number.isFinite(n) && n !== 0
          ? n
          : fallback
        : fallback;
    };
    const prefs = clampPreferences({
      hauteurChampPx: number(value['hauteurChampPx'], defaults.hauteurChampPx),
      espacementLibellePx: number(value['espacementLibellePx'], defaults.espacementLibellePx),
    });
    if (
      phone &&
      value['personnaliseParUtilisateur'] !== true &&
      prefs.hauteurChampPx === DESKTOP_DEFAULTS.hauteurChampPx &&
      prefs.espacementLibellePx === DESKTOP_DEFAULTS.espacementLibellePx
    ) {
      writeKey(store, base, record(PHONE_DEFAULTS, false));
      if (accountId) writeKey(store, `${base}-${accountId}`, record(PHONE_DEFAULTS, false));
      return { ...PHONE_DEFAULTS };
    }
    return prefs;
  } catch {
    return defaults;
  }
}

/** Writes the preferences for the class (and the account), keeping the stored customisation flag. */
export function persistFormPreferences(
  store: KeyValueStore | undefined,
  phone: boolean,
  prefs: FormPreferences,
  accountId?: string,
): FormPreferences {
  const base = formPreferencesKey(phone);
  const clamped = clampPreferences(prefs);
  let personnalise = false;
  try {
    const text =
      (accountId ? readKey(store, `${base}-${accountId}`) : null) ?? readKey(store, base);
    if (text !== null)
      personnalise =
        (JSON.parse(text) as Record<string, unknown>)['personnaliseParUtilisateur'] === true;
  } catch {
    personnalise = false;
  }
  writeKey(store, base, record(clamped, personnalise));
  if (accountId) writeKey(store, `${base}-${accountId}`, record(clamped, personnalise));
  return clamped;
}
