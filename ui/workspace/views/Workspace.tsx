// The module workspace: one generic screen that runs any module of the catalogue, with its list,
// record form and record view, under the rights of the signed-in account's role. Its state lives
// in one reducer (state.ts); the handlers below run the side effects and dispatch their outcome.
import { useMemo, useReducer, useRef } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { KavoriDatabase } from '../../core/database';
import type { Structure } from '../../core/organisation';
import type { UseWorkspaceDocuments } from '../document-slot';
import type { Rights } from '../../core/rights';
import { exportCsv } from '../../core/csv';
import { moneyDisplay } from '../../core/field-rules/numbers';
import { ALL_STATUSES, nextSort, type ListContext } from '../list-display';
import { countLine } from '../list-summary';
import { draftKey, readDraft, removeDraft, writeDraft } from '../drafts';
import { editFormValues, newFormValues } from '../form-values';
import { principalGateway, type RecordGateway } from '../record-gateway';
import type { PendingConflict } from '../../core/record-engine/records';
import {
  DELETE_REFUSED,
  EDIT_REFUSED,
  NEW_REFUSED,
  deleteAction,
  saveFormAction,
} from '../actions';
import {
  useBackRequest,
  useDisplayedList,
  useRecordLoading,
  useScrollMemory,
  useShellReports,
} from './hooks';
import { useCsvImport } from './use-csv-import';
import {
  idOf,
  initialState,
  workspaceReducer,
  type DeleteRequest,
  type WorkspaceView,
} from '../state';
import { ListTable } from './ListTable';
import { RecordForm } from './RecordForm';
import { RecordSheet } from './RecordSheet';
import { WorkspaceDialogs } from './WorkspaceDialogs';
import { localStore } from '../../platform/storage';
import '../../assets/workspace.css';
import { AlignmentToolbar, alignmentButtonLabel } from './AlignmentToolbar';
import { useTableAlignment } from './use-table-alignment';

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
  useShellReports(state, props.onViewChange, props.onDirtyChange);

  const changeContext = (change: Partial<ListContext>) => {
    dispatch({ type: 'contexte', change });
    props.onListContext?.({ ...current.current.context, ...change });
  };
  const leaveList = () => {
    if (current.current.view !== 'liste') return;
    const scrollY = scroll.remember();
    props.onListContext?.({ ...current.current.context, scrollY });
  };
  const dataChanged = async () => {
    // Another device's gateway reads its fresh copy; on this device the list follows the
    // engine's change notices.
    if (props.gateway) await reload();
    props.onDataChanged?.();
  };

  // ---- new, edit, record view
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

  // ---- save: one at a time per form; a repeated submit replays the same operation.
  const saving = useRef(false);
  const save = async () => {
    const open = current.current.form;
    if (!open || saving.current) return;
    saving.current = true;
    dispatch({ type: 'enregistrement-debut' });
    try {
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
    } finally {
      saving.current = false;
    }
  };

  // ---- delete
  const askDelete = (request: DeleteRequest) => {
    if (!rights.peutSupprimer) {
      dispatch({ type: 'dialogue', dialog: null });
      return dispatch({ type: 'message', message: DELETE_REFUSED });
    }
    dispatch({ type: 'dialogue', dialog: { kind: 'suppression', request } });
  };
  const confirmDelete = async (request: DeleteRequest) => {
    if (current.current.deleting) return;
    dispatch({ type: 'suppression-debut' });
    const outcome = await deleteAction(rights, gateway, request.ids);
    if (outcome.kind !== 'supprime') {
      dispatch({ type: 'dialogue', dialog: null });
      dispatch({ type: 'message', message: outcome.message });
      if (outcome.kind === 'echec') await reload();
      return;
    }
    dispatch({ type: 'suppression-fin', removed: outcome.ids, message: outcome.message });
    await dataChanged();
  };

  // ---- CSV
  const csvImport = useCsvImport({
    module,
    rights,
    gateway,
    dispatch,
    onImported: dataChanged,
  });
  const doExport = async () => {
    dispatch({ type: 'outils', open: false });
    if (displayed.length === 0) return;
    const result = await exportCsv(module, displayed);
    dispatch({ type: 'message', message: result.message });
  };

  // ---- drawing
  const statusField = module.champs.find((f) => f.type === 'statut');
  const importing = state.importProgress !== null;
  const phoneTitle =
    view === 'formulaire'
      ? `${form?.editing ? 'Modifier · ' : 'Nouveau · '}${module.objetCentral}`
      : `Fiche · ${module.objetCentral}`;
  const leaveView = () => dispatch({ type: 'quitter-vue' });
  const firstColumn = module.champs.find((f) => f.cle === module.colonnes[0]);
  const alignTargetField = alignment.target
    ? module.champs.find((f) => f.cle === alignment.target!.fieldKey)
    : undefined;
  const toggleAlignment = () => {
    if (phone) dispatch({ type: 'outils', open: false });
    const record = displayed[0];
    alignment.toggle(
      record && firstColumn ? { recordId: idOf(record), fieldKey: firstColumn.cle, row: 1 } : null,
    );
  };

  return (
    <section
      class={`kavori-workspace${phone ? ' kavori-workspace-phone' : ''}`}
      data-module={module.id}
      aria-busy={state.deleting || importing || form?.saving === true}
    >
      {phone && view !== 'liste' && (
        <div class="kavori-barre-contexte-ws">
          <button type="button" onClick={leaveView}>
            Retour
          </button>
          <strong>{phoneTitle}</strong>
          <button type="button" onClick={leaveView}>
            {view === 'formulaire' ? 'Annuler' : 'Fermer'}
          </button>
        </div>
      )}
      <header class="kavori-ws-entete">
        <div>
          <h2>{module.nom}</h2>
          {state.records !== null && (
            <p class="kavori-ws-compte" data-testid="compte">
              {countLine(displayed, rights.peutEcrire)}
            </p>
          )}
          {searching && <p class="kavori-ws-recherche">Recherche en cours…</p>}
        </div>
        {view !== 'liste' && !phone && (
          <button type="button" class="kavori-bouton-secondaire" onClick={leaveView}>
            Retour à la liste
          </button>
        )}
      </header>

      {state.message && (
        <div class="kavori-ws-message" role="status">
          <span>{state.message}</span>
          <button
            type="button"
            aria-label="Fermer le message"
            onClick={() => dispatch({ type: 'message', message: '' })}
          >
            Fermer
          </button>
        </div>
      )}

      {view === 'liste' && (
        <>
          {phone && (
            <button
              type="button"
              class="kavori-bouton-secondaire kavori-outils-bascule"
              aria-expanded={state.toolsOpen}
              onClick={() => dispatch({ type: 'outils', open: !state.toolsOpen })}
            >
              {state.toolsOpen ? 'Outils ▴' : 'Outils ▾'}
            </button>
          )}
          {(!phone || state.toolsOpen) && (
            <div class="kavori-outils">
              {rights.peutEcrire && csvImport.controls(importing)}
              <button
                type="button"
                class="kavori-bouton-secondaire"
                disabled={displayed.length === 0 || importing}
                onClick={() => void doExport()}
              >
                CSV
              </button>
              {docs.listButtons(
                displayed,
                <button
                  type="button"
                  class="kavori-bouton-secondaire"
                  data-testid={`alignement-cellules-${module.id}`}
                  title="Ajuster l'alignement horizontal, vertical et les marges de chaque cellule du tableau"
                  aria-pressed={alignment.on}
                  onClick={toggleAlignment}
                >
                  {alignmentButtonLabel(alignment.layout)}
                </button>,
              )}
            </div>
          )}
          {state.importProgress && (
            <div class="kavori-import-progres">
              <progress
                aria-label="Import CSV en cours"
                max={state.importProgress.total}
                value={state.importProgress.done}
              />
              <span>
                Import CSV : {state.importProgress.done} / {state.importProgress.total} lignes
              </span>
            </div>
          )}

          <div class="kavori-indicateurs">
            {indicators.map((indicator) => (
              <div key={indicator.libelle} class="kavori-carte" data-testid="indicateur">
                <span class="kavori-carte-libelle">{indicator.libelle}</span>
                <strong class="kavori-carte-valeur">
                  {indicator.estMontant
                    ? moneyDisplay(indicator.value, devise)
                    : String(indicator.value)}
                </strong>
              </div>
            ))}
          </div>

          <div class="kavori-barre-recherche">
            <input
              type="search"
              placeholder="Rechercher…"
              aria-label={`Rechercher dans ${module.nom}`}
              value={context.recherche}
              onInput={(e) => changeContext({ recherche: e.currentTarget.value })}
            />
            <select
              aria-label="Filtrer par statut"
              value={context.filtreStatut}
              onChange={(e) => changeContext({ filtreStatut: e.currentTarget.value })}
            >
              <option value={ALL_STATUSES}>Tous</option>
              {(statusField?.options ?? []).map((o) => (
                <option key={o} value={o}>
                  {o}
                </option>
              ))}
            </select>
            {rights.peutEcrire && (
              <button
                type="button"
                class="kavori-bouton-principal kavori-ajouter"
                aria-label={`Ajouter ${module.objetCentral}`}
                onClick={startNew}
              >
                +
              </button>
            )}
          </div>

          {state.selection.size > 0 && (
            <div class="kavori-barre-selection">
              <button
                type="button"
                class="kavori-bouton-secondaire"
                disabled={docs.busy}
                onClick={() =>
                  void docs.exportSelection(displayed.filter((r) => state.selection.has(idOf(r))))
                }
              >
                Exporter PDF sélection
              </button>
              {rights.peutSupprimer && (
                <button
                  type="button"
                  class="kavori-bouton-danger"
                  onClick={() =>
                    askDelete({
                      ids: [...state.selection],
                      label: `${state.selection.size} élément(s) sélectionné(s)`,
                    })
                  }
                >
                  Supprimer ({state.selection.size})
                </button>
              )}
            </div>
          )}

          {state.loadError !== null ? (
            <div class="kavori-ws-vide kavori-ws-erreur" role="alert">
              <p>{state.loadError}</p>
              <button type="button" class="kavori-bouton-principal" onClick={() => void reload()}>
                Réessayer
              </button>
            </div>
          ) : state.records === null ? (
            <p class="kavori-ws-vide">Chargement des données locales...</p>
          ) : state.records.length === 0 ? (
            <div class="kavori-ws-vide">
              <p>Aucun élément enregistré dans {module.nom}.</p>
              {rights.peutEcrire && (
                <button type="button" class="kavori-bouton-principal" onClick={startNew}>
                  Créer le premier élément
                </button>
              )}
            </div>
          ) : displayed.length === 0 ? (
            <div class="kavori-ws-vide">
              <p>Aucun résultat ne correspond à votre recherche ou à vos filtres.</p>
              <button
                type="button"
                class="kavori-bouton-secondaire"
                onClick={() => changeContext({ recherche: '', filtreStatut: ALL_STATUSES })}
              >
                Effacer les filtres
              </button>
            </div>
          ) : (
            <>
              {alignment.on && (
                <AlignmentToolbar
                  layout={alignment.layout}
                  target={alignment.target}
                  targetField={alignTargetField}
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
                devise={devise}
                phone={phone}
                canWrite={rights.peutEcrire}
                sortColumn={context.triColonne}
                sortDirection={context.triSens}
                onSort={(cle) => changeContext(nextSort(current.current.context, cle))}
                onToggle={(id) => dispatch({ type: 'selection-bascule', id })}
                onToggleAll={() =>
                  dispatch({ type: 'selection-tout', displayedIds: displayed.map(idOf) })
                }
                onOpen={openView}
                onEdit={startEdit}
                onActions={(record) =>
                  dispatch({ type: 'dialogue', dialog: { kind: 'actions', record } })
                }
                alignment={alignment}
              />
            </>
          )}
        </>
      )}

      {view === 'formulaire' && form && (
        <RecordForm
          module={module}
          form={form}
          devise={devise}
          phone={phone}
          showTrain={!training && form.editing === null && props.onTrainRequest !== undefined}
          onField={changeField}
          onRefused={(cle, text) => dispatch({ type: 'champ-refuse', cle, text })}
          onCancel={leaveView}
          onSave={() => void save()}
          onTrain={() => props.onTrainRequest?.(module.id)}
        />
      )}

      {view === 'fiche' && state.openRecord && docs.recordButtons(state.openRecord, phone)}
      {view === 'fiche' && state.openRecord && (
        <RecordSheet
          module={module}
          record={state.openRecord}
          devise={devise}
          rights={rights}
          onEdit={() => startEdit(state.openRecord!)}
          onDelete={() =>
            askDelete({
              ids: [idOf(state.openRecord!)],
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
        onAbandon={() => dispatch({ type: 'abandonner' })}
        onSave={() => void save()}
        onOpen={openView}
        onEdit={startEdit}
        onAskDelete={askDelete}
        onConfirmDelete={(request) => void confirmDelete(request)}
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
    </section>
  );
}
