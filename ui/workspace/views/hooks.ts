// The workspace's side effects, each in a small hook: loading the records, keeping the displayed
// list and its indicators, restoring the scroll position, answering the shell's back request and
// reporting the view and the pending changes to the shell.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Dispatch } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import { normaliseSearch, type ListContext } from '../list-display';
import { indicatorValues, IndicatorTally, type IndicatorValue } from '../list-summary';
import { ListIndex } from '../list-index';
import type { RecordGateway, RecordsChange } from '../record-gateway';
import { databaseFailureText } from '../../core/database';
import { consumesBack, type WorkspaceAction, type WorkspaceState } from '../state';

export const LOAD_FAILED_MESSAGE = 'Les données locales n’ont pas pu être lues.';

/** The French text for a failed read: what failed, then the database's own French reason. */
export function loadFailureText(error: unknown): string {
  return databaseFailureText(LOAD_FAILED_MESSAGE, error);
}

/**
 * Loads the records when the workspace opens, when the host screen says fresh data arrived, and
 * on demand (retry). A failed read is a failure, never an empty register. Then follows the change
 * notices of the gateway: only the records a write named are read again, whoever wrote them (this
 * window or another one); a notice that arrives during a load is applied after it.
 */
export function useRecordLoading(
  gateway: RecordGateway,
  dispatch: Dispatch<WorkspaceAction>,
  refreshToken: number | undefined,
): () => Promise<void> {
  const latest = useRef(0);
  const loading = useRef(false);
  const missed = useRef<RecordsChange[]>([]);
  const load = useCallback(async () => {
    const ticket = (latest.current += 1);
    loading.current = true;
    missed.current = [];
    try {
      const records = await gateway.load();
      if (ticket !== latest.current) return;
      dispatch({ type: 'charge', records });
      for (const change of missed.current) {
        dispatch({ type: 'fiches-changees', changed: change.changed, removed: change.removed });
      }
    } catch (error) {
      if (ticket === latest.current) {
        dispatch({ type: 'echec-chargement', message: loadFailureText(error) });
      }
    } finally {
      if (ticket === latest.current) {
        loading.current = false;
        missed.current = [];
      }
    }
  }, [gateway, dispatch]);
  useEffect(() => {
    dispatch({ type: 'chargement' });
    void load();
    return gateway.watch?.((change) => {
      if (change === null) {
        void load();
      } else if (loading.current) {
        missed.current.push(change);
      } else {
        dispatch({ type: 'fiches-changees', changed: change.changed, removed: change.removed });
      }
    });
  }, [gateway, load, dispatch]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reloads only when the host screen asks
  }, [refreshToken]);
  return async () => {
    dispatch({ type: 'chargement' });
    await load();
  };
}

const INDICATORS_INLINE_LIMIT = 5000;
const INDICATORS_DELAY_MS = 150;
const INDICATORS_SLICE = 4000;

/**
 * The displayed list: the index is built once per load and follows the changes; a sort change
 * reorders numbers, a keystroke searches one long text (or only the previous matches), the status
 * filter and the sort order are applied in one walk. Indicators of a long list follow once typing
 * pauses.
 */
export function useDisplayedList(
  module: ModuleDefinition,
  records: RecordValues[] | null,
  context: ListContext,
): { displayed: readonly RecordValues[]; indicators: IndicatorValue[]; searching: boolean } {
  // After a change notice the index follows the previous one instead of being built again.
  const previousIndex = useRef<ListIndex<RecordValues> | null>(null);
  const index = useMemo(() => {
    if (!records) return null;
    const previous = previousIndex.current;
    return previous ? ListIndex.after(previous, records, module) : new ListIndex(module, records);
  }, [records, module]);
  previousIndex.current = index;
  // Raised when the index has built every search text: a search made meanwhile is made again.
  const [built, setBuilt] = useState(0);
  useEffect(() => {
    if (!index) return;
    return index.prepareInBackground(() => setBuilt((n) => n + 1));
  }, [index]);
  const order = useMemo(
    () => (index ? index.order(context.triColonne, context.triSens) : new Int32Array(0)),
    [index, context.triColonne, context.triSens],
  );
  const matches = useMemo(() => {
    const needle = normaliseSearch(context.recherche);
    if (!index || needle === '') return null;
    return index.search(needle);
    // `built` is a dependency on purpose: the search is made again once every text is built.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index, context.recherche, built]);
  const displayed = useMemo(
    () => (index ? index.displayed(order, context.filtreStatut, matches) : []),
    [index, order, context.filtreStatut, matches],
  );
  const immediate = displayed.length <= INDICATORS_INLINE_LIMIT;
  const inline = useMemo(
    () => (immediate ? indicatorValues(module, displayed) : null),
    [immediate, module, displayed],
  );
  const [late, setLate] = useState<IndicatorValue[]>([]);
  useEffect(() => {
    if (immediate) return;
    // Computed once typing pauses, never between a keystroke and its repaint, and in slices: a
    // keystroke that comes meanwhile waits for one slice at most, then the tally starts again.
    const tally = new IndicatorTally(module, displayed);
    const step = () => {
      if (tally.addNext(INDICATORS_SLICE)) setLate(tally.values());
      else timer = setTimeout(step, 0);
    };
    let timer = setTimeout(step, INDICATORS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [immediate, module, displayed]);
  return { displayed, indicators: inline ?? late, searching: matches?.partial === true };
}

/**
 * The list's scroll position: remembered when a form or record view opens, restored when the list
 * comes back.
 */
export function useScrollMemory(state: WorkspaceState, initial: number) {
  const memory = useRef(initial);
  const pending = useRef<number | null>(initial > 0 ? initial : null);
  const previousView = useRef(state.view);
  useLayoutEffect(() => {
    const before = previousView.current;
    previousView.current = state.view;
    if (before !== 'liste' && state.view === 'liste') pending.current = memory.current;
    if (before === 'liste' && state.view !== 'liste') window.scrollTo(0, 0);
  }, [state.view]);
  useLayoutEffect(() => {
    if (state.view !== 'liste' || state.records === null || pending.current === null) return;
    const y = pending.current;
    pending.current = null;
    window.scrollTo(0, y);
  }, [state.view, state.records]);
  return {
    /** Called just before leaving the list. */
    remember: () => {
      memory.current = window.scrollY;
      return window.scrollY;
    },
  };
}

/** The shell's back request: consumed while something of the workspace is open. */
export function useBackRequest(state: WorkspaceState, dispatch: Dispatch<WorkspaceAction>) {
  const current = useRef(state);
  current.current = state;
  useEffect(() => {
    const onBack = (event: Event) => {
      if (!consumesBack(current.current)) return;
      dispatch({ type: 'retour' });
      event.preventDefault();
    };
    window.addEventListener('kavori-back-module', onBack);
    return () => window.removeEventListener('kavori-back-module', onBack);
  }, [dispatch]);
}

/** The current view, and pending changes while the view is the form, reported to the shell. */
export function useShellReports(
  state: WorkspaceState,
  onViewChange?: (view: WorkspaceState['view']) => void,
  onDirtyChange?: (dirty: boolean) => void,
) {
  const dirty = state.view === 'formulaire' && state.form?.dirty === true;
  // The shell's callbacks change on every render; the reports follow the workspace's own state.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => onViewChange?.(state.view), [state.view]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => onDirtyChange?.(dirty), [dirty]);
}

/**
 * How long after a save the list ignores clicks where the save was pressed: longer than the
 * interval that makes two clicks a double click, short enough that a deliberate click there goes
 * through.
 */
export const AFTER_SAVE_QUIET_MS = 600;
/** How far from the press on "Enregistrer" a click still counts as its repetition. */
const SAME_PLACE_PX = 12;

/**
 * A save replaces the form with the list at once, so the second click of a double click on
 * "Enregistrer" (or a hurried second click) would land on whatever row now sits under the pointer
 * and open another record. Clicks at the place of the last press before the save are stopped
 * before they reach the list until it is drawn (`ready`: a list read again from another device
 * shows its rows later) and for a moment after; clicks anywhere else go through, and a press
 * anywhere else or a key ends the quiet at once: the person has moved on, and the next
 * "Enregistrer" under the same pointer is a new save.
 */
export function useQuietAfterSave(saves: number, ready: boolean) {
  const area = useRef<HTMLElement>(null);
  const lastPress = useRef<{ x: number; y: number } | null>(null);
  const settled = useRef(0);
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const onPress = (event: PointerEvent) => {
      lastPress.current = { x: event.clientX, y: event.clientY };
    };
    element.addEventListener('pointerdown', onPress, true);
    return () => element.removeEventListener('pointerdown', onPress, true);
  }, []);
  const place = useRef<{ x: number; y: number } | null>(null);
  const placeFor = useRef(0);
  useLayoutEffect(() => {
    const element = area.current;
    if (saves === settled.current || !element) return;
    // The place is taken once per save: the presses of the repeated click do not move it.
    if (saves !== placeFor.current) {
      placeFor.current = saves;
      place.current = lastPress.current;
    }
    const at = place.current;
    if (!at) return;
    const swallow = (event: MouseEvent) => {
      if (Math.hypot(event.clientX - at.x, event.clientY - at.y) > SAME_PLACE_PX) return;
      event.stopPropagation();
      event.preventDefault();
    };
    const kinds = ['click', 'dblclick', 'auxclick'] as const;
    const settle = () => {
      settled.current = saves;
      release();
    };
    const movedOn = (event: Event) => {
      if (
        event instanceof PointerEvent &&
        Math.hypot(event.clientX - at.x, event.clientY - at.y) <= SAME_PLACE_PX
      )
        return;
      settle();
    };
    for (const kind of kinds) element.addEventListener(kind, swallow, true);
    element.addEventListener('pointerdown', movedOn, true);
    element.addEventListener('keydown', movedOn, true);
    const release = () => {
      for (const kind of kinds) element.removeEventListener(kind, swallow, true);
      element.removeEventListener('pointerdown', movedOn, true);
      element.removeEventListener('keydown', movedOn, true);
    };
    const timer = ready ? setTimeout(settle, AFTER_SAVE_QUIET_MS) : undefined;
    return () => {
      clearTimeout(timer);
      release();
    };
  }, [saves, ready]);
  return area;
}
