// The list's tools (CSV import and export, document buttons, cell alignment; folded away on a
// phone), the import's progress and the indicator cards.
import type { ComponentChildren } from 'preact';
import type { ModuleDefinition } from '../../core/catalogue';
import { moneyDisplay } from '../../core/field-rules/numbers';
import type { IndicatorValue } from '../list-summary';
import type { ImportProgress } from '../state';
import { alignmentButtonLabel } from './AlignmentToolbar';
import type { TableAlignment } from './use-table-alignment';

export interface ListToolbarProps {
  module: ModuleDefinition;
  phone: boolean;
  toolsOpen: boolean;
  canWrite: boolean;
  canExport: boolean;
  importProgress: ImportProgress | null;
  /** The CSV import's button and file chooser. */
  importControls: (importing: boolean) => ComponentChildren;
  /** The documents' list buttons, the given control placed after the orientation. */
  documentButtons: (afterOrientation: ComponentChildren) => ComponentChildren;
  alignment: TableAlignment;
  onToggleTools: () => void;
  onExport: () => void;
  onToggleAlignment: () => void;
}

export function ListToolbar(props: ListToolbarProps) {
  const { module, phone, alignment, importProgress } = props;
  const importing = importProgress !== null;
  return (
    <>
      {phone && (
        <button
          type="button"
          class="kavori-bouton-secondaire kavori-outils-bascule"
          aria-expanded={props.toolsOpen}
          onClick={props.onToggleTools}
        >
          {props.toolsOpen ? 'Outils ▴' : 'Outils ▾'}
        </button>
      )}
      {(!phone || props.toolsOpen) && (
        <div class="kavori-outils">
          {props.canWrite && props.importControls(importing)}
          <button
            type="button"
            class="kavori-bouton-secondaire"
            disabled={!props.canExport || importing}
            onClick={props.onExport}
          >
            CSV
          </button>
          {props.documentButtons(
            <button
              type="button"
              class="kavori-bouton-secondaire"
              data-testid={`alignement-cellules-${module.id}`}
              title="Ajuster l'alignement horizontal, vertical et les marges de chaque cellule du tableau"
              aria-pressed={alignment.on}
              onClick={props.onToggleAlignment}
            >
              {alignmentButtonLabel(alignment.layout)}
            </button>,
          )}
        </div>
      )}
      {importProgress && (
        <div class="kavori-import-progres">
          <progress
            aria-label="Import CSV en cours"
            max={importProgress.total}
            value={importProgress.done}
          />
          <span>
            Import CSV : {importProgress.done} / {importProgress.total} lignes
          </span>
        </div>
      )}
    </>
  );
}

export function IndicatorCards(props: { indicators: readonly IndicatorValue[]; devise: string }) {
  return (
    <div class="kavori-indicateurs">
      {props.indicators.map((indicator) => (
        <div key={indicator.libelle} class="kavori-carte" data-testid="indicateur">
          <span class="kavori-carte-libelle">{indicator.libelle}</span>
          <strong class="kavori-carte-valeur">
            {indicator.estMontant
              ? moneyDisplay(indicator.value, props.devise)
              : String(indicator.value)}
          </strong>
        </div>
      ))}
    </div>
  );
}
