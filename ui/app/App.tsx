// The root of the interface: boot, then the choice between the assistant, the unlock screen and
// the main shell. Each concern lives in its own hook or reducer; this file only puts them together.
import { useCallback, useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { PRODUCT } from '../platform/product';
import type { KavoriDatabase } from '../core/database';
import { BareHeader } from '../components/BareHeader';
import {
  BottomBar,
  ContextBar,
  Header,
  ModulesDrawer,
  PlusDrawer,
  Sidebar,
  type ChromeProps,
} from './Chrome';
import { Dialog } from '../components/Dialog';
import { SCREENS, screenAllowed, type ScreenKey } from './navigation';
import { useKeyboardOpen, usePhoneClass } from '../platform/viewport';
import type { ListContext } from '../workspace/views/Workspace';
import { NO_RIGHTS, rightsOf, type Account } from '../security/accounts';
import {
  DataProtectionDialogs,
  backTakenByDialogs,
  useDataProtection,
} from '../security/views/DataProtection';
import { FirstRunAssistant } from '../security/views/FirstRunAssistant';
import { MANUAL_LOCK_REASON, readAccounts } from '../security/session';
import { INITIAL_TEAM_STATE, teamReducer } from '../security/team-state';
import { UnlockScreen } from '../security/views/UnlockScreen';
import { resolveHeldConflict } from '../lan/principal/received-conflicts';
import { useLanSharing } from '../lan/principal/views/use-lan-sharing';
import { useBoot, type BootResult } from './boot';
import { useLockWatch } from './lock-watch';
import { initialNavigation, navigationReducer } from './navigation-state';
import { SCREEN_VIEWS, type AppDialog, type ScreenContext } from './screens';
import { trainingAfterUnlock, useSession } from './session-state';
import { useAudit } from './use-audit';
import { useBackRequest } from './use-back-request';
import { useDisplay } from './use-display';
import { useOrganisation } from './use-organisation';
import { useRecordCounts, useSamples } from './use-records';
import {
  SecondaryJoin,
  useSecondaryLinks,
  useSecondaryShell,
} from '../lan/secondary/views/SecondaryShell';

const Loading = () => <p style={{ padding: '24px' }}>{`Chargement de ${PRODUCT.nom}...`}</p>;

export function App() {
  const boot = useBoot();
  if (boot.phase === 'loading') return <Loading />;
  if (boot.phase === 'failed') {
    return (
      <p class="kavori-erreur" role="alert" style={{ padding: '24px' }}>
        {boot.message}
      </p>
    );
  }
  return <Application boot={boot.result} />;
}

/** The booted application. Its state outlives the lock: training, lists, messages, dialogs. */
function Application({ boot }: { boot: BootResult }) {
  const { db, secondary } = boot;
  const { session, enter, lock } = useSession(boot.session);
  const wifi = useSecondaryShell(boot.lan);
  const account = wifi ? wifi.account : session.account;
  const rights = account ? rightsOf(account.role) : NO_RIGHTS;
  const actor = account?.identifiant ?? 'proprietaire';

  const phone = usePhoneClass();
  const keyboardOpen = useKeyboardOpen();
  const display = useDisplay(account?.id, phone);
  const [navigation, dispatch] = useReducer(navigationReducer, undefined, initialNavigation);
  const organisation = useOrganisation(db, boot.structure, actor);
  const records = useRecordCounts(db, boot.counts);
  const { counts, recount } = wifi ?? records;
  const samples = useSamples(db, actor, recount);
  const audit = useAudit(db);
  const [dashboardMessage, setDashboardMessage] = useState('');
  // Training mode stays on across screens and locks until the banner turns it off.
  const [training, setTraining] = useState(false);
  // Search, filter, sort and scroll of each module's list, for this session only.
  const [listContexts, setListContexts] = useState<Record<string, ListContext>>({});
  const [dialog, showDialog] = useState<AppDialog | undefined>();
  const [team, dispatchTeam] = useReducer(teamReducer, {
    ...INITIAL_TEAM_STATE,
    invitations: boot.invitations,
  });
  const [accounts, setAccounts] = useState(boot.accounts);
  const rereadAccounts = useCallback(async () => {
    try {
      setAccounts(await readAccounts(db));
    } catch {
      // The team screen keeps the accounts it read last.
    }
  }, [db]);
  const [lanState, setLanState] = useState(boot.lanState);
  const protection = useDataProtection({
    db,
    actor,
    structure: organisation.structure,
    onStructureRestored: organisation.setStructure,
    onDataChanged: () => void recount(),
    onBackupMessage: organisation.setMessage,
    // The sync package buttons sit on the Équipe screen: their messages show in its message line.
    onSyncMessage: (message) => dispatchTeam({ type: 'message', message }),
    // On the principal device: the secondary devices' changes it kept instead of applying.
    resolveWifi: wifi
      ? wifi.resolveConflict
      : (conflict, choice) => resolveHeldConflict(db, conflict, choice, actor),
  });
  const sharing = useLanSharing({
    db,
    status: lanState,
    setStatus: setLanState,
    structure: organisation.structure,
    invitations: team.invitations,
    onAccounts: rereadAccounts,
    onInvitations: (invitations) => dispatchTeam({ type: 'invitations', invitations }),
    onApplied: () => void recount(),
    onConflicts: (conflicts) => protection.dispatchConflicts({ type: 'ajouter', conflicts }),
  });
  useSecondaryLinks(wifi, protection.dispatchConflicts, organisation.setStructure, () =>
    dispatch({ type: 'home' }),
  );

  // A form with changes that a lock closes is kept by its workspace ("kavori-lock"); the same
  // account finds it open again after the unlock instead of the dashboard.
  const formAtLock = useRef<string | null>(null);
  const latestNavigation = useRef(navigation);
  latestNavigation.current = navigation;
  const lockNow = useCallback(
    (reason: string) => {
      const { screen, formDirty } = latestNavigation.current;
      if (screen === 'module' && formDirty) formAtLock.current = session.account?.id ?? null;
      window.dispatchEvent(new Event('kavori-lock'));
      lock(reason);
      dispatch({ type: 'closeDrawers' });
    },
    [lock, session.account],
  );
  useLockWatch(!secondary && !session.locked && account ? account.id : undefined, lockNow);

  const signIn = (signedIn: Account) => {
    setTraining((on) => trainingAfterUnlock(on, session.account, signedIn));
    enter(signedIn);
    const back = formAtLock.current !== null && formAtLock.current === signedIn.id;
    formAtLock.current = null;
    if (!back) dispatch({ type: 'home' });
  };

  const access = { rights, secondary };
  const goTo = (screen: ScreenKey, reset = false) =>
    dispatch({ type: 'goTo', screen, reset, access });
  const openModule = (moduleId: string) => dispatch({ type: 'openModule', moduleId });

  const ctx: ScreenContext | undefined = account && {
    db,
    account,
    rights,
    secondary,
    phone,
    navigation,
    dispatch,
    openModule,
    goTo,
    organisation,
    display,
    audit,
    counts,
    recount,
    samples,
    dashboardMessage,
    setDashboardMessage,
    training,
    setTraining,
    listContexts,
    setListContext: (moduleId, context) =>
      setListContexts((all) => ({ ...all, [moduleId]: context })),
    showDialog,
    accounts,
    rereadAccounts,
    team,
    dispatchTeam,
    lanState,
    setLanState,
    sharing,
    protection,
    ...(wifi ? { lan: wifi } : {}),
  };

  // The arrival work of a screen runs once per arrival, after the screen is drawn.
  const latestCtx = useRef(ctx);
  latestCtx.current = ctx;
  useEffect(() => {
    const arrival = navigation.arrival;
    const current = latestCtx.current;
    if (arrival.count === 0 || !current) return;
    // A status message belongs to the screen that showed it: leaving that screen ends it.
    if (arrival.elsewhere) {
      current.setDashboardMessage('');
      current.organisation.setMessage('');
      current.dispatchTeam({ type: 'message', message: '' });
      current.protection.closeNotice();
    }
    if (!arrival.back) window.scrollTo(0, 0);
    SCREEN_VIEWS[arrival.screen].arrive?.(current, arrival.back);
  }, [navigation.arrival]);

  const protectionDialogOpen = protection.backupDialog !== undefined || protection.queue.length > 0;
  useBackRequest({
    navigation,
    dispatch,
    dialog: dialog ?? (protectionDialogOpen ? protection : undefined),
    closeDialog: () => {
      if (dialog) showDialog(undefined);
      else backTakenByDialogs(protection);
    },
  });

  if (wifi && (!account || !ctx)) return <SecondaryJoin shell={wifi} />;

  if (!account || !ctx) {
    return (
      <>
        <BareHeader />
        <FirstRunAssistant
          db={db}
          onCreated={(created, structure) => {
            organisation.setStructure(structure);
            signIn(created);
          }}
        />
      </>
    );
  }

  if (session.locked) {
    return (
      <>
        <BareHeader />
        <UnlockGate db={db} reason={session.reason} onUnlocked={signIn} />
      </>
    );
  }

  const screen = navigation.screen;
  const descriptor = SCREENS[screen];
  const chrome: ChromeProps = {
    screen,
    moduleId: navigation.moduleId,
    rights,
    secondary,
    phone,
    theme: display.theme,
    identifiant: account.identifiant,
    modulesOpen: navigation.modulesOpen,
    plusOpen: navigation.plusOpen,
    sidebarCollapsed: navigation.sidebarCollapsed,
    bottomBarVisible:
      descriptor.afficherBarreInferieure &&
      !(screen === 'module' && navigation.workspaceView !== 'liste') &&
      !keyboardOpen,
    onBack: () => window.dispatchEvent(new Event('kavori-back')),
    onToggleModules: () => dispatch({ type: 'toggleModules' }),
    onTogglePlus: () => dispatch({ type: 'togglePlus' }),
    onCloseDrawers: () => dispatch({ type: 'closeDrawers' }),
    onToggleSidebar: () => dispatch({ type: 'toggleSidebar' }),
    onToggleTheme: () => {
      display.toggleTheme();
      dispatch({ type: 'closeDrawers' });
    },
    onLock: wifi ? wifi.signOut : () => lockNow(MANUAL_LOCK_REASON),
    onOpenModule: openModule,
    onGo: goTo,
  };

  return (
    <div class={`kavori-shell${keyboardOpen ? ' kavori-kb' : ''}`}>
      {wifi?.banner}
      {training && (
        <div class="kavori-banner-formation" role="status">
          <span>Mode formation — Données fictives isolées</span>
          <button type="button" class="kavori-secondaire" onClick={() => setTraining(false)}>
            Revenir au mode opérationnel
          </button>
        </div>
      )}
      <Header {...chrome} />
      <ModulesDrawer {...chrome} />
      <div class="kavori-corps">
        <Sidebar {...chrome} />
        <main class="kavori-principal">
          <ContextBar {...chrome} />
          {screenAllowed(screen, rights, secondary) && SCREEN_VIEWS[screen].render(ctx)}
        </main>
      </div>
      <PlusDrawer {...chrome} />
      <BottomBar {...chrome} />
      {navigation.pending && (
        <Dialog
          label="Quitter le formulaire en cours"
          title="Modifications non enregistrées"
          onClose={() => dispatch({ type: 'keepEditing' })}
        >
          <p>
            Un formulaire en cours comporte des modifications non enregistrées. Voulez-vous rester
            sur ce formulaire ou quitter sans enregistrer ?
          </p>
          <div class="kavori-actions">
            <button
              type="button"
              class="kavori-secondaire"
              onClick={() => dispatch({ type: 'keepEditing' })}
            >
              Continuer la saisie
            </button>
            <button
              type="button"
              class="kavori-destructif"
              onClick={() => dispatch({ type: 'leaveWithoutSaving' })}
            >
              Quitter sans enregistrer
            </button>
          </div>
        </Dialog>
      )}
      {dialog?.render(() => showDialog(undefined))}
      <DataProtectionDialogs protection={protection} />
    </div>
  );
}

/** Rereads the accounts each time the unlock screen opens, so revocations made meanwhile apply. */
function UnlockGate(props: {
  db: KavoriDatabase;
  reason: string;
  onUnlocked: (account: Account) => void;
}) {
  const [list, setList] = useState<Account[] | undefined>();
  useEffect(() => {
    readAccounts(props.db).then(setList, () => setList([]));
  }, [props.db]);
  if (!list) return <Loading />;
  return <UnlockScreen accounts={list} reason={props.reason} onUnlocked={props.onUnlocked} />;
}
