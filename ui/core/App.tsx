// The root of the interface: boot, the choice between assistant, unlock and main shell, and the
// shell's session state (screen, back stack, drawers, theme, preferences, locking).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { MODULES, PRODUCT, moduleOrFirst } from './catalogue';
import { openDatabase, type KavoriDatabase } from './database';
import { hasHost, invokeHost } from './host-bridge';
import { latestEntries, verifyChain, type AuditEntry } from './journal';
import { countRecords, generateSamples, removeSamples } from './record-engine';
import { AuditScreen, verificationMessage } from './AuditScreen';
import { BareHeader } from './shell/BareHeader';
import {
  BottomBar,
  ContextBar,
  Header,
  ModulesDrawer,
  PlusDrawer,
  Sidebar,
  type ChromeProps,
} from './shell/Chrome';
import { Dashboard } from './shell/Dashboard';
import { Dialog } from './shell/Dialog';
import { Workspace, type ListContext } from './workspace/Workspace';
import {
  formDefaults,
  persistFormPreferences,
  persistTheme,
  readFormPreferences,
  readTheme,
  type FormPreferences,
  type Theme,
} from './shell/display-preferences';
import {
  SCREENS,
  currentLocation,
  previousLocation,
  pushLocation,
  screenAllowed,
  type Location,
  type ScreenKey,
} from './shell/navigation';
import {
  SESSION_KEY,
  localStore,
  readKey,
  removeKey,
  sessionStore,
  writeKey,
} from './shell/storage';
import { useKeyboardOpen, usePhoneClass } from './shell/viewport';
import { NO_RIGHTS, rightsOf, type Account } from '../security/accounts';
import { FirstRunAssistant } from '../security/FirstRunAssistant';
import { UnlockScreen } from '../security/UnlockScreen';
import { DEFAULT_SAVE_MESSAGE, SettingsScreen } from '../security/SettingsScreen';
import {
  LOCK_CHECK_MS,
  LockWatch,
  MANUAL_LOCK_REASON,
  STARTUP_LOCK_REASON,
  readAccounts,
  resumableAccount,
} from '../security/session';
import {
  defaultStructure,
  mergeStructure,
  readStructure,
  saveStructure,
  type Structure,
} from '../security/structure';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface BootState {
  ready: boolean;
  failure?: string;
  db?: KavoriDatabase;
}

export function App() {
  const [boot, setBoot] = useState<BootState>({ ready: false });
  const [account, setAccount] = useState<Account | undefined>();
  const [locked, setLocked] = useState(false);
  const [lockReason, setLockReason] = useState('');
  const [structure, setStructure] = useState<Structure>(defaultStructure);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [screen, setScreen] = useState<ScreenKey>('accueil');
  const [moduleId, setModuleId] = useState(MODULES[0]!.id);
  const [backStack, setBackStack] = useState<Location[]>([]);
  const [formDirty, setFormDirty] = useState(false);
  const [workspaceView, setWorkspaceView] = useState<'liste' | 'formulaire' | 'fiche'>('liste');
  const [pending, setPending] = useState<(() => void) | undefined>();
  const [modulesOpen, setModulesOpen] = useState(false);
  const [plusOpen, setPlusOpen] = useState(false);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  // Training mode stays on across screens and locks until the banner turns it off.
  const [training, setTraining] = useState(false);
  const [theme, setTheme] = useState<Theme>(() => readTheme(localStore()));
  const phone = usePhoneClass();
  const keyboardOpen = useKeyboardOpen();
  const [prefs, setPrefs] = useState<FormPreferences>(() =>
    readFormPreferences(localStore(), phone),
  );
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [auditEntries, setAuditEntries] = useState<AuditEntry[]>([]);
  const [verification, setVerification] = useState('');
  const [verifying, setVerifying] = useState(false);
  // Held for the team screen and LAN sharing: the stored invitations and the host's server state.
  const [, setInvitations] = useState<unknown[]>([]);
  const [, setLanState] = useState<Record<string, unknown> | undefined>();
  // Search, filter, sort and scroll of each module's list, for this session only.
  const [listContexts, setListContexts] = useState<Record<string, ListContext>>({});
  const secondary = false;

  const db = boot.db;
  const rights = account ? rightsOf(account.role) : NO_RIGHTS;
  const actor = account?.identifiant ?? 'proprietaire';

  const recount = useCallback(async () => {
    if (!db) return;
    try {
      setCounts(await countRecords(db));
    } catch {
      // The dashboard keeps the last counts it could read.
    }
  }, [db]);

  // Boot: open the database, choose the account and the lock state, read the organisation.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const opened = await openDatabase();
        const list = await readAccounts(opened);
        if (list.length > 0) {
          const resumed = resumableAccount(list, readKey(sessionStore(), SESSION_KEY));
          if (resumed) {
            setAccount(resumed);
          } else {
            setAccount(list[0]);
            setLockReason(STARTUP_LOCK_REASON);
            setLocked(true);
          }
        }
        const stored = await readStructure(opened);
        const invitations = (await opened.get('meta', 'invitations_equipe')) as
          { valeur?: unknown } | undefined;
        if (Array.isArray(invitations?.valeur)) setInvitations(invitations.valeur);
        if (hasHost()) {
          try {
            const state = await invokeHost('etat_serveur_wifi', {});
            if (state) setLanState(JSON.parse(state) as Record<string, unknown>);
          } catch {
            // Sharing state is only shown on the team screen; the shell starts without it.
          }
        }
        const recounted = await countRecords(opened);
        if (cancelled) return;
        if (stored) setStructure(stored);
        setCounts(recounted);
        setBoot({ ready: true, db: opened });
      } catch (error) {
        if (!cancelled) {
          setBoot({
            ready: true,
            failure: `Impossible d'ouvrir la base de données locale : ${errorText(error)}`,
          });
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  // Theme and form preferences follow the account, and the phone class for preferences.
  const accountId = account?.id;
  useEffect(() => {
    setTheme(readTheme(localStore(), accountId));
  }, [accountId]);
  useEffect(() => {
    setPrefs(readFormPreferences(localStore(), phone, accountId));
  }, [accountId, phone]);
  useEffect(() => {
    document.documentElement.dataset['theme'] = theme;
    persistTheme(localStore(), theme, accountId);
  }, [theme, accountId]);
  useEffect(() => {
    const applied = persistFormPreferences(localStore(), phone, prefs, accountId);
    const root = document.documentElement.style;
    root.setProperty('--kavori-field-height', `${applied.hauteurChampPx}px`);
    root.setProperty('--kavori-label-gap', `${applied.espacementLibellePx}px`);
  }, [prefs, phone, accountId]);

  const lock = useCallback((reason: string) => {
    removeKey(sessionStore(), SESSION_KEY);
    setLockReason(reason);
    setLocked(true);
    setModulesOpen(false);
    setPlusOpen(false);
  }, []);

  // Automatic lock after 15 minutes without input or in the background, while unlocked.
  const unlockedAs = !locked && account ? account.id : undefined;
  useEffect(() => {
    if (!unlockedAs) return;
    const watch = new LockWatch(Date.now());
    const onInput = () => watch.input(Date.now());
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') watch.hidden(Date.now());
      else {
        const reason = watch.visible(Date.now());
        if (reason) lock(reason);
      }
    };
    const timer = window.setInterval(() => {
      const reason = watch.check(Date.now());
      if (reason) lock(reason);
    }, LOCK_CHECK_MS);
    window.addEventListener('pointerdown', onInput, true);
    window.addEventListener('keydown', onInput, true);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('pointerdown', onInput, true);
      window.removeEventListener('keydown', onInput, true);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [unlockedAs, lock]);

  const enter = (a: Account) => {
    writeKey(sessionStore(), SESSION_KEY, a.id);
    setAccount(a);
    setLocked(false);
    setLockReason('');
    setScreen('accueil');
    setBackStack([]);
    void recount();
  };

  const closeDrawers = () => {
    setModulesOpen(false);
    setPlusOpen(false);
  };

  // The latest state, for handlers registered once (the back request).
  const live = useRef({ screen, moduleId, backStack, pending, modulesOpen, plusOpen });
  live.current = { screen, moduleId, backStack, pending, modulesOpen, plusOpen };

  /** Runs a navigation, or holds it behind the unsaved-changes dialog. */
  const guarded = (navigation: () => void) => {
    if (screen === 'module' && formDirty) {
      closeDrawers();
      setPending(() => navigation);
      return;
    }
    navigation();
  };

  const loadAudit = async () => {
    if (!db) return;
    try {
      setAuditEntries(await latestEntries(db, 80));
    } catch (error) {
      setVerification(`Lecture du journal impossible : ${errorText(error)}`);
    }
  };

  const arrive = () => {
    setFormDirty(false);
    setWorkspaceView('liste');
    closeDrawers();
    window.scrollTo(0, 0);
  };

  const openModule = (id: string) =>
    guarded(() => {
      const target: Location = { ecran: 'module', moduleId: id };
      setBackStack((stack) => pushLocation(stack, currentLocation(screen, moduleId), target));
      arrive();
      setModuleId(moduleOrFirst(id).id);
      setScreen('module');
    });

  const goTo = (key: ScreenKey, reset = false) => {
    if (!screenAllowed(key, rights, secondary)) return;
    guarded(() => {
      if (reset || key === 'accueil') setBackStack([]);
      else
        setBackStack((stack) =>
          pushLocation(stack, currentLocation(screen, moduleId), { ecran: key }),
        );
      arrive();
      setScreen(key);
      if (key === 'accueil') void recount();
      if (key === 'journal') void loadAudit();
      if (key === 'parametres') setMessage('');
    });
  };

  // The back request: the first step that applies ends it.
  useEffect(() => {
    const onBack = () => {
      const state = live.current;
      if (document.querySelector('.kavori-cal-popover')) {
        window.dispatchEvent(new Event('kavori-back-cal'));
        return;
      }
      if (state.pending) {
        setPending(undefined);
        return;
      }
      if (state.modulesOpen || state.plusOpen) {
        setModulesOpen(false);
        setPlusOpen(false);
        return;
      }
      const consumed = !window.dispatchEvent(new Event('kavori-back-module', { cancelable: true }));
      if (consumed) return;
      const back = previousLocation(state.backStack, state.screen);
      if (!back) return;
      setBackStack(back.stack);
      if (back.target.ecran === 'module' && back.target.moduleId) setModuleId(back.target.moduleId);
      setScreen(back.target.ecran);
      setFormDirty(false);
      setWorkspaceView('liste');
      if (back.target.ecran === 'accueil') void recount();
    };
    window.addEventListener('kavori-back', onBack);
    return () => window.removeEventListener('kavori-back', onBack);
  }, [recount]);

  const requestBack = () => window.dispatchEvent(new Event('kavori-back'));

  const runSamples = async (kind: 'generer' | 'effacer', report: (text: string) => void) => {
    if (!db || busy) return;
    setBusy(true);
    try {
      if (kind === 'generer') {
        const n = await generateSamples(db, actor);
        report(`${n} exemples créés.`);
      } else {
        const n = await removeSamples(db, actor);
        report(`${n} exemples supprimés (vos fiches réelles sont préservées).`);
      }
    } catch (error) {
      report(`Opération impossible : ${errorText(error)}`);
    } finally {
      await recount();
      setBusy(false);
    }
  };

  const save = async (next: Structure, text = DEFAULT_SAVE_MESSAGE) => {
    if (!db) return;
    setStructure(next);
    try {
      await saveStructure(db, next, actor);
      setMessage(text);
    } catch (error) {
      setMessage(`Enregistrement impossible : ${errorText(error)}`);
    }
  };

  const verify = async () => {
    if (!db) return;
    setVerifying(true);
    try {
      setVerification(verificationMessage(await verifyChain(db)));
    } catch (error) {
      setVerification(`Vérification impossible : ${errorText(error)}`);
    } finally {
      setVerifying(false);
    }
  };

  if (!boot.ready) return <p style={{ padding: '24px' }}>{`Chargement de ${PRODUCT.nom}...`}</p>;
  if (boot.failure || !db) {
    return (
      <p class="kavori-erreur" role="alert" style={{ padding: '24px' }}>
        {boot.failure}
      </p>
    );
  }

  if (!account) {
    return (
      <>
        <BareHeader />
        <FirstRunAssistant
          db={db}
          onCreated={(created, s) => {
            setStructure(mergeStructure(s));
            enter(created);
          }}
        />
      </>
    );
  }

  if (locked) {
    return (
      <>
        <BareHeader />
        <UnlockGate db={db} reason={lockReason} onUnlocked={(a) => enter(a)} />
      </>
    );
  }

  const descriptor = SCREENS[screen];
  const chrome: ChromeProps = {
    screen,
    moduleId,
    rights,
    secondary,
    phone,
    theme,
    identifiant: account.identifiant,
    modulesOpen,
    plusOpen,
    sidebarCollapsed,
    bottomBarVisible:
      descriptor.afficherBarreInferieure &&
      !(screen === 'module' && workspaceView !== 'liste') &&
      !keyboardOpen,
    onBack: requestBack,
    onToggleModules: () => {
      setModulesOpen((open) => !open);
      setPlusOpen(false);
    },
    onTogglePlus: () => {
      setPlusOpen((open) => !open);
      setModulesOpen(false);
    },
    onToggleSidebar: () => setSidebarCollapsed((c) => !c),
    onToggleTheme: () => {
      setTheme((t) => (t === 'clair' ? 'sombre' : 'clair'));
      closeDrawers();
    },
    onLock: () => lock(MANUAL_LOCK_REASON),
    onOpenModule: openModule,
    onGo: goTo,
  };
  const current = moduleOrFirst(moduleId);

  return (
    <div class={`kavori-shell${keyboardOpen ? ' kavori-kb' : ''}`}>
      {training && (
        <div class="kavori-banniere-formation" role="status">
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
          {screen === 'accueil' && (
            <Dashboard
              structure={structure}
              account={account}
              rights={rights}
              secondary={secondary}
              phone={phone}
              counts={counts}
              loadingSamples={busy}
              onLoadSamples={() => void runSamples('generer', () => undefined)}
              onOpenModule={openModule}
              onHelp={() => goTo('aide')}
            />
          )}
          {screen === 'module' && (
            <Workspace
              module={current}
              db={db}
              account={{ identifiant: account.identifiant, role: account.role }}
              rights={rights}
              devise={structure.devise}
              organisation={structure}
              training={training}
              phone={phone}
              listContext={listContexts[current.id]}
              onListContext={(ctx) => setListContexts((all) => ({ ...all, [current.id]: ctx }))}
              onDirtyChange={setFormDirty}
              onViewChange={setWorkspaceView}
              onDataChanged={() => void recount()}
              onTrainRequest={(id) => {
                setModuleId(moduleOrFirst(id).id);
                setTraining(true);
              }}
            />
          )}
          {screen === 'parametres' && rights.peutGererParametres && (
            <SettingsScreen
              structure={structure}
              onEdit={setStructure}
              onSave={(s, text) => void save(s, text)}
              message={message}
              onMessage={setMessage}
              phone={phone}
              preferences={prefs}
              onPreferences={setPrefs}
              onResetPreferences={() => setPrefs(formDefaults(phone))}
              busy={busy}
              onGenerateSamples={() => void runSamples('generer', setMessage)}
              onRemoveSamples={() => void runSamples('effacer', setMessage)}
            />
          )}
          {screen === 'journal' && rights.peutVoirAudit && (
            <AuditScreen
              entries={auditEntries}
              verification={verification}
              verifying={verifying}
              onVerify={verify}
            />
          )}
          {(screen === 'equipe' || screen === 'formation' || screen === 'aide') &&
            (screen !== 'equipe' || rights.peutGererEquipe) && (
              <section class="kavori-carte">
                <h2>{descriptor.titreDefaut}</h2>
                <p>Cette rubrique n'est pas encore disponible dans cette version.</p>
              </section>
            )}
          {screen === 'apropos' && (
            <section class="kavori-carte kavori-apropos">
              <h2>À propos — {PRODUCT.nom}</h2>
              <p>Version publique {PRODUCT.version}</p>
              <p>{PRODUCT.finalite}</p>
            </section>
          )}
        </main>
      </div>
      <PlusDrawer {...chrome} />
      <BottomBar {...chrome} />
      {pending && (
        <Dialog label="Quitter le formulaire en cours" title="Modifications non enregistrées">
          <p>
            Un formulaire en cours comporte des modifications non enregistrées. Voulez-vous rester
            sur ce formulaire ou quitter sans enregistrer ?
          </p>
          <div class="kavori-actions">
            <button type="button" class="kavori-secondaire" onClick={() => setPending(undefined)}>
              Continuer la saisie
            </button>
            <button
              type="button"
              class="kavori-destructif"
              onClick={() => {
                const navigation = pending;
                setPending(undefined);
                setFormDirty(false);
                navigation();
              }}
            >
              Quitter sans enregistrer
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

/** Rereads the accounts each time the unlock screen opens, so revocations made meanwhile apply. */
function UnlockGate(props: {
  db: KavoriDatabase;
  reason: string;
  onUnlocked: (a: Account, list: Account[]) => void;
}) {
  const [list, setList] = useState<Account[] | undefined>();
  useEffect(() => {
    readAccounts(props.db).then(setList, () => setList([]));
  }, [props.db]);
  if (!list) return <p style={{ padding: '24px' }}>{`Chargement de ${PRODUCT.nom}...`}</p>;
  return (
    <UnlockScreen
      accounts={list}
      reason={props.reason}
      onUnlocked={(a) => props.onUnlocked(a, list)}
    />
  );
}
