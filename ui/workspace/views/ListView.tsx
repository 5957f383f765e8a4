// The list view: tools, indicators, search bar, selection bar and the list itself.
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import { exportCsv } from '../../core/csv';
import type { Rights } from '../../core/rights';
import type { WorkspaceDocuments } from '../document-slot';
import type { IndicatorValue } from '../list-summary';
import { idOf, type WorkspaceAction, type WorkspaceState } from '../state';
import { ListBody } from './ListBody';
import { IndicatorCards, ListToolbar, type ListToolbarProps } from './ListToolbar';
import { SearchBar } from './SearchBar';
import { SelectionBar } from './SelectionBar';
import type { RecordActions } from './use-record-actions';
import type { TableAlignment } from './use-table-alignment';

export interface ListViewProps {
  module: ModuleDefinition;
  state: WorkspaceState;
  displayed: readonly RecordValues[];
  indicators: readonly IndicatorValue[];
  devise: string;
  phone: boolean;
  rights: Rights;
  docs: WorkspaceDocuments;
  alignment: TableAlignment;
  importControls: ListToolbarProps['importControls'];
  actions: RecordActions;
  dispatch: (action: WorkspaceAction) => void;
  onRetry: () => void;
}

export function ListView(props: ListViewProps) {
  const { module, state, displayed, devise, phone, rights, docs, alignment, actions, dispatch } =
    props;
  const doExport = async () => {
    dispatch({ type: 'outils', open: false });
    if (displayed.length === 0) return;
    const result = await exportCsv(module, displayed);
    dispatch({ type: 'message', message: result.message });
  };
  const toggleAlignment = () => {
    if (phone) dispatch({ type: 'outils', open: false });
    const record = displayed[0];
    const firstColumn = module.champs.find((f) => f.cle === module.colonnes[0]);
    alignment.toggle(
      record && firstColumn ? { recordId: idOf(record), fieldKey: firstColumn.cle, row: 1 } : null,
    );
  };
  return (
    <>
      <ListToolbar
        module={module}
        phone={phone}
        toolsOpen={state.toolsOpen}
        canWrite={rights.peutEcrire}
        canExport={displayed.length > 0}
        importProgress={state.importProgress}
        importControls={props.importControls}
        documentButtons={(after) => docs.listButtons(displayed, after)}
        alignment={alignment}
        onToggleTools={() => dispatch({ type: 'outils', open: !state.toolsOpen })}
        onExport={() => void doExport()}
        onToggleAlignment={toggleAlignment}
      />
      <IndicatorCards indicators={props.indicators} devise={devise} />
      <SearchBar
        module={module}
        context={state.context}
        canWrite={rights.peutEcrire}
        onContext={actions.changeContext}
        onNew={actions.startNew}
      />
      <SelectionBar
        count={state.selection.size}
        canDelete={rights.peutSupprimer}
        documentsBusy={docs.busy}
        onExport={() =>
          void docs.exportSelection(displayed.filter((r) => state.selection.has(idOf(r))))
        }
        onDelete={() =>
          actions.askDelete({
            ids: [...state.selection],
            label: `${state.selection.size} élément(s) sélectionné(s)`,
          })
        }
      />
      <ListBody
        module={module}
        state={state}
        displayed={displayed}
        devise={devise}
        phone={phone}
        canWrite={rights.peutEcrire}
        alignment={alignment}
        dispatch={dispatch}
        onRetry={props.onRetry}
        onNew={actions.startNew}
        onContext={actions.changeContext}
        onSort={actions.sortBy}
        onOpen={actions.openView}
        onEdit={actions.startEdit}
      />
    </>
  );
}
