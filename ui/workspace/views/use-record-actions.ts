// The workspace's handlers: list context changes, opening a new record, an existing one or its
// view, form field changes (with the new record's draft), save and deletion. Each runs its side
// effect and dispatches the outcome to the workspace's reducer, which holds all its state.
import type { Dispatch } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { localStore } from '../../platform/storage';
import { useSubmitOnce } from '../../components/use-submit-once';
import {
  DELETE_REFUSED,
  EDIT_REFUSED,
  NEW_REFUSED,
  deleteAction,
  saveFormAction,
} from '../actions';
import { draftKey, readDraft, removeDraft, writeDraft } from '../drafts';
import { editFormValues, newFormValues } from '../form-values';
import { nextSort, type ListContext } from '../list-display';
import type { RecordGateway } from '../record-gateway';
import {
  idOf,
  workspaceReducer,
  type DeleteRequest,
  type WorkspaceAction,
  type WorkspaceState,
} from '../state';

export interface RecordActionsOptions {
  module: ModuleDefinition;
  rights: Rights;
  training: boolean;
  gateway: RecordGateway;
  /** True when the records come from another device's gateway rather than this device's engine. */
  remote: boolean;
  /** The state of the latest render: handlers started by events read it. */
  current: { readonly current: WorkspaceState };
  dispatch: Dispatch<WorkspaceAction>;
  reload: () => Promise<void>;
  /** Remembers the list's scroll position and answers it. */
  rememberScroll: () => number;
  onListContext?: (ctx: ListContext) => void;
  onDataChanged?: () => void;
}

export function useRecordActions(options: RecordActionsOptions) {
  const { module, rights, training, gateway, current, dispatch } = options;
  const saving = useSubmitOnce();
  const deleting = useSubmitOnce();

  const changeContext = (change: Partial<ListContext>) => {
    dispatch({ type: 'contexte', change });
    options.onListContext?.({ ...current.current.context, ...change });
  };
  /** A click on a column's title. */
  const sortBy = (column: string) => changeContext(nextSort(current.current.context, column));
  const leaveList = () => {
    if (current.current.view !== 'liste') return;
    const scrollY = options.rememberScroll();
    options.onListContext?.({ ...current.current.context, scrollY });
  };
  const dataChanged = async () => {
    // Another device's gateway reads its fresh copy; on this device the list follows the
    // engine's change notices.
    if (options.remote) await options.reload();
    options.onDataChanged?.();
  };

  const startNew = () => {
    if (!rights.peutEcrire) return dispatch({ type: 'message', message: NEW_REFUSED });
    leaveList();
    dispatch({
      type: 'ouvrir-formulaire',
      values: newFormValues(module, readDraft(localStore(), draftKey(module, training))),
      editing: null,
      recordId: crypto.randomUUID(),
      opUuid: crypto.randomUUID(),
    });
  };
  const startEdit = (record: RecordValues) => {
    if (!rights.peutEcrire) return dispatch({ type: 'message', message: EDIT_REFUSED });
    leaveList();
    const version = Number(record['version_enregistrement']);
    dispatch({
      type: 'ouvrir-formulaire',
      values: editFormValues(module, record),
      editing: { id: idOf(record), version: Number.isFinite(version) && version > 0 ? version : 1 },
      recordId: idOf(record),
      opUuid: crypto.randomUUID(),
    });
  };
  const openView = (record: RecordValues) => {
    leaveList();
    dispatch({ type: 'ouvrir-fiche', record });
  };
  const changeField = (cle: string, value: unknown) => {
    dispatch({ type: 'champ', cle, value, module });
    const open = current.current.form;
    if (open && !open.editing) {
      // The draft follows every change of a new record (storage errors only lose the draft).
      const next = workspaceReducer(current.current, { type: 'champ', cle, value, module }).form;
      if (next) writeDraft(localStore(), draftKey(module, training), next.values);
    }
  };

  // One save at a time per form; a repeated submit replays the same operation.
  const save = async () => {
    const open = current.current.form;
    if (!open) return;
    await saving.run(async () => {
      dispatch({ type: 'enregistrement-debut' });
      const outcome = await saveFormAction(module, rights, gateway, open.values, open.editing, {
        recordId: open.recordId,
        opUuid: open.opUuid,
        refused: open.refused,
      });
      if (outcome.kind === 'enregistre' && !open.editing) {
        removeDraft(localStore(), draftKey(module, training));
      }
      dispatch({ type: 'enregistrement', outcome });
      if (outcome.kind === 'enregistre') await dataChanged();
    });
  };

  const askDelete = (request: DeleteRequest) => {
    if (!rights.peutSupprimer) {
      dispatch({ type: 'dialogue', dialog: null });
      return dispatch({ type: 'message', message: DELETE_REFUSED });
    }
    dispatch({ type: 'dialogue', dialog: { kind: 'suppression', request } });
  };
  const confirmDelete = async (request: DeleteRequest) => {
    if (current.current.deleting) return;
    await deleting.run(async () => {
      dispatch({ type: 'suppression-debut' });
      const outcome = await deleteAction(rights, gateway, request.ids);
      if (outcome.kind !== 'supprime') {
        dispatch({ type: 'dialogue', dialog: null });
        dispatch({ type: 'message', message: outcome.message });
        if (outcome.kind === 'echec') await options.reload();
        return;
      }
      dispatch({ type: 'suppression-fin', removed: outcome.ids, message: outcome.message });
      await dataChanged();
    });
  };

  return {
    changeContext,
    sortBy,
    dataChanged,
    startNew,
    startEdit,
    openView,
    changeField,
    save,
    askDelete,
    confirmDelete,
  };
}

export type RecordActions = ReturnType<typeof useRecordActions>;
