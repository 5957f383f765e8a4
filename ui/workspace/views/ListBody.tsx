// Where the list goes: a failed read with its retry, the loading line, an empty module, a search
// that finds nothing, or the table (under the alignment toolbar while the mode is on).
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { ListContext } from '../list-display';
import { ALL_STATUSES } from '../list-display';
import { idOf, type WorkspaceAction, type WorkspaceState } from '../state';
import { AlignmentToolbar } from './AlignmentToolbar';
import { ListTable } from './ListTable';
import type { TableAlignment } from './use-table-alignment';

export interface ListBodyProps {
  module: ModuleDefinition;
  state: WorkspaceState;
  displayed: readonly RecordValues[];
  devise: string;
  phone: boolean;
  canWrite: boolean;
  alignment: TableAlignment;
  dispatch: (action: WorkspaceAction) => void;
  onRetry: () => void;
  onNew: () => void;
  onContext: (change: Partial<ListContext>) => void;
  onSort: (cle: string) => void;
  onOpen: (record: RecordValues) => void;
  onEdit: (record: RecordValues) => void;
}

export function ListBody(props: ListBodyProps) {
  const { module, state, displayed, alignment, dispatch } = props;
  if (state.loadError !== null) {
    return (
      <div class="kavori-ws-vide kavori-ws-erreur" role="alert">
        <p>{state.loadError}</p>
        <button type="button" class="kavori-bouton-principal" onClick={props.onRetry}>
          Réessayer
        </button>
      </div>
    );
  }
  if (state.records === null) {
    return <p class="kavori-ws-vide">Chargement des données locales...</p>;
  }
  if (state.records.length === 0) {
    return (
      <div class="kavori-ws-vide">
        <p>Aucun élément enregistré dans {module.nom}.</p>
        {props.canWrite && (
          <button type="button" class="kavori-bouton-principal" onClick={props.onNew}>
            Créer le premier élément
          </button>
        )}
      </div>
    );
  }
  if (displayed.length === 0) {
    return (
      <div class="kavori-ws-vide">
        <p>Aucun résultat ne correspond à votre recherche ou à vos filtres.</p>
        <button
          type="button"
          class="kavori-bouton-secondaire"
          onClick={() => props.onContext({ recherche: '', filtreStatut: ALL_STATUSES })}
        >
          Effacer les filtres
        </button>
      </div>
    );
  }
  const targetField = alignment.target
    ? module.champs.find((f) => f.cle === alignment.target!.fieldKey)
    : undefined;
  return (
    <>
      {alignment.on && (
        <AlignmentToolbar
          layout={alignment.layout}
          target={alignment.target}
          targetField={targetField}
          scope={alignment.scope}
          onScope={alignment.setScope}
          onChoose={alignment.choose}
          onReset={alignment.reset}
        />
      )}
      <ListTable
        module={module}
        displayed={displayed}
        selection={state.selection}
        devise={props.devise}
        phone={props.phone}
        canWrite={props.canWrite}
        sortColumn={state.context.triColonne}
        sortDirection={state.context.triSens}
        onSort={props.onSort}
        onToggle={(id) => dispatch({ type: 'selection-bascule', id })}
        onToggleAll={() => dispatch({ type: 'selection-tout', displayedIds: displayed.map(idOf) })}
        onOpen={props.onOpen}
        onEdit={props.onEdit}
        onActions={(record) => dispatch({ type: 'dialogue', dialog: { kind: 'actions', record } })}
        alignment={alignment}
      />
    </>
  );
}
