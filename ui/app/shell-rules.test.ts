import { describe, expect, it } from 'vitest';
import {
  clampPreferences,
  persistFormPreferences,
  persistTheme,
  readFormPreferences,
  readTheme,
} from '../core/display-preferences';
import { pushLocation, previousLocation, type Location } from './navigation';
import { isPhoneClass } from '../platform/viewport';
import { memoryStore, type KeyValueStore } from '../platform/storage';

describe('back stack', () => {
  const m = (moduleId: string): Location => ({ ecran: 'module', moduleId });

  it('walks back module 2 → module 1 → accueil, then does nothing', () => {
    let stack = pushLocation([], { ecran: 'accueil' }, m('module1'));
    stack = pushLocation(stack, m('module1'), m('module2'));
    let back = previousLocation(stack, 'module')!;
    expect(back.target).toEqual(m('module1'));
    back = previousLocation(back.stack, 'module')!;
    expect(back.target).toEqual({ ecran: 'accueil' });
    expect(previousLocation(back.stack, 'accueil')).toBeUndefined();
  });

  it('goes home from a screen reached with an empty stack', () => {
    expect(previousLocation([], 'apropos')).toEqual({ target: { ecran: 'accueil' }, stack: [] });
  });

  it('ignores a move to the same place, counting an absent module as empty', () => {
    const stack = pushLocation([], { ecran: 'aide' }, { ecran: 'aide', sousRubrique: '' });
    expect(stack).toEqual([]);
    expect(pushLocation([], m('module1'), m('module2'))).toEqual([m('module1')]);
  });

  it('keeps only the last 40 entries', () => {
    let stack: Location[] = [];
    let here: Location = { ecran: 'accueil' };
    for (let i = 0; i < 45; i += 1) {
      const target: Location = i % 2 === 0 ? { ecran: 'aide' } : { ecran: 'apropos' };
      stack = pushLocation(stack, here, target);
      here = target;
    }
    expect(stack).toHaveLength(40);
    // 45 places left: accueil first, then aide and apropos in turn; the first five fell off.
    expect(stack[0]).toEqual({ ecran: 'aide' });
    expect(stack.at(-1)).toEqual({ ecran: 'apropos' });
  });
});

describe('theme', () => {
  it('prefers the account, then the device, then light', () => {
    const store = memoryStore({ 'kavori-theme': 'sombre', 'kavori-theme-A': 'clair' });
    expect(readTheme(store, 'A')).toBe('clair');
    expect(readTheme(store, 'B')).toBe('sombre');
    expect(readTheme(memoryStore())).toBe('clair');
    expect(readTheme(memoryStore({ 'kavori-theme': 'bleu' }))).toBe('clair');
  });

  it('falls back to light when storage throws, and never throws itself', () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error('refus');
      },
      setItem: () => {
        throw new Error('refus');
      },
      removeItem: () => undefined,
    };
    expect(readTheme(broken, 'A')).toBe('clair');
    expect(() => persistTheme(broken, 'sombre', 'A')).not.toThrow();
  });

  it('writes the device and the account entries', () => {
    const store = memoryStore();
    persistTheme(store, 'sombre', 'A');
    expect(Object.fromEntries(store.data)).toEqual({
      'kavori-theme': 'sombre',
      'kavori-theme-A': 'sombre',
    });
  });
});

describe('form display preferences', () => {
  const stored = (h: unknown, g: unknown, extra: object = {}) =>
    JSON.stringify({ hauteurChampPx: h, espacementLibellePx: g, ...extra });

  it.each([
    // phone, stored, expected
    [false, null, [44, 8]],
    [true, null, [40, 2]],
    [false, stored(70, 1), [56, 2]],
    [false, stored(0, 'abc'), [44, 8]],
    [true, stored(50, 12), [50, 12]],
    [true, stored(44, 8, { personnaliseParUtilisateur: true }), [44, 8]],
    [false, '{pas du json', [44, 8]],
  ])('phone %s, stored %s → %j', (phone, text, [h, g]) => {
    const key = phone ? 'kavori-form-affichage-android' : 'kavori-form-affichage';
    const store = memoryStore(text === null ? {} : { [key]: text });
    expect(readFormPreferences(store, phone)).toEqual({
      hauteurChampPx: h,
      espacementLibellePx: g,
    });
  });

  it('rewrites an old 44/8 on a phone as 40/2 for the device and the account', () => {
    const store = memoryStore({ 'kavori-form-affichage-android-A': stored(44, 8) });
    expect(readFormPreferences(store, true, 'A')).toEqual({
      hauteurChampPx: 40,
      espacementLibellePx: 2,
    });
    for (const key of ['kavori-form-affichage-android', 'kavori-form-affichage-android-A']) {
      expect(JSON.parse(store.data.get(key)!)).toEqual({
        hauteurChampPx: 40,
        espacementLibellePx: 2,
        personnaliseParUtilisateur: false,
        versionSchema: 2,
      });
    }
  });

  it('persists clamped values and keeps the customisation flag', () => {
    const store = memoryStore({
      'kavori-form-affichage': stored(44, 8, { personnaliseParUtilisateur: true }),
    });
    expect(
      persistFormPreferences(store, false, { hauteurChampPx: 99, espacementLibellePx: 0 }, 'A'),
    ).toEqual({
      hauteurChampPx: 56,
      espacementLibellePx: 2,
    });
    expect(JSON.parse(store.data.get('kavori-form-affichage-A')!)).toMatchObject({
      hauteurChampPx: 56,
      personnaliseParUtilisateur: true,
      versionSchema: 2,
    });
    expect(clampPreferences({ hauteurChampPx: 47.6, espacementLibellePx: 3 })).toEqual({
      hauteurChampPx: 48,
      espacementLibellePx: 3,
    });
  });
});

describe('phone class', () => {
  it.each([
    [639, 900, false, true],
    [640, 900, false, false],
    [900, 480, true, true],
    [900, 480, false, false],
    [921, 480, true, false],
    [800, 501, true, false],
  ])('%i × %i (coarse %s) → %s', (w, h, coarse, phone) => {
    expect(isPhoneClass(w, h, coarse)).toBe(phone);
  });
});
