// The banner above the header of a secondary device: connection state, the account, the changes
// waiting to be sent, and those the server refused (kept until the user discards them).
import { useState } from 'preact/hooks';
import { findModuleByTable } from '../../../core/catalogue';
import { Dialog } from '../../../components/Dialog';
import { roleLabel } from '../../../security/accounts';
import type { SecondaryState } from '../client';
import type { QueuedMutation } from '../queue';
import '../../../assets/secondary.css';

export const bannerStatus = (connected: boolean) =>
  connected ? 'Connecté au Wi-Fi équipe' : 'Hors ligne (brouillons locaux actifs)';

export function SecondaryBanner(props: {
  state: SecondaryState;
  onSynchronise: () => void;
  onSignOut: () => void;
  onDiscard: (opUuid: string) => void;
  onReview: (opUuid: string) => void;
}) {
  const { connected, account, pending, blocked } = props.state;
  const [listOpen, setListOpen] = useState(false);
  return (
    <>
      <div
        class="kavori-banniere-wifi"
        data-testid="banniere-wifi-secondaire"
        style={{ background: connected ? '#1D3F91' : '#B45309' }}
      >
        <span data-testid="statut-wifi-secondaire">
          {bannerStatus(connected)} · {account?.nom_complet} ({roleLabel(account?.role)})
          {pending > 0 && (
            <strong data-testid="compteur-brouillons-wifi">
              {' '}
              · {pending} opération(s) en attente
            </strong>
          )}
        </span>
        <span class="kavori-banniere-wifi-actions">
          {blocked.length > 0 && (
            <button type="button" data-testid="btn-refusees-wifi" onClick={() => setListOpen(true)}>
              {blocked.length} opération(s) non synchronisée(s)
            </button>
          )}
          <button
            type="button"
            data-testid="btn-sync-wifi-maintenant"
            onClick={props.onSynchronise}
          >
            Synchroniser
          </button>
          <button type="button" data-testid="btn-deconnexion-wifi" onClick={props.onSignOut}>
            Déconnexion
          </button>
        </span>
      </div>
      {listOpen && blocked.length > 0 && (
        <BlockedList
          blocked={blocked}
          onClose={() => setListOpen(false)}
          onDiscard={props.onDiscard}
          onReview={(op) => {
            setListOpen(false);
            props.onReview(op);
          }}
        />
      )}
    </>
  );
}

const recordIdOf = (e: QueuedMutation) => String(e.record?.['id'] ?? e.id ?? '');

function BlockedList(props: {
  blocked: QueuedMutation[];
  onClose: () => void;
  onDiscard: (opUuid: string) => void;
  onReview: (opUuid: string) => void;
}) {
  return (
    <Dialog
      label="Opérations non synchronisées"
      title="Opérations non synchronisées"
      onClose={props.onClose}
      className="kavori-refusees-wifi"
    >
      <p>
        L'appareil maître a refusé ces modifications faites sur cet appareil. Elles restent ici tant
        que vous ne les retirez pas.
      </p>
      <ul>
        {props.blocked.map((e) => (
          <li key={e.op_uuid} data-testid="operation-refusee-wifi">
            <div>
              <strong>
                {e.type === 'delete' ? 'Suppression' : 'Enregistrement'} ·{' '}
                {findModuleByTable(e.table)?.nom ?? e.table} · Fiche {recordIdOf(e).slice(0, 12)}
              </strong>
              <p>{e.bloquee?.message}</p>
            </div>
            <div class="kavori-actions">
              {e.bloquee?.motif === 'conflit' && e.bloquee.distant && (
                <button
                  type="button"
                  class="kavori-secondaire"
                  onClick={() => props.onReview(e.op_uuid)}
                >
                  Comparer les versions
                </button>
              )}
              <button
                type="button"
                class="kavori-destructif"
                onClick={() => props.onDiscard(e.op_uuid)}
              >
                Retirer
              </button>
            </div>
          </li>
        ))}
      </ul>
      <div class="kavori-actions">
        <button type="button" class="kavori-secondaire" onClick={props.onClose}>
          Fermer
        </button>
      </div>
    </Dialog>
  );
}
