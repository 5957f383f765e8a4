import '../../assets/documents.css';
import {
  CHOOSER_LABELS,
  recommendedOrientation,
  type DocumentKind,
  type Orientation,
} from '../preferences';

export interface OrientationChooserProps {
  value: Orientation;
  kind: DocumentKind;
  onChange: (orientation: Orientation) => void;
  compact?: boolean;
  testIdPrefix?: string;
}

/** Portrait / Paysage radio buttons for one document kind. */
export function OrientationChooser(props: OrientationChooserProps) {
  const prefix = props.testIdPrefix ?? 'orientation';
  return (
    <div
      role="radiogroup"
      aria-label="Orientation du document A4 (impression et PDF)"
      data-testid={`${prefix}-selecteur`}
      class={`kavori-orientation${props.compact ? ' compact' : ''}`}
    >
      <span class="kavori-orientation-label">Orientation :</span>
      {(['portrait', 'landscape'] as const).map((orientation) => (
        <button
          key={orientation}
          type="button"
          role="radio"
          aria-checked={props.value === orientation}
          data-testid={`${prefix}-${orientation}`}
          onClick={() => props.onChange(orientation)}
        >
          {CHOOSER_LABELS[orientation]}
        </button>
      ))}
      {!props.compact && (
        <span class="kavori-orientation-reco">
          (Recommandé : {CHOOSER_LABELS[recommendedOrientation(props.kind)]})
        </span>
      )}
    </div>
  );
}
