import { useReducer } from 'preact/hooks';
import { alignmentModeReducer, applyChoice, initialAlignmentMode } from '../alignment-mode';
import type { AlignmentScope, AlignmentTarget } from '../alignment-mode';
import {
  layoutOf,
  resetLayout,
  saveLayout,
  type AlignmentEntry,
} from '../../documents/preferences';

/**
 * The alignment mode of one module's list, with its table layout read when the module opens and
 * every change saved at once on the device.
 */
export function useTableAlignment(moduleId: string) {
  const [state, dispatch] = useReducer(alignmentModeReducer, undefined, () =>
    initialAlignmentMode(layoutOf(moduleId)),
  );
  return {
    ...state,
    toggle: (first: AlignmentTarget | null) => dispatch({ type: 'basculer', first }),
    select: (target: AlignmentTarget, double: boolean) =>
      dispatch({ type: 'choisir-cellule', target, double }),
    setScope: (scope: AlignmentScope) => dispatch({ type: 'portee', scope }),
    choose: (entry: AlignmentEntry) =>
      dispatch({ type: 'mise-en-page', layout: saveLayout(moduleId, applyChoice(state, entry)) }),
    reset: () => dispatch({ type: 'mise-en-page', layout: resetLayout(moduleId) }),
  };
}

export type TableAlignment = ReturnType<typeof useTableAlignment>;
