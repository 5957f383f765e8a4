// The module workspace: one generic screen that runs any module of the catalogue, with its list,
// record form and record view, under the rights of the signed-in account's role.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { compute, type ModuleDefinition, type RecordValues } from '../catalogue';
import type { KavoriDatabase } from '../database';
import type { Rights } from '../../security/accounts';
import { exportCsv, importCsv } from '../csv';
import { moneyDisplay, presentField, isAmountField } from '../field-input';
import {
  ALL_STATUSES,
  countLine,
  defaultListContext,
  displayName,
  draftKey,
  editFormValues,
  indicatorValues,
  newFormValues,
  nextSort,
  normaliseSearch,
  readDraft,
  removeDraft,
  toggleAll,
  writeDraft,
  type IndicatorValue,
  type ListContext,
} from './list-model';
import { ListIndex, type Matches } from './list-index';
import { principalGateway, type RecordGateway } from './record-gateway';
import { DELETE_REFUSED, EDIT_REFUSED, NEW_REFUSED, deleteAction, saveFormAction } from './actions';
import { ListTable, StatusBadge } from './ListTable';
import { RecordForm } from './RecordForm';
import '../../assets/workspace.css';
import { localStore } from '../shell/storage';
import { text } from '../text';

export type { ListContext } from './list-model';
export type WorkspaceView = 'liste' | 'formulaire' | 'fiche';

export interface WorkspaceProps {
  module: ModuleDefinition;
  db: KavoriDatabase;
  account: { identifiant: string; role: string };
  rights: Rights;
  devise: string;
  organisation: Record<string, unknown>;
  training: boolean;
  phone: boolean;
  listContext?: Partial<ListContext>;
  onListContext?: (ctx: ListContext) => void;
  onDirtyChange?: (dirty: boolean) => void;
  onViewChange?: (view: WorkspaceView) => void;
  onDataChanged?: () => void;
  onTrainRequest?: (moduleId: string) => void;
  /** Replaces the record engine, for a secondary device. */
  gateway?: RecordGateway;
  /** Changed by the host screen when fresh data arrived (a new snapshot): the list reloads. */
  refreshToken?: number;
}

const INDICATORS_INLINE_LIMIT = 5000;
const INDICATORS_DELAY_MS = 150;

const idOf = (record: RecordValues) => text(record['id']);

/** Every change of module or training mode starts a fresh workspace. */
export function Workspace(props: WorkspaceProps) {
  return (
    <ModuleWorkspace
      key={`${props.module.id}-${props.training ? 'formation' : 'reel'}`}
      {...props}
    />
  );
}

interface DeleteRequest {
  ids: string[];
  label: string;
}

function ModuleWorkspace(props: WorkspaceProps) {
  const { module, rights, devise, phone, training } = props;
  const gateway = useMemo(
    () =>
      props.gateway ??
      principalGateway(props.db, module.table, props.account.identifiant, training),
    [props.gateway, props.db, module.table, props.account.identifiant, training],
  );

  const [view, setView] = useState<WorkspaceView>('liste');
  const [records, setRecords] = useState<RecordValues[] | null>(null);
  const [context, setContext] = useState<ListContext>(() =>
    defaultListContext(module, props.listContext),
  );
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [formValues, setFormValues] = useState<RecordValues>({});
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState<{ id: string; version: number } | null>(null);
  const [dirty, setDirty] = useState(false);
  const [openRecord, setOpenRecord] = useState<RecordValues | null>(null);
  const [message, setMessage] = useState('');
  const [unsavedOpen, setUnsavedOpen] = useState(false);
  const [deleteRequest, setDeleteRequest] = useState<DeleteRequest | null>(null);
  const [actionsFor, setActionsFor] = useState<RecordValues | null>(null);
  const [toolsOpen, setToolsOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const scrollMemory = useRef(context.scrollY);
  const restoreScroll = useRef<number | null>(context.scrollY > 0 ? context.scrollY : null);
  const fileInput = useRef<HTMLInputElement>(null);

  // ---- loading
  const reload = async () => {
    const loaded = await gateway.load().catch(() => [] as RecordValues[]);
    setRecords(loaded);
    return loaded;
  };
  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reloads only when the source changes
  }, [gateway]);
  const firstRefresh = useRef(true);
  useEffect(() => {
    if (firstRefresh.current) {
      firstRefresh.current = false;
      return;
    }
    void reload().then((loaded) => {
      // An open record view shows the fresh copy of its record.
      setOpenRecord((open) => (open ? (loaded.find((r) => idOf(r) === idOf(open)) ?? open) : open));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reloads only when the shell asks
  }, [props.refreshToken]);
  // On this device the store changes only through this workspace while it is open, and a saved
  // record carries the newest `modifie_le`: the reloaded list is known without reading a store of
  // 100 000 records again. Another gateway (a secondary device) reads its fresh copy.
  const reloadAfterSave = async (saved: RecordValues) => {
    if (props.gateway || records === null) return void (await reload());
    const id = idOf(saved);
    setRecords([saved, ...records.filter((r) => idOf(r) !== id)]);
  };
  const reloadAfterDelete = async (gone: ReadonlySet<string>) => {
    if (props.gateway || records === null) return void (await reload());
    setRecords(records.filter((r) => !gone.has(idOf(r))));
  };

  // ---- reports to the shell
  // The shell's callbacks change on every render; the reports follow the workspace's own state.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => props.onViewChange?.(view), [view]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => props.onDirtyChange?.(view === 'formulaire' && dirty), [view, dirty]);
  const writeContext = (next: ListContext) => props.onListContext?.(next);
  const changeContext = (change: Partial<ListContext>) => {
    const next = { ...context, ...change };
    setContext(next);
    writeContext(next);
  };

  // ---- displayed list: the index is built once per load; a sort change reorders numbers, a
  // keystroke searches one long text (or only the previous matches), the status filter and the
  // sort order are applied in one walk.
  const index = useMemo(() => (records ? new ListIndex(module, records) : null), [records, module]);
  useEffect(() => {
    if (!index) return;
    // Search texts are built once the list has been painted.
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => index.prepare(), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [index]);
  const order = useMemo(
    () => (index ? index.order(context.triColonne, context.triSens) : new Int32Array(0)),
    [index, context.triColonne, context.triSens],
  );
  const lastMatches = useRef<{ index: ListIndex<RecordValues>; matches: Matches } | null>(null);
  const matches = useMemo(() => {
    const needle = normaliseSearch(context.recherche);
    if (!index || needle === '') return null;
    const previous = lastMatches.current?.index === index ? lastMatches.current.matches : null;
    const found = index.search(needle, previous);
    lastMatches.current = { index, matches: found };
    return found;
  }, [index, context.recherche]);
  const displayed = useMemo(
    () => (index ? index.displayed(order, context.filtreStatut, matches) : []),
    [index, order, context.filtreStatut, matches],
  );
  // Indicators of a long list follow just after the list is painted, so that typing stays fluid.
  const immediate = displayed.length <= INDICATORS_INLINE_LIMIT;
  const inlineIndicators = useMemo(
    () => (immediate ? indicatorValues(module, displayed) : null),
    [immediate, module, displayed],
  );
  const [lateIndicators, setLateIndicators] = useState<IndicatorValue[]>([]);
  useEffect(() => {
    if (immediate) return;
    // Computed once typing pauses, never between a keystroke and its repaint.
    const timer = setTimeout(
      () => setLateIndicators(indicatorValues(module, displayed)),
      INDICATORS_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [immediate, module, displayed]);
  const indicators = inlineIndicators ?? lateIndicators;

  // ---- scroll memory
  const rememberScroll = () => {
    scrollMemory.current = window.scrollY;
    writeContext({ ...context, scrollY: window.scrollY });
  };
  const showList = () => {
    setView('liste');
    restoreScroll.current = scrollMemory.current;
  };
  useLayoutEffect(() => {
    if (view !== 'liste' || records === null || restoreScroll.current === null) return;
    const y = restoreScroll.current;
    restoreScroll.current = null;
    window.scrollTo(0, y);
  }, [view, records]);

  // ---- new, edit, field change
  const startNew = () => {
    if (!rights.peutEcrire) return setMessage(NEW_REFUSED);
    rememberScroll();
    setFormValues(newFormValues(module, readDraft(localStore(), draftKey(module, training))));
    setEditing(null);
    setFieldErrors({});
    setDirty(false);
    setActionsFor(null);
    setView('formulaire');
    window.scrollTo(0, 0);
  };
  const startEdit = (record: RecordValues) => {
    if (!rights.peutEcrire) return setMessage(EDIT_REFUSED);
    if (view === 'liste') rememberScroll();
    const version = Number(record['version_enregistrement']);
    setFormValues(editFormValues(module, record));
    setEditing({
      id: idOf(record),
      version: Number.isFinite(version) && version > 0 ? version : 1,
    });
    setFieldErrors({});
    setDirty(false);
    setActionsFor(null);
    setView('formulaire');
    window.scrollTo(0, 0);
  };
  const openView = (record: RecordValues) => {
    if (view === 'liste') rememberScroll();
    setOpenRecord(record);
    setActionsFor(null);
    setView('fiche');
    window.scrollTo(0, 0);
  };
  const changeField = (cle: string, value: unknown) => {
    setFormValues((old) => {
      // Computed fields follow every change, shown read-only.
      const next = compute(module, { ...old, [cle]: value });
      if (!editing) writeDraft(localStore(), draftKey(module, training), next);
      return next;
    });
    setDirty(true);
  };

  // ---- save
  const save = async () => {
    setBusy(true);
    const outcome = await saveFormAction(module, rights, gateway, formValues, editing);
    setBusy(false);
    if (outcome.kind === 'refuse') return setMessage(outcome.message);
    if (outcome.kind === 'invalide') {
      setFieldErrors(outcome.errors);
      setUnsavedOpen(false);
      return;
    }
    setFieldErrors({});
    if (outcome.kind === 'echec') {
      setMessage(outcome.message);
      setUnsavedOpen(false);
      if (outcome.conflict) {
        setDirty(false);
        showList();
      }
      return;
    }
    if (!editing) removeDraft(localStore(), draftKey(module, training));
    setMessage(outcome.message);
    setDirty(false);
    setUnsavedOpen(false);
    setOpenRecord(outcome.record);
    await reloadAfterSave(outcome.record);
    props.onDataChanged?.();
    showList();
  };

  // ---- leaving the form or the record view
  const leaveView = () => {
    if (view === 'formulaire' && dirty) {
      setUnsavedOpen(true);
      return;
    }
    showList();
  };
  const abandon = () => {
    setUnsavedOpen(false);
    setDirty(false);
    showList();
  };

  // ---- delete
  const askDelete = (request: DeleteRequest) => {
    setActionsFor(null);
    if (!rights.peutSupprimer) return setMessage(DELETE_REFUSED);
    setDeleteRequest(request);
  };
  const confirmDelete = async () => {
    const request = deleteRequest;
    if (!request) return;
    setBusy(true);
    const outcome = await deleteAction(rights, gateway, request.ids);
    setBusy(false);
    setDeleteRequest(null);
    if (outcome.kind !== 'supprime') {
      setMessage(outcome.message);
      if (outcome.kind === 'echec') await reload();
      return;
    }
    const gone = new Set(outcome.ids);
    setSelection((old) => new Set([...old].filter((id) => !gone.has(id))));
    if (view === 'fiche' && openRecord && gone.has(idOf(openRecord))) {
      setOpenRecord(null);
      showList();
    }
    await reloadAfterDelete(gone);
    props.onDataChanged?.();
    setMessage(outcome.message);
  };

  // ---- back request from the shell
  const backState = useRef({ unsavedOpen, toolsOpen, deleteRequest, actionsFor, view, leaveView });
  backState.current = { unsavedOpen, toolsOpen, deleteRequest, actionsFor, view, leaveView };
  useEffect(() => {
    const onBack = (event: Event) => {
      const s = backState.current;
      if (s.unsavedOpen) setUnsavedOpen(false);
      else if (s.toolsOpen) setToolsOpen(false);
      else if (s.deleteRequest) setDeleteRequest(null);
      else if (s.actionsFor) setActionsFor(null);
      else if (s.view !== 'liste') s.leaveView();
      else return;
      event.preventDefault();
    };
    window.addEventListener('kavori-back-module', onBack);
    return () => window.removeEventListener('kavori-back-module', onBack);
  }, []);

  // ---- CSV
  const doExport = async () => {
    setToolsOpen(false);
    if (displayed.length === 0) return;
    const result = await exportCsv(module, displayed);
    setMessage(result.message);
  };
  const doImport = async (file: File | undefined) => {
    setToolsOpen(false);
    if (!file) return;
    setBusy(true);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const result = await importCsv(module, bytes, rights.peutEcrire, async (values) =>
        gateway.save(values),
      );
      if (result.imported > 0 || result.ok) {
        await reload();
        props.onDataChanged?.();
      }
      setMessage(result.message);
    } catch {
      setMessage("Impossible de lire ce fichier CSV. Vérifiez l'encodage UTF-8 et les colonnes.");
    } finally {
      setBusy(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  // ---- drawing
  const statusField = module.champs.find((f) => f.type === 'statut');
  const phoneTitle =
    view === 'formulaire'
      ? `${editing ? 'Modifier · ' : 'Nouveau · '}${module.objetCentral}`
      : `Fiche · ${module.objetCentral}`;

  return (
    <section
      class={`kavori-workspace${phone ? ' kavori-workspace-phone' : ''}`}
      data-module={module.id}
      aria-busy={busy}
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
          <p class="kavori-ws-compte" data-testid="compte">
            {countLine(displayed, rights.peutEcrire)}
          </p>
        </div>
        {view !== 'liste' && !phone && (
          <button type="button" class="kavori-bouton-secondaire" onClick={leaveView}>
            Retour à la liste
          </button>
        )}
      </header>

      {message && (
        <div class="kavori-ws-message" role="status">
          <span>{message}</span>
          <button type="button" aria-label="Fermer le message" onClick={() => setMessage('')}>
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
              aria-expanded={toolsOpen}
              onClick={() => setToolsOpen(!toolsOpen)}
            >
              {toolsOpen ? 'Outils ▴' : 'Outils ▾'}
            </button>
          )}
          {(!phone || toolsOpen) && (
            <div class="kavori-outils">
              {rights.peutEcrire && (
                <>
                  <button
                    type="button"
                    class="kavori-bouton-secondaire"
                    onClick={() => fileInput.current?.click()}
                  >
                    Importer CSV
                  </button>
                  <input
                    ref={fileInput}
                    type="file"
                    accept=".csv,text/csv"
                    class="kavori-cache"
                    aria-label="Fichier CSV à importer"
                    onChange={(e) => void doImport(e.currentTarget.files?.[0])}
                  />
                </>
              )}
              <button
                type="button"
                class="kavori-bouton-secondaire"
                disabled={displayed.length === 0}
                onClick={() => void doExport()}
              >
                CSV
              </button>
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

          {selection.size > 0 && rights.peutSupprimer && (
            <div class="kavori-barre-selection">
              <button
                type="button"
                class="kavori-bouton-danger"
                onClick={() =>
                  askDelete({
                    ids: [...selection],
                    label: `${selection.size} élément(s) sélectionné(s)`,
                  })
                }
              >
                Supprimer ({selection.size})
              </button>
            </div>
          )}

          {records === null ? (
            <p class="kavori-ws-vide">Chargement des données locales...</p>
          ) : records.length === 0 ? (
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
            <ListTable
              module={module}
              displayed={displayed}
              selection={selection}
              devise={devise}
              phone={phone}
              canWrite={rights.peutEcrire}
              sortColumn={context.triColonne}
              sortDirection={context.triSens}
              onSort={(cle) => changeContext(nextSort(context, cle))}
              onToggle={(id) =>
                setSelection((old) => {
                  const next = new Set(old);
                  if (next.has(id)) next.delete(id);
                  else next.add(id);
                  return next;
                })
              }
              onToggleAll={() => setSelection((old) => toggleAll(old, displayed.map(idOf)))}
              onOpen={openView}
              onEdit={startEdit}
              onActions={setActionsFor}
            />
          )}
        </>
      )}

      {view === 'formulaire' && (
        <RecordForm
          module={module}
          values={formValues}
          errors={fieldErrors}
          devise={devise}
          phone={phone}
          editing={editing !== null}
          showTrain={!training && editing === null && props.onTrainRequest !== undefined}
          onField={changeField}
          onCancel={leaveView}
          onSave={() => void save()}
          onTrain={() => props.onTrainRequest?.(module.id)}
        />
      )}

      {view === 'fiche' && openRecord && (
        <RecordSheet
          module={module}
          record={openRecord}
          devise={devise}
          rights={rights}
          onEdit={() => startEdit(openRecord)}
          onDelete={() =>
            askDelete({ ids: [idOf(openRecord)], label: `cette fiche (${module.objetCentral})` })
          }
        />
      )}

      {actionsFor && (
        <div class="kavori-voile" onClick={() => setActionsFor(null)}>
          <div
            class="kavori-feuille-actions"
            role="dialog"
            aria-label={`Actions pour ${displayName(actionsFor)}`}
            onClick={(e) => e.stopPropagation()}
          >
            <div class="kavori-feuille-barre">
              <button type="button" onClick={() => setActionsFor(null)}>
                Retour
              </button>
              <strong>{displayName(actionsFor)}</strong>
              <button type="button" onClick={() => setActionsFor(null)}>
                Fermer
              </button>
            </div>
            <button type="button" onClick={() => openView(actionsFor)}>
              Ouvrir la fiche détaillée
            </button>
            {rights.peutEcrire && (
              <button type="button" onClick={() => startEdit(actionsFor)}>
                Modifier l'enregistrement
              </button>
            )}
            {rights.peutSupprimer && (
              <button
                type="button"
                class="kavori-danger-texte"
                onClick={() =>
                  askDelete({ ids: [idOf(actionsFor)], label: displayName(actionsFor) })
                }
              >
                Supprimer
              </button>
            )}
          </div>
        </div>
      )}

      {unsavedOpen && (
        <div class="kavori-voile">
          <div
            class="kavori-dialogue"
            role="dialog"
            aria-modal="true"
            aria-label="Modifications non enregistrées"
          >
            <h3>Modifications non enregistrées</h3>
            <p>
              Vous avez commencé à renseigner ce formulaire. Souhaitez-vous enregistrer avant de
              quitter ou abandonner vos modifications ?
            </p>
            <div class="kavori-dialogue-actions">
              <button
                type="button"
                class="kavori-bouton-secondaire"
                onClick={() => setUnsavedOpen(false)}
              >
                Continuer la saisie
              </button>
              <button type="button" class="kavori-bouton-secondaire" onClick={abandon}>
                Abandonner
              </button>
              <button type="button" class="kavori-bouton-principal" onClick={() => void save()}>
                Enregistrer
              </button>
            </div>
          </div>
        </div>
      )}

      {deleteRequest && (
        <div class="kavori-voile">
          <div
            class="kavori-dialogue"
            role="dialog"
            aria-modal="true"
            aria-label="Confirmer la suppression"
          >
            <h3>Confirmer la suppression</h3>
            <p>
              Voulez-vous supprimer définitivement <strong>{deleteRequest.label}</strong> ? Cette
              opération est enregistrée dans le journal d'audit SHA-256.
            </p>
            <div class="kavori-dialogue-actions">
              <button
                type="button"
                class="kavori-bouton-secondaire"
                onClick={() => setDeleteRequest(null)}
              >
                Annuler
              </button>
              <button
                type="button"
                class="kavori-bouton-danger"
                disabled={busy}
                onClick={() => void confirmDelete()}
              >
                Confirmer la suppression
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}

function RecordSheet(props: {
  module: ModuleDefinition;
  record: RecordValues;
  devise: string;
  rights: Rights;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { module, record, devise, rights } = props;
  const firstColumn = text(record[module.colonnes[0] ?? '']);
  const title = firstColumn || idOf(record).slice(0, 8);
  return (
    <article class="kavori-fiche">
      <h3>
        Fiche {module.objetCentral} — {title}
      </h3>
      <p class="kavori-fiche-version">Version {text(record['version_enregistrement'])}</p>
      {text(record['statut']) && <StatusBadge status={record['statut']} />}
      <dl class="kavori-fiche-champs">
        {module.champs.map((field) => {
          const present =
            field.cle in record && record[field.cle] !== undefined && record[field.cle] !== null;
          const shown = !present
            ? '—'
            : isAmountField(field)
              ? moneyDisplay(record[field.cle], devise)
              : text(record[field.cle]);
          const full = field.type === 'textarea' || shown.length > 26;
          return (
            <div key={field.cle} class={full ? 'kavori-fiche-champ plein' : 'kavori-fiche-champ'}>
              <dt>{presentField(field, devise).label}</dt>
              <dd>{shown}</dd>
            </div>
          );
        })}
      </dl>
      <div class="kavori-fiche-actions">
        {rights.peutSupprimer && (
          <button type="button" class="kavori-bouton-danger" onClick={props.onDelete}>
            Supprimer
          </button>
        )}
        {rights.peutEcrire && (
          <button type="button" class="kavori-bouton-principal" onClick={props.onEdit}>
            Modifier
          </button>
        )}
      </div>
    </article>
  );
}
