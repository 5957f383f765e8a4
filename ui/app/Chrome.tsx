// The navigation chrome of the main shell: header, drawers, sidebar, bottom bar, contextual bar.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { MODULES } from '../core/catalogue';
import type { Theme } from '../core/display-preferences';
import { Brand } from '../components/BareHeader';
import { Icon } from '../components/Icon';
import { SCREENS, screenAllowed, type ScreenKey, type ScreenRights } from './navigation';

export interface ChromeProps {
  screen: ScreenKey;
  moduleId: string;
  rights: ScreenRights;
  secondary: boolean;
  phone: boolean;
  theme: Theme;
  identifiant: string;
  modulesOpen: boolean;
  plusOpen: boolean;
  sidebarCollapsed: boolean;
  bottomBarVisible: boolean;
  onBack: () => void;
  onToggleModules: () => void;
  onTogglePlus: () => void;
  onCloseDrawers: () => void;
  onToggleSidebar: () => void;
  onToggleTheme: () => void;
  onLock: () => void;
  onOpenModule: (id: string) => void;
  onGo: (screen: ScreenKey, reset?: boolean) => void;
}

/** Shrinks the phone header title until it fits on one line. */
function fitTitle(el: HTMLElement, phone: boolean) {
  if (!phone) {
    el.style.removeProperty('font-size');
    el.style.removeProperty('letter-spacing');
    return;
  }
  let size = 16.5;
  let spacing = 0;
  el.style.fontSize = `${size}px`;
  el.style.letterSpacing = '';
  if (el.clientWidth < 40) return;
  for (let step = 0; step < 60 && el.scrollWidth - el.clientWidth > 0.5; step += 1) {
    if (size > 11.2) size = Math.round((size - 0.4) * 100) / 100;
    else if (spacing > -0.04) spacing = Math.round((spacing - 0.005) * 1000) / 1000;
    else if (size > 10) size = Math.max(10, Math.round((size - 0.3) * 100) / 100);
    else break;
    el.style.fontSize = `${size}px`;
    el.style.letterSpacing = spacing ? `${spacing}em` : '';
  }
}

export function Header(props: ChromeProps) {
  const title = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => {
    if (title.current) fitTitle(title.current, props.phone);
  }, [props.phone, props.identifiant, props.screen]);
  const lockLabel = props.secondary ? 'Déconnecter la session Wi-Fi' : 'Verrouiller la session';
  const lockTip = props.secondary
    ? `Déconnexion (${props.identifiant})`
    : `Verrouiller (${props.identifiant})`;
  return (
    <header class="kavori-header">
      <div class="kavori-header-gauche">
        {props.screen !== 'accueil' && (
          <button
            type="button"
            class="kavori-icone-bouton kavori-tablet-only"
            aria-label="Retour"
            onClick={props.onBack}
          >
            <Icon name="chevron-gauche" />
          </button>
        )}
        <button
          type="button"
          class="kavori-icone-bouton kavori-below-wide"
          aria-label="Menu principal — Modules"
          aria-expanded={props.modulesOpen}
          data-kavori-bascule
          onClick={props.onToggleModules}
        >
          <Icon name="menu" />
          <span class="kavori-hide-phone">Modules</span>
        </button>
        <button
          type="button"
          class="kavori-texte-bouton kavori-wide-only"
          onClick={props.onToggleSidebar}
        >
          {props.sidebarCollapsed ? 'Afficher menu' : 'Masquer menu'}
        </button>
        <Brand titleRef={title} />
      </div>
      <div class="kavori-header-droite">
        <button
          type="button"
          class="kavori-icone-bouton kavori-hide-phone"
          aria-label="Changer de thème"
          onClick={props.onToggleTheme}
        >
          <Icon name={props.theme === 'clair' ? 'mode-sombre' : 'mode-clair'} />
        </button>
        {allowed(props, 'parametres') && (
          <button
            type="button"
            class="kavori-icone-bouton kavori-hide-phone"
            aria-label="Paramètres"
            onClick={() => props.onGo('parametres')}
          >
            <Icon name="parametres" />
          </button>
        )}
        <button
          type="button"
          class="kavori-icone-bouton"
          aria-label={lockLabel}
          title={lockTip}
          onClick={props.onLock}
        >
          <Icon name="cadenas" />
        </button>
      </div>
    </header>
  );
}

interface Entry {
  key: string;
  icon: string;
  text: string;
  active?: boolean;
  destructive?: boolean;
  run: () => void;
}

function EntryList({ entries }: { entries: Entry[] }) {
  return (
    <>
      {entries.map((e) => (
        <button
          key={e.key}
          type="button"
          class={`kavori-entree${e.active ? ' actif' : ''}${e.destructive ? ' kavori-destructif' : ''}`}
          aria-current={e.active ? 'page' : undefined}
          onClick={e.run}
        >
          <Icon name={e.icon} />
          <span>{e.text}</span>
        </button>
      ))}
    </>
  );
}

/** The one rights check, as the menus ask it. */
const allowed = (props: ChromeProps, screen: ScreenKey) =>
  screenAllowed(screen, props.rights, props.secondary);

/** The tools entries of both drawers, in menu order; the audit entry's text differs per drawer. */
function adminEntries(props: ChromeProps, auditText: string, withHome: boolean): Entry[] {
  const tools: [ScreenKey, string, string][] = [
    ['parametres', 'parametres', 'Paramètres'],
    ['equipe', 'equipe', 'Équipe & Wi-Fi'],
    ['journal', 'journal', auditText],
    ['formation', 'formation', 'Formation'],
    ['aide', 'aide', 'Aide interactive'],
    ['apropos', 'info', 'À propos'],
  ];
  const home: Entry = {
    key: 'accueil',
    icon: 'accueil',
    text: 'Tableau de bord',
    active: props.screen === 'accueil',
    run: () => props.onGo('accueil', true),
  };
  const entries = tools
    .filter(([screen]) => allowed(props, screen))
    .map(([screen, icon, text]) => ({
      key: screen,
      icon,
      text,
      active: props.screen === screen,
      run: () => props.onGo(screen),
    }));
  return withHome ? [home, ...entries] : entries;
}

function themeEntry(props: ChromeProps): Entry {
  return {
    key: 'theme',
    icon: props.theme === 'clair' ? 'mode-sombre' : 'mode-clair',
    text: props.theme === 'clair' ? 'Mode sombre' : 'Mode clair',
    run: props.onToggleTheme,
  };
}

function moduleEntries(props: ChromeProps, modules: typeof MODULES): Entry[] {
  return modules.map((m) => ({
    key: m.id,
    icon: m.icone,
    text: m.nom,
    active: props.screen === 'module' && props.moduleId === m.id,
    run: () => props.onOpenModule(m.id),
  }));
}

function lockEntry(props: ChromeProps, principalText: string): Entry {
  return {
    key: 'verrou',
    icon: 'cadenas',
    text: props.secondary ? 'Déconnexion Wi-Fi' : principalText,
    destructive: true,
    run: props.onLock,
  };
}

/**
 * Closes an open drawer on a tap outside it (its own toggle buttons excepted, they toggle) and on
 * Escape.
 */
function useDismiss(open: boolean, onClose: () => void) {
  const drawer = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Attached in the commit that draws the drawer: an Escape or a tap that comes before the next
  // paint is not lost.
  useLayoutEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target || drawer.current?.contains(target)) return;
      if (target.closest('[data-kavori-bascule]')) return;
      close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return drawer;
}

export function ModulesDrawer(props: ChromeProps) {
  const drawer = useDismiss(props.modulesOpen, props.onCloseDrawers);
  if (!props.modulesOpen) return null;
  return (
    <nav ref={drawer} class="kavori-tiroir" aria-label="Menu principal">
      <p class="kavori-section">Navigation</p>
      <EntryList
        entries={[
          {
            key: 'accueil',
            icon: 'accueil',
            text: 'Tableau de bord',
            active: props.screen === 'accueil',
            run: () => props.onGo('accueil', true),
          },
        ]}
      />
      <p class="kavori-section">Modules métier</p>
      <EntryList entries={moduleEntries(props, MODULES)} />
      <p class="kavori-section">Administration & Outils</p>
      <EntryList entries={adminEntries(props, 'Journal SHA-256', false)} />
      <p class="kavori-section">Session & Affichage</p>
      <EntryList entries={[themeEntry(props), lockEntry(props, 'Verrouiller la session')]} />
    </nav>
  );
}

export function PlusDrawer(props: ChromeProps) {
  const drawer = useDismiss(props.plusOpen, props.onCloseDrawers);
  if (!props.plusOpen) return null;
  return (
    <nav ref={drawer} class="kavori-tiroir kavori-tiroir-plus" aria-label="Menu Plus">
      <p class="kavori-section">Autres modules</p>
      <EntryList entries={moduleEntries(props, MODULES.slice(3))} />
      <p class="kavori-section">Administration & Outils</p>
      <EntryList entries={adminEntries(props, 'Audit SHA-256', true)} />
      <p class="kavori-section">Affichage & Session</p>
      <EntryList entries={[themeEntry(props), lockEntry(props, 'Verrouiller')]} />
    </nav>
  );
}

export function Sidebar(props: ChromeProps) {
  const item = (screen: ScreenKey, icon: string, text: string) =>
    allowed(props, screen) && (
      <button
        key={screen}
        type="button"
        class={`kavori-entree${props.screen === screen ? ' actif' : ''}`}
        aria-current={props.screen === screen ? 'page' : undefined}
        onClick={() => props.onGo(screen)}
      >
        <Icon name={icon} />
        <span>{text}</span>
      </button>
    );
  return (
    <nav
      class={`kavori-barre-laterale${props.sidebarCollapsed ? ' masquee' : ''}`}
      aria-label="Navigation principale"
    >
      {item('accueil', 'accueil', 'Accueil')}
      {MODULES.map((m) => {
        const active = props.screen === 'module' && props.moduleId === m.id;
        return (
          <button
            key={m.id}
            type="button"
            class={`kavori-entree${active ? ' actif' : ''}`}
            aria-current={active ? 'page' : undefined}
            title={m.nom}
            onClick={() => props.onOpenModule(m.id)}
          >
            <Icon name={m.icone} />
            <span class="kavori-wide-only">{m.nom}</span>
            <span class="kavori-tablet-only">{m.nomCourt}</span>
          </button>
        );
      })}
      {item('equipe', 'equipe', 'Équipe')}
      {item('journal', 'journal', 'Audit')}
      {item('formation', 'formation', 'Formation')}
      {item('aide', 'aide', 'Aide')}
      {item('apropos', 'info', 'À propos')}
    </nav>
  );
}

export function BottomBar(props: ChromeProps) {
  if (!props.bottomBarVisible) return null;
  return (
    <nav class="kavori-barre-inferieure" aria-label="Navigation mobile">
      {MODULES.slice(0, 3).map((m) => (
        <button
          key={m.id}
          type="button"
          class={props.screen === 'module' && props.moduleId === m.id ? 'actif' : ''}
          onClick={() => props.onOpenModule(m.id)}
        >
          <Icon name={m.icone} />
          <span>{m.nomCourt}</span>
        </button>
      ))}
      <button
        type="button"
        aria-expanded={props.plusOpen}
        data-kavori-bascule
        onClick={props.onTogglePlus}
      >
        <Icon name="bouton-plus" />
        <span>Plus</span>
      </button>
    </nav>
  );
}

export function ContextBar(props: ChromeProps) {
  const d = SCREENS[props.screen];
  if (!props.phone || !d.afficherBarreContextuelle) return null;
  return (
    <div class="kavori-barre-contextuelle">
      <button type="button" class="kavori-texte-bouton" onClick={props.onBack}>
        <Icon name="chevron-gauche" /> Retour
      </button>
      <h2>{d.titreDefaut}</h2>
      {d.afficherBoutonAccueil ? (
        <button
          type="button"
          class="kavori-texte-bouton"
          onClick={() => props.onGo('accueil', true)}
        >
          Accueil
        </button>
      ) : (
        <span class="kavori-espaceur" />
      )}
    </div>
  );
}
