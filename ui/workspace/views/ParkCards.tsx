// The dashboard's cards for the owner's day: "Le parc maintenant" (cars inside per zone against
// its places) and "À relancer" (unpaid tickets, subscriptions expiring, expired or in arrears,
// each with its WhatsApp reminder).
import { useState } from 'preact/hooks';
import { moneyDisplay } from '../../core/field-rules/numbers';
import { sendWhatsApp } from '../../platform/whatsapp';
import type { ZoneOccupancy } from '../park-now';
import type { ParkSource } from '../park-registers';
import {
  chaseReasonText,
  hasNumber,
  reminderText,
  type ChaseItem,
  type ChaseSummary,
} from '../to-chase';
import { useParkRegisters } from './use-park-registers';
import '../../assets/park-cards.css';

export interface ParkCardsProps {
  source: ParkSource;
  devise: string;
  /** Signs the reminders. */
  organisation: string;
  /** Opens a register's list showing only what remains to be paid. */
  onOpenOwing?: (moduleId: 'module1' | 'module2') => void;
}

export function ParkCards(props: ParkCardsProps) {
  const view = useParkRegisters(props.source);
  if (view.failed) {
    return (
      <p class="kavori-erreur" role="alert">
        Lecture des registres impossible : les cartes du parc ne sont pas affichées.
      </p>
    );
  }
  return (
    <div class="kavori-cartes-parc" aria-busy={!view.ready}>
      <ParkNowCard ready={view.ready} zones={view.occupancy} />
      <ToChaseCard
        ready={view.ready}
        summary={view.toChase}
        devise={props.devise}
        organisation={props.organisation}
        {...(props.onOpenOwing ? { onOpenOwing: props.onOpenOwing } : {})}
      />
    </div>
  );
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;

export function ParkNowCard(props: { ready: boolean; zones: readonly ZoneOccupancy[] }) {
  const inside = props.zones.reduce((sum, z) => sum + z.inside, 0);
  const capacity = props.zones.reduce((sum, z) => sum + z.capacity, 0);
  return (
    <section class="kavori-carte-parc" data-testid="parc-maintenant" aria-labelledby="parc-titre">
      <h3 id="parc-titre">Le parc maintenant</h3>
      {!props.ready ? (
        <p class="kavori-carte-parc-vide">Lecture des tickets…</p>
      ) : props.zones.length === 0 ? (
        <p class="kavori-carte-parc-vide">
          Aucune zone : indiquez les places de chaque zone dans « Tarifs &amp; Zones ».
        </p>
      ) : (
        <>
          <p class="kavori-parc-total" data-testid="parc-total">
            <strong>{plural(inside, 'véhicule')}</strong> dans le parc · {plural(capacity, 'place')}
          </p>
          <ul class="kavori-zones">
            {props.zones.map((z) => (
              <li
                key={z.zone}
                data-testid={`zone-${z.zone || 'autre'}`}
                class={z.full ? 'kavori-zone-complete' : ''}
              >
                <span class="kavori-zone-nom">{z.name}</span>
                <span class="kavori-zone-occupation">
                  <strong>{z.inside}</strong> / {z.capacity}
                </span>
                <span class="kavori-zone-libres">
                  {z.full ? (
                    <span class="kavori-zone-complet">Complet</span>
                  ) : z.capacity === 0 ? (
                    'places non déclarées'
                  ) : (
                    `${plural(z.free, 'place')} libre${z.free > 1 ? 's' : ''}`
                  )}
                </span>
                <span
                  class="kavori-zone-jauge"
                  role="meter"
                  aria-label={`Occupation ${z.name}`}
                  aria-valuemin={0}
                  aria-valuemax={Math.max(z.capacity, z.inside)}
                  aria-valuenow={z.inside}
                >
                  <span style={{ width: `${z.full ? 100 : (z.percent ?? 0)}%` }} />
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

export function ToChaseCard(props: {
  ready: boolean;
  summary: ChaseSummary;
  devise: string;
  organisation: string;
  onOpenOwing?: (moduleId: 'module1' | 'module2') => void;
}) {
  const [message, setMessage] = useState('');
  const { top: shown, count, owed } = props.summary;
  const remind = (item: ChaseItem) => {
    const text = reminderText(item, props.devise, props.organisation);
    void sendWhatsApp(text, item.phone).then((r) =>
      setMessage(
        hasNumber(item)
          ? r.message
          : `${item.name || item.reference} : aucun numéro enregistré, choisissez le contact dans WhatsApp.`,
      ),
    );
  };
  return (
    <section class="kavori-carte-parc" data-testid="a-relancer" aria-labelledby="relancer-titre">
      <h3 id="relancer-titre">
        À relancer {props.ready && <span class="kavori-badge-gris">{count}</span>}
      </h3>
      {!props.ready ? (
        <p class="kavori-carte-parc-vide">Lecture des tickets et abonnements…</p>
      ) : count === 0 ? (
        <p class="kavori-carte-parc-vide">Personne à relancer : tout est réglé et à jour.</p>
      ) : (
        <>
          <p class="kavori-parc-total">
            Reste à recouvrer : <strong>{moneyDisplay(owed, props.devise)}</strong>
          </p>
          <ul class="kavori-relances">
            {shown.map((item) => (
              <li key={`${item.kind}-${item.id}`} data-testid="relance">
                <div class="kavori-relance-qui">
                  <strong>{item.name || item.reference}</strong>
                  <span>
                    {item.kind === 'ticket' ? 'Ticket' : 'Abonnement'} {item.reference} ·{' '}
                    {item.plate}
                  </span>
                  <span class={`kavori-relance-motif kavori-motif-${item.reason}`}>
                    {chaseReasonText(item)}
                    {item.kind === 'ticket' ? ` · entré le ${item.date}` : ''}
                  </span>
                </div>
                <div class="kavori-relance-action">
                  {item.amount > 0 && (
                    <strong class="kavori-relance-montant">
                      {moneyDisplay(item.amount, props.devise)}
                    </strong>
                  )}
                  <button
                    type="button"
                    class="kavori-secondaire"
                    aria-label={`Relancer ${item.name || item.reference} sur WhatsApp`}
                    onClick={() => remind(item)}
                  >
                    {hasNumber(item) ? 'WhatsApp' : 'WhatsApp (sans numéro)'}
                  </button>
                </div>
              </li>
            ))}
          </ul>
          {count > shown.length && (
            <p class="kavori-relances-plus">
              … et {count - shown.length} autres : voir les listes ci-dessous.
            </p>
          )}
        </>
      )}
      {message && (
        <p class="kavori-info" role="status">
          {message}
        </p>
      )}
      {props.onOpenOwing && props.ready && (
        <div class="kavori-actions">
          <button
            type="button"
            class="kavori-secondaire"
            onClick={() => props.onOpenOwing!('module1')}
          >
            Tickets : reste à payer
          </button>
          <button
            type="button"
            class="kavori-secondaire"
            onClick={() => props.onOpenOwing!('module2')}
          >
            Abonnements : reste dû
          </button>
        </div>
      )}
    </section>
  );
}
