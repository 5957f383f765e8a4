// Where the main shell is: screen, current module, back stack, drawers, the navigation held back
// by the unsaved-changes dialog. A reducer: every action returns the new state, so the rules are
// tested without a page.
import { MODULES, moduleOrFirst } from '../core/catalogue';
import {
  currentLocation,
  previousLocation,
  pushLocation,
  screenAllowed,
  type Location,
  type ScreenKey,
  type ScreenRights,
} from './navigation';

export type WorkspaceView = 'liste' | 'formulaire' | 'fiche';

/** Who navigates: the rights check needs the account's rights and the kind of device. */
export interface Access {
  rights: ScreenRights;
  secondary: boolean;
}

/** A navigation asked for by a menu, a button or a link. */
export type Navigation =
  | { type: 'openModule'; moduleId: string }
  | { type: 'goTo'; screen: ScreenKey; reset?: boolean; access: Access };

/** How the current screen was reached, so that its arrival work runs once per arrival. */
export interface Arrival {
  count: number;
  screen: ScreenKey;
  /** True when reached by the back request (a list read before is kept). */
  back: boolean;
  /** True when another screen (or another module) was left: its messages are over. */
  elsewhere: boolean;
}

export interface NavigationState {
  screen: ScreenKey;
  moduleId: string;
  backStack: Location[];
  formDirty: boolean;
  workspaceView: WorkspaceView;
  /** The navigation held back by the unsaved-changes dialog. */
  pending?: Navigation;
  modulesOpen: boolean;
  plusOpen: boolean;
  sidebarCollapsed: boolean;
  arrival: Arrival;
}

export type NavigationAction =
  | Navigation
  | { type: 'keepEditing' }
  | { type: 'leaveWithoutSaving' }
  /** The last step of the back request, once the pop-ups and the workspace had their turn. */
  | { type: 'back' }
  | { type: 'toggleModules' }
  | { type: 'togglePlus' }
  | { type: 'closeDrawers' }
  | { type: 'toggleSidebar' }
  | { type: 'formDirty'; dirty: boolean }
  | { type: 'workspaceView'; view: WorkspaceView }
  /** A module chosen without leaving the screen (training asked from a form). */
  | { type: 'selectModule'; moduleId: string }
  /** After a sign-in: the dashboard with an empty stack. */
  | { type: 'home' };

export function initialNavigation(): NavigationState {
  return {
    screen: 'accueil',
    moduleId: MODULES[0]!.id,
    backStack: [],
    formDirty: false,
    workspaceView: 'liste',
    modulesOpen: false,
    plusOpen: false,
    sidebarCollapsed: false,
    arrival: { count: 0, screen: 'accueil', back: false, elsewhere: false },
  };
}

const closed = { modulesOpen: false, plusOpen: false };

function arrive(
  state: NavigationState,
  screen: ScreenKey,
  back = false,
  moduleId = state.moduleId,
): NavigationState {
  const elsewhere = screen !== state.screen || (screen === 'module' && moduleId !== state.moduleId);
  return {
    ...state,
    ...closed,
    screen,
    moduleId,
    formDirty: false,
    workspaceView: 'liste',
    arrival: { count: state.arrival.count + 1, screen, back, elsewhere },
  };
}

/** Carries a navigation out, or holds it behind the unsaved-changes dialog. */
function navigate(state: NavigationState, nav: Navigation): NavigationState {
  if (nav.type === 'goTo' && !screenAllowed(nav.screen, nav.access.rights, nav.access.secondary)) {
    return state;
  }
  if (state.screen === 'module' && state.formDirty) return { ...state, ...closed, pending: nav };
  const here = currentLocation(state.screen, state.moduleId);
  if (nav.type === 'openModule') {
    const moduleId = moduleOrFirst(nav.moduleId).id;
    const backStack = pushLocation(state.backStack, here, { ecran: 'module', moduleId });
    return { ...arrive(state, 'module', false, moduleId), backStack };
  }
  const backStack =
    nav.reset || nav.screen === 'accueil'
      ? []
      : pushLocation(state.backStack, here, { ecran: nav.screen });
  return { ...arrive(state, nav.screen), backStack };
}

export function navigationReducer(
  state: NavigationState,
  action: NavigationAction,
): NavigationState {
  switch (action.type) {
    case 'openModule':
    case 'goTo':
      return navigate(state, action);
    case 'keepEditing':
      return { ...state, pending: undefined };
    case 'leaveWithoutSaving': {
      const pending = state.pending;
      if (!pending) return state;
      return navigate({ ...state, pending: undefined, formDirty: false }, pending);
    }
    case 'back': {
      if (state.pending) return { ...state, pending: undefined };
      if (state.modulesOpen || state.plusOpen) return { ...state, ...closed };
      const back = previousLocation(state.backStack, state.screen);
      if (!back) return state;
      const { target } = back;
      const moduleId =
        target.ecran === 'module' && target.moduleId ? target.moduleId : state.moduleId;
      return { ...arrive(state, target.ecran, true, moduleId), backStack: back.stack };
    }
    case 'toggleModules':
      return { ...state, modulesOpen: !state.modulesOpen, plusOpen: false };
    case 'togglePlus':
      return { ...state, plusOpen: !state.plusOpen, modulesOpen: false };
    case 'closeDrawers':
      return state.modulesOpen || state.plusOpen ? { ...state, ...closed } : state;
    case 'toggleSidebar':
      return { ...state, sidebarCollapsed: !state.sidebarCollapsed };
    case 'formDirty':
      return state.formDirty === action.dirty ? state : { ...state, formDirty: action.dirty };
    case 'workspaceView':
      return state.workspaceView === action.view ? state : { ...state, workspaceView: action.view };
    case 'selectModule':
      return { ...state, moduleId: moduleOrFirst(action.moduleId).id };
    case 'home':
      return { ...arrive(state, 'accueil'), backStack: [], pending: undefined };
  }
}
