import type { ComponentChildren } from 'preact';
import { MODULES } from '../core/catalogue';
import { Icon } from '../components/Icon';
import { roleLabel, type Account, type Rights } from '../security/accounts';
import { countryOf, type Structure } from '../core/organisation';

export function Dashboard(props: {
  structure: Structure;
  account: Account | undefined;
  rights: Rights;
  secondary: boolean;
  /** On a secondary device: whether the LAN server answered the last exchange. */
  lanConnected?: boolean;
  phone: boolean;
  counts: Record<string, number>;
  loadingSamples: boolean;
  onLoadSamples: () => void;
  /** The outcome of the last action of this screen (a failed sample creation). */
  message: string;
  onOpenModule: (id: string) => void;
  onHelp: () => void;
  /** The cards drawn under the indicators (the day's takings). */
  children?: ComponentChildren;
}) {
  const total = MODULES.reduce((sum, m) => sum + (props.counts[m.id] ?? 0), 0);
  const country = countryOf(props.structure.paysCode).nom;
  const who = props.account
    ? { nom: props.account.nom_complet, role: roleLabel(props.account.role) }
    : { nom: '', role: roleLabel(undefined) };
  return (
    <section class="kavori-accueil">
      <h2>Tableau de bord — {props.structure.nomOrganisme}</h2>
      <p class="kavori-hide-phone kavori-session-ligne">
        {country} · {props.structure.devise} · Session : <strong>{who.nom}</strong> ({who.role})
      </p>
      <p class="kavori-phone-only kavori-puces">
        <span class="kavori-puce">
          {country} · {props.structure.devise}
        </span>
        <span class="kavori-puce">
          {who.nom} ({who.role})
        </span>
      </p>
      <div class="kavori-actions">
        {total === 0 && !props.secondary && props.rights.peutEcrire && (
          <button
            type="button"
            class="kavori-primaire"
            onClick={props.onLoadSamples}
            disabled={props.loadingSamples}
            aria-busy={props.loadingSamples}
          >
            {props.loadingSamples ? 'Création des exemples…' : 'Charger des exemples (5 modules)'}
          </button>
        )}
        <button type="button" class="kavori-secondaire" onClick={props.onHelp}>
          <Icon name="aide" /> Guide interactif
        </button>
      </div>
      {props.message && (
        <p class="kavori-info" role="status">
          {props.message}
        </p>
      )}
      <div class="kavori-cartes-indicateurs">
        <div class="kavori-indicateur" data-testid="total-enregistrements">
          <span>Total enregistrements</span>
          <strong>{total}</strong>
        </div>
        <div class="kavori-indicateur">
          <span>Modules intégrés</span>
          <strong>{MODULES.length}</strong>
        </div>
        {props.secondary && (
          <div class="kavori-indicateur" data-testid="mode-collaborateur">
            <span>Mode collaborateur</span>
            <strong>{props.lanConnected ? 'Wi-Fi synchronisé' : 'Hors ligne'}</strong>
          </div>
        )}
      </div>
      {props.children}
      <h3>Accès rapide aux cinq modules</h3>
      <div class="kavori-acces-rapide">
        {MODULES.map((m) => (
          <button
            key={m.id}
            type="button"
            data-testid={`acces-${m.id}`}
            onClick={() => props.onOpenModule(m.id)}
          >
            <Icon name={m.icone} size={28} />
            <span class="kavori-acces-nom">{props.phone ? m.nomCourt : m.nom}</span>
            <span class="kavori-badge-gris">{props.counts[m.id] ?? 0}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
