/**
 * The alignment mode of a module's list: whether it is on, the selected heading or body cell, the
 * scope of the next choice and the module's table layout. A choice gives a new layout
 * (`applyChoice`), which the caller saves at once and hands back to the reducer.
 */
import {
  HEADER_ROW_ID,
  withCell,
  withColumn,
  withDensity,
  type AlignmentEntry,
  type ModuleLayout,
} from '../documents/preferences';

/** The cell chosen in alignment mode: a heading (record id `__header__`) or a body cell. */
export interface AlignmentTarget {
  recordId: string;
  fieldKey: string;
  /** 1-based row in the displayed list; absent for a heading. */
  row?: number;
}

export type AlignmentScope = 'cellule' | 'colonne';

export interface AlignmentModeState {
  on: boolean;
  target: AlignmentTarget | null;
  scope: AlignmentScope;
  layout: ModuleLayout;
}

export type AlignmentModeAction =
  /** The toolbar button; `first` is the first displayed record's first-column cell, if any. */
  | { type: 'basculer'; first: AlignmentTarget | null }
  /** A click (only in alignment mode) or a double click (always) on a heading or a body cell. */
  | { type: 'choisir-cellule'; target: AlignmentTarget; double: boolean }
  | { type: 'portee'; scope: AlignmentScope }
  | { type: 'mise-en-page'; layout: ModuleLayout };

export const initialAlignmentMode = (layout: ModuleLayout): AlignmentModeState => ({
  on: false,
  target: null,
  scope: 'cellule',
  layout,
});

const scopeOf = (target: AlignmentTarget): AlignmentScope =>
  target.recordId === HEADER_ROW_ID ? 'colonne' : 'cellule';

/** The layout after one toolbar choice, or the same layout when the choice does not apply. */
export function applyChoice(state: AlignmentModeState, entry: AlignmentEntry): ModuleLayout {
  const { target, layout } = state;
  if (!target) return entry.pad ? withDensity(layout, entry.pad) : layout;
  return state.scope === 'colonne'
    ? withColumn(layout, target.fieldKey, entry)
    : withCell(layout, target.recordId, target.fieldKey, entry);
}

export function alignmentModeReducer(
  state: AlignmentModeState,
  action: AlignmentModeAction,
): AlignmentModeState {
  switch (action.type) {
    case 'basculer': {
      if (state.on) return { ...state, on: false };
      if (state.target === null && action.first)
        return { ...state, on: true, target: action.first, scope: 'cellule' };
      return { ...state, on: true };
    }
    case 'choisir-cellule':
      if (!state.on && !action.double) return state;
      return { ...state, on: true, target: action.target, scope: scopeOf(action.target) };
    case 'portee':
      return { ...state, scope: action.scope };
    case 'mise-en-page':
      return { ...state, layout: action.layout };
  }
}
