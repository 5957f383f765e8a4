// What can be done with the selected records: export them as one PDF, delete them.
export interface SelectionBarProps {
  count: number;
  canDelete: boolean;
  /** True while a document is being made: one export at a time. */
  documentsBusy: boolean;
  onExport: () => void;
  onDelete: () => void;
}

export function SelectionBar(props: SelectionBarProps) {
  if (props.count === 0) return null;
  return (
    <div class="kavori-barre-selection">
      <button
        type="button"
        class="kavori-bouton-secondaire"
        disabled={props.documentsBusy}
        onClick={props.onExport}
      >
        Exporter PDF sélection
      </button>
      {props.canDelete && (
        <button type="button" class="kavori-bouton-danger" onClick={props.onDelete}>
          Supprimer ({props.count})
        </button>
      )}
    </div>
  );
}
