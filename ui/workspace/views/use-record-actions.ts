// The workspace's handlers: list context changes, opening a new record, an existing one or its
// view, form field changes (with the form's draft, kept through a lock), save and deletion. Each runs its side
// effect and dispatches the outcome to the workspace's reducer, which holds all its state.
import { useEffect, useRef, type Dispatch } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { localStore, readKey, sessionStore, writeKey } from '../../platform/storage';
import { useSubmitOnce } from '../../components/use-submit-once';
import {
  DELETE_REFUSED,
  EDIT_REFUSED,
  NEW_REFUSED,
  deleteAction,
  saveFormAction,
} from '../actions';
import {
  draftDay,
  draftInfoKey,
  draftKey,
  draftToRestore,
  editDraftKey,
  interruptedKey,
  proposedValues,
  readDraft,
  readDraftInfo,
  readEditDraft,
  removeDraft,
  writeDraft,
  writeDraftInfo,
  writeEditDraft,
  type EditDraft,
} from '../drafts';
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
  /**
   * A warning about the record about to be saved, read before it is (a ticket into a full zone):
   * shown with the outcome, never stopping the save.
   */
  saveWarning?: (values: RecordValues) => Promise<string | null>;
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

  const keys = {
    draft: draftKey(module, training),
    info: draftInfoKey(module, training),
    edit: editDraftKey(module, training),
    interrupted: interruptedKey(module, training),
  };
  const removeNewDraft = () => {
    removeDraft(localStore(), keys.draft);
    removeDraft(localStore(), keys.info);
  };
  /** A new record's form, from the kept draft when there is one. */
  const openNew = (fromDraft: boolean) => {
    const now = new Date();
    const draft = fromDraft ? readDraft(localStore(), keys.draft) : {};
    const info = fromDraft ? readDraftInfo(localStore(), keys.info) : null;
    const restoring = Object.keys(draft).length > 0;
    const values = newFormValues(module, draftToRestore(draft, info), now);
    // What the form proposes and shows as proposed: a later draft gets fresh values for them.
    const proposed = Object.fromEntries(
      Object.entries(proposedValues(module, now)).filter(([cle, v]) => values[cle] === v),
    );
    dispatch({
      type: 'ouvrir-formulaire',
      values,
      editing: null,
      recordId: crypto.randomUUID(),
      opUuid: crypto.randomUUID(),
      proposed,
      restored: restoring ? { day: info ? draftDay(info.at) : null } : null,
    });
  };
  const openEditDraft = (draft: EditDraft) =>
    dispatch({
      type: 'ouvrir-formulaire',
      values: draft.values,
      editing: { id: draft.id, version: draft.version },
      recordId: draft.id,
      opUuid: crypto.randomUUID(),
      restored: { day: draftDay(draft.at) },
      dirty: true,
    });

  const startNew = () => {
    if (!rights.peutEcrire) return dispatch({ type: 'message', message: NEW_REFUSED });
    leaveList();
    openNew(true);
  };
  const startEdit = (record: RecordValues) => {
    if (!rights.peutEcrire) return dispatch({ type: 'message', message: EDIT_REFUSED });
    leaveList();
    // An edit of this record kept by a lock comes back, with the version it started from.
    const kept = readEditDraft(sessionStore(), keys.edit);
    if (kept && kept.id === idOf(record)) return openEditDraft(kept);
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
  /** Keeps the open form's values: the new record's draft, or the edit of an existing one. */
  const keepDraft = (values: RecordValues, interrupted: boolean) => {
    const open = current.current.form;
    if (!open) return;
    const at = new Date().toISOString();
    if (open.editing) {
      writeEditDraft(sessionStore(), keys.edit, { ...open.editing, values, at });
    } else {
      writeDraft(localStore(), keys.draft, values);
      writeDraftInfo(localStore(), keys.info, { at, proposed: open.proposed });
      if (interrupted) writeKey(sessionStore(), keys.interrupted, '1');
    }
  };
  const changeField = (cle: string, value: unknown) => {
    dispatch({ type: 'champ', cle, value, module });
    // The draft follows every change (storage errors only lose the draft).
    const next = workspaceReducer(current.current, { type: 'champ', cle, value, module }).form;
    if (next) keepDraft(next.values, false);
  };
  /** A lock closes the form: its changes are kept to come back after the unlock. */
  const interrupt = () => {
    const open = current.current.form;
    if (current.current.view !== 'formulaire' || !open?.dirty) return false;
    keepDraft(open.values, true);
    return true;
  };
  /** When the workspace opens: a form a lock closed opens again. */
  const resume = () => {
    if (!rights.peutEcrire) return;
    const edit = readEditDraft(sessionStore(), keys.edit);
    if (edit) return openEditDraft(edit);
    if (readKey(sessionStore(), keys.interrupted) === null) return;
    removeDraft(sessionStore(), keys.interrupted);
    openNew(true);
  };
  /** Leaving the form without saving: an edit's kept changes go; a new record's draft stays. */
  const abandon = () => {
    if (current.current.form?.editing) removeDraft(sessionStore(), keys.edit);
    dispatch({ type: 'abandonner' });
  };
  /** "Abandonner" beside a restored draft: the form starts again without it. */
  const discardDraft = () => {
    const open = current.current.form;
    if (!open) return;
    if (!open.editing) {
      removeNewDraft();
      return openNew(false);
    }
    removeDraft(sessionStore(), keys.edit);
    const record = current.current.records?.find((r) => idOf(r) === open.editing?.id);
    if (record) startEdit(record);
    else dispatch({ type: 'abandonner' });
  };
  /** The form closes for good (another screen, another module): an unsaved edit is not kept. */
  const forgetEdit = () => {
    if (current.current.form?.editing) removeDraft(sessionStore(), keys.edit);
  };

  // One save at a time per form; a repeated submit replays the same operation.
  const save = async () => {
    const open = current.current.form;
    if (!open) return;
    await saving.run(async () => {
      dispatch({ type: 'enregistrement-debut' });
      const warning = await options.saveWarning?.(open.values).catch(() => null);
      const outcome = await saveFormAction(module, rights, gateway, open.values, open.editing, {
        recordId: open.recordId,
        opUuid: open.opUuid,
        refused: open.refused,
      });
      // Saved, or handed to the conflict dialog: the draft has done its work.
      if (outcome.kind === 'enregistre' || (outcome.kind === 'echec' && outcome.conflict)) {
        if (open.editing) removeDraft(sessionStore(), keys.edit);
        else if (outcome.kind === 'enregistre') removeNewDraft();
      }
      dispatch({ type: 'enregistrement', outcome });
      if (outcome.kind === 'enregistre' && warning) {
        dispatch({ type: 'message', message: `${outcome.message} ${warning}` });
      }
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
    interrupt,
    resume,
    abandon,
    discardDraft,
    forgetEdit,
    save,
    askDelete,
    confirmDelete,
  };
}

export type RecordActions = ReturnType<typeof useRecordActions>;

/**
 * The form through a lock: the shell's "kavori-lock" event, sent just before the unlock screen
 * replaces the shell, keeps the open form's changes; when the workspace opens again they come back.
 * A form closed any other way (another screen, "Quitter sans enregistrer") keeps no edit.
 */
export function useFormThroughLock(actions: RecordActions) {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    let kept = false;
    latest.current.resume();
    const onLock = () => {
      kept = latest.current.interrupt();
    };
    window.addEventListener('kavori-lock', onLock);
    return () => {
      window.removeEventListener('kavori-lock', onLock);
      if (!kept) latest.current.forgetEdit();
    };
  }, []);
}
