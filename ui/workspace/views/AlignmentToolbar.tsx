import type { FieldDefinition } from '../../core/catalogue';
import {
  adjustmentCount,
  CSS_PADDING,
  HEADER_ROW_ID,
  resolveAlignment,
  type AlignmentEntry,
  type ModuleLayout,
} from '../../documents/preferences';
import type { AlignmentScope, AlignmentTarget } from '../alignment-mode';

/** Inline style and data attributes of one list cell from the table layout. */
export function alignedCell(layout: ModuleLayout, recordId: string, field: FieldDefinition) {
  const t = resolveAlignment(layout, recordId, field.cle, field.type);
  return {
    style: { textAlign: t.h, verticalAlign: t.v, padding: CSS_PADDING[t.pad] },
    data: {
      'data-cell-key': `${recordId}::${field.cle}`,
      'data-align-h': t.h,
      'data-align-v': t.v,
      'data-align-pad': t.pad,
    },
  };
}

export const alignmentButtonLabel = (layout: ModuleLayout) => {
  const n = adjustmentCount(layout);
  return n > 0 ? `Alignement (${n})` : 'Alignement';
};

const H = [
  ['left', 'Gauche'],
  ['center', 'Centré'],
  ['right', 'Droite'],
] as const;
const V = [
  ['top', 'Haut'],
  ['middle', 'Milieu'],
  ['bottom', 'Bas'],
] as const;
const PAD = [
  ['compact', 'Compact'],
  ['normal', 'Normal'],
  ['confort', 'Confort'],
] as const;

export interface AlignmentToolbarProps {
  layout: ModuleLayout;
  target: AlignmentTarget | null;
  targetField: FieldDefinition | undefined;
  scope: AlignmentScope;
  onScope: (scope: AlignmentScope) => void;
  /** A choice to merge into the selected cell or column, or into the density. */
  onChoose: (entry: AlignmentEntry) => void;
  onReset: () => void;
}

/** "Alignement et espacement des cellules du tableau": target, scope and the three groups. */
export function AlignmentToolbar(props: AlignmentToolbarProps) {
  const { layout, target, targetField } = props;
  const current = target
    ? resolveAlignment(layout, target.recordId, target.fieldKey, targetField?.type)
    : { h: 'left', v: 'middle', pad: layout.densiteGlobale };
  const label = targetField?.libelle ?? target?.fieldKey ?? '';
  const targetText = !target
    ? 'Cliquez sur une cellule du tableau'
    : target.recordId === HEADER_ROW_ID
      ? `En-tête · ${label}`
      : `Ligne ${target.row ?? ''} · ${label}`;
  const group = (
    name: string,
    key: 'h' | 'v' | 'pad',
    options: readonly (readonly [string, string])[],
    enabled: boolean,
  ) => (
    <div class="kavori-alignement-groupe" role="group" aria-label={name}>
      <span>{name}</span>
      {options.map(([value, text]) => (
        <button
          key={value}
          type="button"
          data-testid={`align-${key}-${value}`}
          aria-pressed={current[key] === value}
          disabled={!enabled}
          onClick={() => props.onChoose({ [key]: value } as AlignmentEntry)}
        >
          {text}
        </button>
      ))}
    </div>
  );
  return (
    <div
      class="kavori-alignement kavori-non-imprimable"
      role="toolbar"
      aria-label="Alignement et espacement des cellules du tableau"
      data-testid="barre-alignement-cellules"
    >
      <strong class="kavori-alignement-cible">{targetText}</strong>
      <div class="kavori-alignement-groupe" role="group" aria-label="Portée">
        <span>Portée</span>
        <button
          type="button"
          data-testid="align-portee-cellule"
          aria-pressed={props.scope === 'cellule'}
          onClick={() => props.onScope('cellule')}
        >
          Cellule
        </button>
        <button
          type="button"
          data-testid="align-portee-colonne"
          aria-pressed={props.scope === 'colonne'}
          onClick={() => props.onScope('colonne')}
        >
          Colonne
        </button>
      </div>
      {group('Horizontal', 'h', H, target !== null)}
      {group('Vertical', 'v', V, target !== null)}
      {group('Marges', 'pad', PAD, true)}
      <button type="button" data-testid="align-reset" onClick={props.onReset}>
        Réinitialiser
      </button>
    </div>
  );
}
