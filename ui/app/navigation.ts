// Screens, the back stack and who may go where.

export type ScreenKey =
  'accueil' | 'module' | 'parametres' | 'equipe' | 'journal' | 'formation' | 'aide' | 'apropos';

export interface ScreenDescriptor {
  titreDefaut: string;
  afficherBarreContextuelle: boolean;
  afficherBarreInferieure: boolean;
  afficherBoutonAccueil: boolean;
  protectionSaisie: boolean;
}

const secondaryScreen = (titreDefaut: string): ScreenDescriptor => ({
  titreDefaut,
  afficherBarreContextuelle: true,
  afficherBarreInferieure: false,
  afficherBoutonAccueil: true,
  protectionSaisie: false,
});

export const SCREENS: Record<ScreenKey, ScreenDescriptor> = {
  accueil: {
    titreDefaut: 'Tableau de bord',
    afficherBarreContextuelle: false,
    afficherBarreInferieure: true,
    afficherBoutonAccueil: false,
    protectionSaisie: false,
  },
  module: {
    titreDefaut: 'Module métier',
    afficherBarreContextuelle: false,
    afficherBarreInferieure: true,
    afficherBoutonAccueil: true,
    protectionSaisie: true,
  },
  parametres: secondaryScreen('Paramètres'),
  equipe: secondaryScreen('Équipe & Wi-Fi local'),
  journal: secondaryScreen("Journal d'audit SHA-256"),
  formation: secondaryScreen('Formation hors ligne'),
  aide: secondaryScreen('Aide interactive'),
  apropos: secondaryScreen('À propos'),
};

export interface Location {
  ecran: ScreenKey;
  moduleId?: string;
  sousRubrique?: string;
}

export const BACK_STACK_LIMIT = 40;

export function sameLocation(a: Location, b: Location): boolean {
  return (
    a.ecran === b.ecran &&
    (a.moduleId ?? '') === (b.moduleId ?? '') &&
    (a.sousRubrique ?? '') === (b.sousRubrique ?? '')
  );
}

/** The stack after leaving `current` for `target`: unchanged when they are the same place. */
export function pushLocation(
  stack: readonly Location[],
  current: Location,
  target: Location,
): Location[] {
  if (sameLocation(current, target)) return [...stack];
  const next = [...stack, current];
  return next.length > BACK_STACK_LIMIT ? next.slice(next.length - BACK_STACK_LIMIT) : next;
}

/** Where a back request leads, or undefined when there is nowhere to go. */
export function previousLocation(
  stack: readonly Location[],
  screen: ScreenKey,
): { target: Location; stack: Location[] } | undefined {
  if (stack.length > 0) return { target: stack[stack.length - 1]!, stack: stack.slice(0, -1) };
  if (screen !== 'accueil') return { target: { ecran: 'accueil' }, stack: [] };
  return undefined;
}

/** The rights that open screens (a role's rights carry them). */
export interface ScreenRights {
  peutGererEquipe: boolean;
  peutVoirAudit: boolean;
  peutGererParametres: boolean;
}

/**
 * The one rights check of navigation: menus offer, routes accept and the main area draws a
 * screen only when this says yes. Screens that need a right are never offered on a secondary
 * device.
 */
export function screenAllowed(
  screen: ScreenKey,
  rights: ScreenRights,
  secondary: boolean,
): boolean {
  switch (screen) {
    case 'equipe':
      return !secondary && rights.peutGererEquipe;
    case 'journal':
      return !secondary && rights.peutVoirAudit;
    case 'parametres':
      return !secondary && rights.peutGererParametres;
    default:
      return true;
  }
}

export const currentLocation = (screen: ScreenKey, moduleId: string): Location =>
  screen === 'module' ? { ecran: 'module', moduleId } : { ecran: screen };
