// The navigation chrome of the main shell: header, drawers, sidebar, bottom bar, contextual bar.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { MODULES } from '../catalogue';
import type { Rights } from '../../security/accounts';
import type { Theme } from './display-preferences';
import { Brand } from './BareHeader';
import { Icon } from './Icon';
import { SCREENS, type ScreenKey } from './navigation';

export interface ChromeProps {
  screen: ScreenKey;
  moduleId: string;
  rights: Rights;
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
          aria-label="Menu principal"
          aria-expanded={props.modulesOpen}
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
        {props.rights.peutGererParametres && !props.secondary && (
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

function adminEntries(props: ChromeProps, auditText: string, withHome: boolean): Entry[] {
  const principal = !props.secondary;
  const is = (s: ScreenKey) => props.screen === s;
  const entries: (Entry | false)[] = [
    withHome && {
      key: 'accueil',
      icon: 'accueil',
      text: 'Tableau de bord',
      active: is('accueil'),
      run: () => props.onGo('accueil', true),
    },
    principal &&
      props.rights.peutGererParametres && {
        key: 'parametres',
        icon: 'parametres',
        text: 'Paramètres',
        active: is('parametres'),
        run: () => props.onGo('parametres'),
      },
    principal &&
      props.rights.peutGererEquipe && {
        key: 'equipe',
        icon: 'equipe',
        text: 'Équipe & Wi-Fi',
        active: is('equipe'),
        run: () => props.onGo('equipe'),
      },
    principal &&
      props.rights.peutVoirAudit && {
        key: 'journal',
        icon: 'journal',
        text: auditText,
        active: is('journal'),
        run: () => props.onGo('journal'),
      },
    {
      key: 'formation',
      icon: 'formation',
      text: 'Formation',
      active: is('formation'),
      run: () => props.onGo('formation'),
    },
    {
      key: 'aide',
      icon: 'aide',
      text: 'Aide interactive',
      active: is('aide'),
      run: () => props.onGo('aide'),
    },
    {
      key: 'apropos',
      icon: 'info',
      text: 'À propos',
      active: is('apropos'),
      run: () => props.onGo('apropos'),
    },
  ];
  return entries.filter((e): e is Entry => e !== false);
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

export function ModulesDrawer(props: ChromeProps) {
  if (!props.modulesOpen) return null;
  return (
    <nav class="kavori-tiroir" aria-label="Menu principal">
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
  if (!props.plusOpen) return null;
  return (
    <nav class="kavori-tiroir kavori-tiroir-plus" aria-label="Menu Plus">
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
  const principal = !props.secondary;
  const item = (
    key: string,
    icon: string,
    text: string,
    active: boolean,
    run: () => void,
    title?: string,
  ) => (
    <button
      key={key}
      type="button"
      class={`kavori-entree${active ? ' actif' : ''}`}
      title={title}
      onClick={run}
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
      {item('accueil', 'accueil', 'Accueil', props.screen === 'accueil', () =>
        props.onGo('accueil'),
      )}
      {MODULES.map((m) => (
        <button
          key={m.id}
          type="button"
          class={`kavori-entree${props.screen === 'module' && props.moduleId === m.id ? ' actif' : ''}`}
          title={m.nom}
          onClick={() => props.onOpenModule(m.id)}
        >
          <Icon name={m.icone} />
          <span class="kavori-wide-only">{m.nom}</span>
          <span class="kavori-tablet-only">{m.nomCourt}</span>
        </button>
      ))}
      {principal &&
        props.rights.peutGererEquipe &&
        item('equipe', 'equipe', 'Équipe', props.screen === 'equipe', () => props.onGo('equipe'))}
      {principal &&
        props.rights.peutVoirAudit &&
        item('journal', 'journal', 'Audit', props.screen === 'journal', () =>
          props.onGo('journal'),
        )}
      {item('formation', 'formation', 'Formation', props.screen === 'formation', () =>
        props.onGo('formation'),
      )}
      {item('aide', 'aide', 'Aide', props.screen === 'aide', () => props.onGo('aide'))}
      {item('apropos', 'info', 'À propos', props.screen === 'apropos', () => props.onGo('apropos'))}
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
      <button type="button" aria-expanded={props.plusOpen} onClick={props.onTogglePlus}>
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
