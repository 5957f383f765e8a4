import { Icon } from '../../../components/Icon';
import { roleLabel } from '../../../security/accounts';
import type { LanSession, LanStatus } from '../host-lan';
import { deviceLabel, failedMutationText, type FailedMutation } from '../publisher';

export interface SharingCardProps {
  status: LanStatus;
  switching: boolean;
  failures: readonly FailedMutation[];
  /** Received changes kept for the owner, and how to show them again. */
  kept: number;
  onReview: () => void;
  onToggle: () => void;
}

const activityTime = (ms: unknown) =>
  typeof ms === 'number' && Number.isFinite(ms)
    ? new Date(ms).toLocaleTimeString('fr-FR', {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
      })
    : '—';

/** The LAN sharing card at the top of the Équipe screen. */
export function SharingCard(props: SharingCardProps) {
  const { status } = props;
  const on = status.actif;
  return (
    <section class="kavori-carte kavori-partage" aria-label="Partage Wi-Fi local">
      <h2>Partage Wi-Fi local multi-appareils</h2>
      <p>
        Transformez cet appareil maître en serveur Wi-Fi local (zéro cloud). Vos collaborateurs se
        connectent via leur navigateur ou QR Code sur le même réseau Wi-Fi.
      </p>
      <div class="kavori-partage-etat">
        <span
          class={`kavori-badge ${on ? 'kavori-badge-vert' : 'kavori-badge-gris'}`}
          data-testid="badge-serveur-wifi"
        >
          {on ? `Actif · ${status.url_base}` : 'Serveur Wi-Fi arrêté'}
        </span>
        <button
          type="button"
          data-testid="btn-toggle-wifi"
          class={on ? 'kavori-destructif' : 'kavori-primaire'}
          disabled={props.switching}
          aria-busy={props.switching}
          onClick={props.onToggle}
        >
          <Icon name="equipe" size={18} />{' '}
          {props.switching
            ? on
              ? 'Arrêt du partage…'
              : 'Démarrage du partage…'
            : on
              ? 'Arrêter le partage Wi-Fi'
              : 'Activer le partage Wi-Fi local'}
        </button>
      </div>
      {props.kept > 0 && (
        <div class="kavori-info kavori-partage-conflits" role="status">
          <p>
            {`Modifications d'appareils secondaires en conflit avec les vôtres (${props.kept}) : rien n'a été écrasé, elles attendent votre choix.`}
          </p>
          <button type="button" class="kavori-secondaire" onClick={props.onReview}>
            Comparer les versions
          </button>
        </div>
      )}
      {props.failures.length > 0 && (
        <div class="kavori-erreur kavori-partage-echecs" role="alert">
          <p>
            Modifications reçues des appareils secondaires non appliquées ({props.failures.length})
            : elles restent en attente sur le serveur et sont réessayées toutes les 2 secondes.
          </p>
          <ul>
            {props.failures.map((f) => (
              <li key={f.op_uuid}>{failedMutationText(f)}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

/** The connected devices, drawn under the screen's message line while sharing is on. */
export function ConnectedDevices(props: {
  sessions: readonly LanSession[];
  onRevoke: (session: LanSession) => void;
}) {
  const { sessions } = props;
  return (
    <section class="kavori-carte kavori-appareils" aria-label="Appareils secondaires connectés">
      <h3>Appareils secondaires connectés ({sessions.length})</h3>
      {sessions.length === 0 ? (
        <p class="kavori-muet">
          Aucun collaborateur connecté pour le moment. Créez un collaborateur ci-dessous et
          partagez-lui son QR Code ou son lien d'invitation (15 min).
        </p>
      ) : (
        <div class="kavori-table-defilante">
          <table class="kavori-table" aria-label="Appareils connectés">
            <thead>
              <tr>
                <th>Collaborateur</th>
                <th>Rôle</th>
                <th>Appareil</th>
                <th>Dernière activité</th>
                <th>Action</th>
              </tr>
            </thead>
            <tbody>
              {sessions.map((s) => (
                <tr key={s.token}>
                  <td>
                    {s.nom_complet ?? ''} ({s.identifiant ?? ''})
                  </td>
                  <td>{roleLabel(s.role)}</td>
                  <td>{deviceLabel(s)}</td>
                  <td>{activityTime(s.derniere_activite_ms)}</td>
                  <td>
                    <button
                      type="button"
                      class="kavori-destructif"
                      onClick={() => props.onRevoke(s)}
                    >
                      Révoquer cet appareil
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
