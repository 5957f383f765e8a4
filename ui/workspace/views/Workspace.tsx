// The module workspace: one generic screen that runs any module of the catalogue, with its list,
// record form and record view, under the rights of the signed-in account's role. Its state lives
// in one reducer (state.ts); the handlers (use-record-actions.ts) run the side effects and
// dispatch their outcome.
import { useEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import type { Structure } from '../../core/organisation';
import type { UseWorkspaceDocuments } from '../document-slot';
import type { Rights } from '../../core/rights';
import type { ListContext } from '../list-display';
import { countLine } from '../list-summary';
import { principalGateway, type RecordGateway } from '../record-gateway';
import type { PendingConflict } from '../../core/record-engine/records';
import { loadModuleRecords } from '../../core/record-engine/reads';
import {
  useBackRequest,
  useDisplayedList,
  useQuietAfterSave,
  useRecordLoading,
  useScrollMemory,
  useShellReports,
} from './hooks';
import { useCsvImport } from './use-csv-import';
import { useFormThroughLock, useRecordActions } from './use-record-actions';
import { idOf, initialState, workspaceReducer, type WorkspaceView } from '../state';
import { ListView } from './ListView';
import { RecordForm } from './RecordForm';
import { RecordSheet } from './RecordSheet';
import { WorkspaceDialogs } from './WorkspaceDialogs';
import { WorkspaceHeader } from './WorkspaceHeader';
import '../../assets/workspace.css';
import { useTableAlignment } from './use-table-alignment';
import { useTariffProposal } from './use-tariff-proposal';
import { fullZoneWarning } from '../park-now';
import { useDueDateProposal } from './use-due-date-proposal';
import { canExit, useTicketExit } from './TicketExit';
import { RowActionContext, type RowAction } from './row-action';
import { canCollect, useSubscriptionPayment } from './SubscriptionPayment';

export type { ListContext } from '../list-display';
export type { WorkspaceView } from '../state';

export interface WorkspaceProps {
  module: ModuleDefinition;
  db: KavoriDatabase;
  account: { identifiant: string; role: string };
  rights: Rights;
  devise: string;
  organisation: Structure;
  /** The documents feature's part of the workspace (buttons, preview, exports). */
  useDocuments: UseWorkspaceDocuments;
  training: boolean;
  phone: boolean;
  listContext?: Partial<ListContext>;
  onListContext?: (ctx: ListContext) => void;
  onDirtyChange?: (dirty: boolean) => void;
  onViewChange?: (view: WorkspaceView) => void;
  onDataChanged?: () => void;
  onTrainRequest?: (moduleId: string) => void;
  /** Replaces the record engine, for a secondary device (outside training mode). */
  gateway?: RecordGateway;
  /** Changed by the host screen when fresh data arrived (a new snapshot): the list reloads. */
  refreshToken?: number;
  /** Receives the conflict of a form saved over a record changed in another window. */
  onConflict?: (conflict: PendingConflict) => void;
  /** Whether the conflict dialog holds conflicts: once it is settled, a save's conflict message goes. */
  conflictOpen?: boolean;
  /**
   * Reads another register's records where the gateway reads its own (a secondary device's
   * snapshot); outside training mode only. The local database otherwise.
   */
  readStore?: (store: string) => Promise<RecordValues[]>;
}

/** Every change of module or training mode starts a fresh workspace. */
export function Workspace(props: WorkspaceProps) {
  return (
    <ModuleWorkspace
      key={`${props.module.id}-${props.training ? 'formation' : 'reel'}`}
      {...props}
    />
  );
}

function ModuleWorkspace(props: WorkspaceProps) {
  const { module, rights, devise, phone, training } = props;
  const onConflict = useRef(props.onConflict);
  onConflict.current = props.onConflict;
  // Training records live in this device's own database, even on a secondary device: they are
  // never sent to the principal device.
  const gateway = useMemo(
    () =>
      (training ? undefined : props.gateway) ??
      principalGateway(props.db, module.table, props.account.identifiant, training, (c) =>
        onConflict.current?.(c),
      ),
    [props.gateway, props.db, module.table, props.account.identifiant, training],
  );
  const [state, dispatch] = useReducer(workspaceReducer, undefined, () =>
    initialState(module, props.listContext),
  );
  // Handlers started by events read the state of the latest render.
  const current = useRef(state);
  current.current = state;
  const { view, context, form } = state;

  const { useDocuments } = props;
  const docs = useDocuments(module, props.organisation, state.message, (message) =>
    dispatch({ type: 'message', message }),
  );
  const reload = useRecordLoading(gateway, dispatch, props.refreshToken);
  const { displayed, indicators, searching } = useDisplayedList(module, state.records, context);
  const alignment = useTableAlignment(module.id);
  const scroll = useScrollMemory(state, context.scrollY);
  useBackRequest(state, dispatch);
  const readTariffs = () =>
    !training && props.readStore
      ? props.readStore('tarifs_places')
      : loadModuleRecords(props.db, 'tarifs_places', training);
  useTariffProposal(module, form, dispatch, readTariffs);
  useDueDateProposal(module, form, dispatch);
  useShellReports(state, props.onViewChange, props.onDirtyChange);
  const conflictWasOpen = useRef(false);
  useEffect(() => {
    const open = props.conflictOpen === true;
    if (conflictWasOpen.current && !open) dispatch({ type: 'conflit-regle' });
    conflictWasOpen.current = open;
  }, [props.conflictOpen]);
  const quietArea = useQuietAfterSave(state.saves, state.records !== null);
  const actions = useRecordActions({
    module,
    rights,
    training,
    gateway,
    remote: props.gateway !== undefined,
    current,
    dispatch,
    reload,
    rememberScroll: scroll.remember,
    onListContext: props.onListContext,
    onDataChanged: props.onDataChanged,
    ...(module.table === 'entrees_parking'
      ? {
          saveWarning: async (values: RecordValues) =>
            fullZoneWarning(values, current.current.records ?? [], await readTariffs()),
        }
      : {}),
  });
  useFormThroughLock(actions);
  const csvImport = useCsvImport({
    module,
    rights,
    gateway,
    dispatch,
    onImported: actions.dataChanged,
  });

  const leaveView = () => dispatch({ type: 'quitter-vue' });
  const openRecord = state.openRecord;
  const exitOptions = {
    store: module.table,
    rights,
    gateway,
    devise,
    readTariffs,
    onDone: (message: string) => {
      // The record view showed the record as it was: back to the list, which shows it updated.
      if (current.current.view === 'fiche') dispatch({ type: 'quitter-vue' });
      dispatch({ type: 'message', message });
      void actions.dataChanged();
    },
  };
  const exit = useTicketExit(exitOptions);
  const payment = useSubscriptionPayment(exitOptions);
  const rowAction: RowAction | null =
    module.table === 'entrees_parking'
      ? { label: 'Sortie', offered: (r) => canExit(exitOptions, r), run: exit.start }
      : module.table === 'abonnements_parking'
        ? { label: 'Encaisser', offered: (r) => canCollect(exitOptions, r), run: payment.start }
        : null;

  return (
    <RowActionContext.Provider value={rowAction}>
      <section
        ref={quietArea}
        class={`kavori-workspace${phone ? ' kavori-workspace-phone' : ''}`}
        data-module={module.id}
        aria-busy={state.deleting || state.importProgress !== null || form?.saving === true}
      >
        <WorkspaceHeader
          module={module}
          view={view}
          phone={phone}
          editing={Boolean(form?.editing)}
          count={state.records !== null ? countLine(displayed, rights.peutEcrire) : null}
          searching={searching}
          message={state.message}
          onLeaveView={leaveView}
          onCloseMessage={() => dispatch({ type: 'message', message: '' })}
        />

        {view === 'liste' && (
          <ListView
            module={module}
            state={state}
            displayed={displayed}
            indicators={indicators}
            devise={devise}
            phone={phone}
            rights={rights}
            docs={docs}
            alignment={alignment}
            importControls={csvImport.controls}
            actions={actions}
            dispatch={dispatch}
            onRetry={() => void reload()}
          />
        )}

        {view === 'formulaire' && form && (
          <RecordForm
            module={module}
            form={form}
            devise={devise}
            phone={phone}
            showTrain={!training && form.editing === null && props.onTrainRequest !== undefined}
            onField={actions.changeField}
            onDiscardDraft={actions.discardDraft}
            onRefused={(cle, text) => dispatch({ type: 'champ-refuse', cle, text })}
            onCancel={leaveView}
            onSave={() => void actions.save()}
            onTrain={() => props.onTrainRequest?.(module.id)}
          />
        )}

        {view === 'fiche' && openRecord && docs.recordButtons(openRecord, phone)}
        {view === 'fiche' && openRecord && (
          <RecordSheet
            module={module}
            record={openRecord}
            devise={devise}
            rights={rights}
            onEdit={() => actions.startEdit(openRecord)}
            onDelete={() =>
              actions.askDelete({
                ids: [idOf(openRecord)],
                label: `cette fiche (${module.objetCentral})`,
              })
            }
          />
        )}

        <WorkspaceDialogs
          dialog={state.dialog}
          rights={rights}
          deleting={state.deleting}
          saving={form?.saving === true}
          onClose={() => dispatch({ type: 'dialogue', dialog: null })}
          onAbandon={actions.abandon}
          onSave={() => void actions.save()}
          onOpen={actions.openView}
          onEdit={actions.startEdit}
          onAskDelete={actions.askDelete}
          onConfirmDelete={(request) => void actions.confirmDelete(request)}
          onPreview={(record) => {
            dispatch({ type: 'dialogue', dialog: null });
            docs.previewRecord(record);
          }}
          onPrint={(record) => {
            dispatch({ type: 'dialogue', dialog: null });
            docs.printRecord(record);
          }}
        />
        {docs.previewElement}
        {exit.element}
        {payment.element}
      </section>
    </RowActionContext.Provider>
  );
}
