// The workspace's state and the one reducer that changes it. Every outcome (a load, a save, a
// deletion, an import step, a back request) is one action whose handling returns the new state;
// the side effects (database, storage, scrolling, the shell's callbacks) live in small hooks.
import { compute, type ModuleDefinition, type RecordValues } from '../core/catalogue';
import { defaultListContext, toggleAll, type ListContext } from './list-display';
import type { SaveAction } from './actions';
import { text } from '../platform/text';

export type WorkspaceView = 'liste' | 'formulaire' | 'fiche';

export interface DeleteRequest {
  ids: string[];
  label: string;
}

export interface FormState {
  values: RecordValues;
  /** Field key → message of the last save attempt; they stay until the next attempt. */
  errors: Record<string, string>;
  /** Field key → text typed into a numeric input that does not read as a number. */
  refused: Record<string, string>;
  /** The record being edited and its version when the form opened; none for a new record. */
  editing: { id: string; version: number } | null;
  /**
   * One record id and one operation id per opened form: a repeated submit of the same form is a
   * replay of the same operation, which the record engine answers without writing again.
   */
  recordId: string;
  opUuid: string;
  dirty: boolean;
  saving: boolean;
  /** Raised by every refused save attempt, so that the form brings its first error into view. */
  attempt: number;
  /**
   * The automatic values this new record's form proposed and still shows untouched; a draft
   * written with them gets fresh ones when it comes back.
   */
  proposed: RecordValues;
  /** Set when the form started from a kept draft: the day it was written, when known. */
  restored: { day: string | null } | null;
}

export type WorkspaceDialog =
  | { kind: 'non-enregistre' }
  | { kind: 'suppression'; request: DeleteRequest }
  | { kind: 'actions'; record: RecordValues }
  | null;

export interface ImportProgress {
  done: number;
  total: number;
}

export interface WorkspaceState {
  view: WorkspaceView;
  /** The module's records as loaded; null while loading. */
  records: RecordValues[] | null;
  /** The French text of a failed load, shown with a retry instead of an empty register. */
  loadError: string | null;
  context: ListContext;
  selection: ReadonlySet<string>;
  form: FormState | null;
  openRecord: RecordValues | null;
  message: string;
  /** The message of a save turned into a conflict: its moment ends when the conflict is settled. */
  conflictMessage: string;
  dialog: WorkspaceDialog;
  toolsOpen: boolean;
  /** A deletion is under way. */
  deleting: boolean;
  importProgress: ImportProgress | null;
  /** Raised by every successful save: the list that replaces the form follows it. */
  saves: number;
}

export type WorkspaceAction =
  | { type: 'chargement' }
  | { type: 'charge'; records: RecordValues[] }
  | { type: 'echec-chargement'; message: string }
  | { type: 'fiches-changees'; changed: readonly RecordValues[]; removed: readonly string[] }
  | { type: 'contexte'; change: Partial<ListContext> }
  | { type: 'selection-bascule'; id: string }
  | { type: 'selection-tout'; displayedIds: readonly string[] }
  | {
      type: 'ouvrir-formulaire';
      values: RecordValues;
      editing: FormState['editing'];
      recordId: string;
      opUuid: string;
      proposed?: RecordValues;
      restored?: FormState['restored'];
      /** A restored edit holds changes not yet saved. */
      dirty?: boolean;
    }
  | { type: 'champ'; cle: string; value: unknown; module: ModuleDefinition }
  /** A value the form proposes (from another register), not one the user typed. */
  | { type: 'proposition'; cle: string; value: unknown; module: ModuleDefinition }
  | { type: 'champ-refuse'; cle: string; text: string }
  | { type: 'enregistrement-debut' }
  | { type: 'enregistrement'; outcome: SaveAction }
  | { type: 'ouvrir-fiche'; record: RecordValues }
  | { type: 'quitter-vue' }
  | { type: 'abandonner' }
  | { type: 'dialogue'; dialog: WorkspaceDialog }
  | { type: 'suppression-debut' }
  | { type: 'suppression-fin'; removed: readonly string[]; message: string }
  | { type: 'message'; message: string }
  /** The conflict dialog was settled: the message that sent the user there has done its work. */
  | { type: 'conflit-regle' }
  | { type: 'outils'; open: boolean }
  | { type: 'import-debut'; total: number }
  | { type: 'import-progres'; done: number }
  | { type: 'import-fin'; message: string }
  | { type: 'retour' };

export const idOf = (record: RecordValues) => text(record['id']);

export function initialState(
  module: ModuleDefinition,
  listContext?: Partial<ListContext>,
): WorkspaceState {
  return {
    view: 'liste',
    records: null,
    loadError: null,
    context: defaultListContext(module, listContext),
    selection: new Set(),
    form: null,
    openRecord: null,
    message: '',
    conflictMessage: '',
    dialog: null,
    toolsOpen: false,
    deleting: false,
    importProgress: null,
    saves: 0,
  };
}

/**
 * Records changed elsewhere (or by this window) take their place at the front, as the most
 * recently changed; removed ones leave. Unchanged records keep their order.
 */
export function mergeChanges(
  records: readonly RecordValues[],
  changed: readonly RecordValues[],
  removed: readonly string[],
): RecordValues[] {
  const gone = new Set(removed);
  for (const record of changed) gone.add(idOf(record));
  const newestFirst = [...changed].sort((a, b) => {
    const x = text(a['modifie_le']);
    const y = text(b['modifie_le']);
    return x === y ? 0 : x < y ? 1 : -1;
  });
  return [...newestFirst, ...records.filter((r) => !gone.has(idOf(r)))];
}

const toList = (state: WorkspaceState): WorkspaceState => ({
  ...state,
  view: 'liste',
  form: null,
  dialog: null,
});

/** Whether a back request has something to close here (otherwise the shell goes back). */
export function consumesBack(state: WorkspaceState): boolean {
  return state.dialog !== null || state.toolsOpen || state.view !== 'liste';
}

export function workspaceReducer(state: WorkspaceState, action: WorkspaceAction): WorkspaceState {
  switch (action.type) {
    case 'chargement':
      return { ...state, records: null, loadError: null };
    case 'charge': {
      // An open record view shows the fresh copy of its record.
      const open = state.openRecord;
      const fresh = open ? action.records.find((r) => idOf(r) === idOf(open)) : undefined;
      return { ...state, records: action.records, loadError: null, openRecord: fresh ?? open };
    }
    case 'echec-chargement':
      return { ...state, records: null, loadError: action.message };
    case 'fiches-changees': {
      if (state.records === null) return state;
      const open = state.openRecord;
      const fresh = open ? action.changed.find((r) => idOf(r) === idOf(open)) : undefined;
      return {
        ...state,
        records: mergeChanges(state.records, action.changed, action.removed),
        openRecord: fresh ?? open,
      };
    }
    case 'contexte':
      return { ...state, context: { ...state.context, ...action.change } };
    case 'selection-bascule': {
      const next = new Set(state.selection);
      if (next.has(action.id)) next.delete(action.id);
      else next.add(action.id);
      return { ...state, selection: next };
    }
    case 'selection-tout':
      return { ...state, selection: toggleAll(state.selection, action.displayedIds) };
    case 'ouvrir-formulaire':
      return {
        ...state,
        view: 'formulaire',
        dialog: null,
        form: {
          values: action.values,
          errors: {},
          refused: {},
          editing: action.editing,
          recordId: action.recordId,
          opUuid: action.opUuid,
          dirty: action.dirty ?? false,
          saving: false,
          attempt: 0,
          proposed: action.proposed ?? {},
          restored: action.restored ?? null,
        },
      };
    case 'champ': {
      if (!state.form) return state;
      const refused = { ...state.form.refused };
      delete refused[action.cle];
      return {
        ...state,
        form: {
          ...state.form,
          // Computed fields follow every change.
          values: compute(action.module, { ...state.form.values, [action.cle]: action.value }),
          refused,
          dirty: true,
        },
      };
    }
    case 'proposition':
      if (!state.form || state.form.refused[action.cle] !== undefined) return state;
      return {
        ...state,
        form: {
          ...state.form,
          values: compute(action.module, { ...state.form.values, [action.cle]: action.value }),
        },
      };
    case 'champ-refuse':
      if (!state.form) return state;
      return {
        ...state,
        form: {
          ...state.form,
          refused: { ...state.form.refused, [action.cle]: action.text },
          dirty: true,
        },
      };
    case 'enregistrement-debut':
      if (!state.form) return state;
      return { ...state, form: { ...state.form, saving: true } };
    case 'enregistrement':
      return savedState(state, action.outcome);
    case 'ouvrir-fiche':
      return { ...state, view: 'fiche', openRecord: action.record, dialog: null };
    case 'quitter-vue':
      if (state.view === 'formulaire' && state.form?.dirty) {
        return { ...state, dialog: { kind: 'non-enregistre' } };
      }
      return toList(state);
    case 'abandonner':
      return toList(state);
    case 'dialogue':
      return { ...state, dialog: action.dialog };
    case 'suppression-debut':
      return { ...state, deleting: true };
    case 'suppression-fin': {
      const gone = new Set(action.removed);
      const openGone = state.openRecord !== null && gone.has(idOf(state.openRecord));
      const next: WorkspaceState = {
        ...state,
        deleting: false,
        dialog: null,
        message: action.message,
        selection: new Set([...state.selection].filter((id) => !gone.has(id))),
        records: state.records ? state.records.filter((r) => !gone.has(idOf(r))) : null,
      };
      if (openGone)
        return { ...next, openRecord: null, view: state.view === 'fiche' ? 'liste' : state.view };
      return next;
    }
    case 'message':
      return { ...state, message: action.message, deleting: false };
    case 'conflit-regle':
      if (state.conflictMessage === '') return state;
      return {
        ...state,
        message: state.message === state.conflictMessage ? '' : state.message,
        conflictMessage: '',
      };
    case 'outils':
      return { ...state, toolsOpen: action.open };
    case 'import-debut':
      return { ...state, toolsOpen: false, importProgress: { done: 0, total: action.total } };
    case 'import-progres':
      return state.importProgress
        ? { ...state, importProgress: { ...state.importProgress, done: action.done } }
        : state;
    case 'import-fin':
      return { ...state, importProgress: null, message: action.message };
    case 'retour':
      // In this order: the unsaved-changes dialog, the tools, the other dialogs, then the view.
      if (state.dialog?.kind === 'non-enregistre') return { ...state, dialog: null };
      if (state.toolsOpen) return { ...state, toolsOpen: false };
      if (state.dialog) return { ...state, dialog: null };
      if (state.view !== 'liste') return workspaceReducer(state, { type: 'quitter-vue' });
      return state;
  }
}

export const INVALID_FORM_MESSAGE =
  'Enregistrement impossible : corrigez les champs signalés dans le formulaire.';

function savedState(state: WorkspaceState, outcome: SaveAction): WorkspaceState {
  const form = state.form;
  if (!form) return state;
  switch (outcome.kind) {
    case 'refuse':
      return { ...state, message: outcome.message, form: { ...form, saving: false } };
    case 'invalide':
      // Each outcome replaces the last: an earlier "created" must not stand above these errors.
      return {
        ...state,
        message: INVALID_FORM_MESSAGE,
        dialog: null,
        form: { ...form, saving: false, errors: outcome.errors, attempt: form.attempt + 1 },
      };
    case 'echec':
      if (outcome.conflict) {
        // The conflict dialog takes over: the form is left, its changes no longer pending.
        return { ...toList(state), message: outcome.message, conflictMessage: outcome.message };
      }
      return {
        ...state,
        message: outcome.message,
        dialog: null,
        form: { ...form, saving: false, errors: {} },
      };
    case 'enregistre':
      return {
        ...toList(state),
        message: outcome.message,
        saves: state.saves + 1,
        openRecord: outcome.record,
        records: state.records ? mergeChanges(state.records, [outcome.record], []) : null,
      };
  }
}
