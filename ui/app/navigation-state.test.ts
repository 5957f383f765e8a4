import { describe, expect, it } from 'vitest';
import { screenAllowed, type ScreenKey } from './navigation';
import { rightsOf } from '../security/accounts';
import {
  initialNavigation,
  navigationReducer,
  type Access,
  type NavigationAction,
  type NavigationState,
} from './navigation-state';
import { backStep } from './use-back-request';

const owner: Access = { rights: rightsOf('proprietaire'), secondary: false };
const run = (actions: NavigationAction[], from: NavigationState = initialNavigation()) =>
  actions.reduce(navigationReducer, from);
const goTo = (screen: ScreenKey, access = owner, reset = false): NavigationAction => ({
  type: 'goTo',
  screen,
  reset,
  access,
});
const open = (moduleId: string): NavigationAction => ({ type: 'openModule', moduleId });

describe('screen rights', () => {
  const guarded: ScreenKey[] = ['parametres', 'equipe', 'journal', 'aide', 'module'];
  it.each([
    ['proprietaire', false, [true, true, true, true, true]],
    ['gestionnaire', false, [false, false, true, true, true]],
    ['operateur', false, [false, false, false, true, true]],
    ['lecteur', false, [false, false, false, true, true]],
    ['proprietaire', true, [false, false, false, true, true]],
  ])(
    '%s (secondary %s) reaches parametres, equipe, journal, aide, module: %j',
    (role, secondary, allowed) => {
      expect(guarded.map((s) => screenAllowed(s, rightsOf(role), secondary))).toEqual(allowed);
    },
  );

  it.each([
    ['lecteur', false, 'parametres'],
    ['gestionnaire', false, 'equipe'],
    ['operateur', false, 'journal'],
    ['proprietaire', true, 'journal'],
  ] as const)('%s (secondary %s) asking for %s changes nothing', (role, secondary, screen) => {
    const before = run([open('module2')]);
    const after = navigationReducer(before, goTo(screen, { rights: rightsOf(role), secondary }));
    expect(after).toBe(before);
  });
});

describe('navigation', () => {
  it('walks back module 2 → module 1 → dashboard; a third back does nothing', () => {
    let s = run([open('module1'), open('module2')]);
    expect(s).toMatchObject({ screen: 'module', moduleId: 'module2' });
    s = navigationReducer(s, { type: 'back' });
    expect(s).toMatchObject({ screen: 'module', moduleId: 'module1', arrival: { back: true } });
    s = navigationReducer(s, { type: 'back' });
    expect(s).toMatchObject({ screen: 'accueil', backStack: [] });
    expect(navigationReducer(s, { type: 'back' })).toBe(s);
  });

  it('keeps one entry for the same screen asked twice, and a reset empties the stack', () => {
    const s = run([goTo('aide'), goTo('aide')]);
    expect(s.backStack).toEqual([{ ecran: 'accueil' }]);
    expect(run([goTo('apropos', owner, true)], s).backStack).toEqual([]);
    expect(run([goTo('accueil')], s).backStack).toEqual([]);
  });

  it('counts each arrival once and closes the drawers on the way', () => {
    const s = run([{ type: 'toggleModules' }, goTo('journal')]);
    expect(s).toMatchObject({
      screen: 'journal',
      modulesOpen: false,
      arrival: { count: 1, screen: 'journal', back: false },
    });
    expect(run([{ type: 'toggleSidebar' }], s).arrival).toBe(s.arrival);
  });

  it.each<[string, NavigationAction[], NavigationAction, boolean]>([
    ['another screen', [goTo('journal')], goTo('equipe'), true],
    ['the same screen asked again', [goTo('journal')], goTo('journal'), false],
    ['another module', [open('module1')], open('module2'), true],
    ['the same module', [open('module1')], open('module1'), false],
    ['back to the screen before', [goTo('journal'), goTo('equipe')], { type: 'back' }, true],
    ['home from home', [], { type: 'home' }, false],
  ])('an arrival from %s says whether a screen was left', (_, before, nav, elsewhere) => {
    expect(run([nav], run(before)).arrival.elsewhere).toBe(elsewhere);
  });

  it('holds a navigation away from a dirty form until the user chooses', () => {
    const editing = run([
      open('module1'),
      { type: 'formDirty', dirty: true },
      { type: 'togglePlus' },
    ]);
    const held = navigationReducer(editing, open('module3'));
    expect(held).toMatchObject({ screen: 'module', moduleId: 'module1', plusOpen: false });
    expect(held.pending).toEqual(open('module3'));
    expect(navigationReducer(held, { type: 'keepEditing' })).toMatchObject({
      moduleId: 'module1',
      pending: undefined,
      formDirty: true,
    });
    expect(navigationReducer(held, { type: 'leaveWithoutSaving' })).toMatchObject({
      moduleId: 'module3',
      pending: undefined,
      formDirty: false,
    });
  });

  it('lets the back request close the held dialog first, then the drawers, then go back', () => {
    const held = run([open('module1'), { type: 'formDirty', dirty: true }, goTo('aide')]);
    const s1 = navigationReducer(held, { type: 'back' });
    expect(s1).toMatchObject({ screen: 'module', pending: undefined });
    const s2 = run(
      [{ type: 'formDirty', dirty: false }, { type: 'toggleModules' }, { type: 'back' }],
      s1,
    );
    expect(s2).toMatchObject({ screen: 'module', modulesOpen: false });
  });

  it('toggles one drawer at a time', () => {
    const s = run([{ type: 'toggleModules' }, { type: 'togglePlus' }]);
    expect(s).toMatchObject({ modulesOpen: false, plusOpen: true });
    expect(run([{ type: 'toggleModules' }], s)).toMatchObject({
      modulesOpen: true,
      plusOpen: false,
    });
  });
});

describe('back request order', () => {
  const none = {
    calendarOpen: false,
    unsavedDialogOpen: false,
    dialogOpen: false,
    drawersOpen: false,
  };
  it.each([
    [{ ...none, calendarOpen: true, unsavedDialogOpen: true, drawersOpen: true }, 'calendar'],
    [{ ...none, unsavedDialogOpen: true, dialogOpen: true }, 'unsavedDialog'],
    [{ ...none, dialogOpen: true, drawersOpen: true }, 'dialog'],
    [{ ...none, drawersOpen: true }, 'drawers'],
    [none, 'workspace'],
  ])('%j is taken by %s', (state, step) => {
    expect(backStep(state)).toBe(step);
  });
});
