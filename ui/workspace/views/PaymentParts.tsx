// The pieces of a payment dialog: a whole number typed key by key, what is owed, the payment
// method as large buttons with the amount received and the change to give back.
import { useState } from 'preact/hooks';
import { convertNumericInput } from '../../core/field-rules/numbers';
import type { PaymentFigures } from '../payment';

/** A whole-number input typed key by key; what cannot be read keeps the last number. */
export function AmountInput(props: {
  id: string;
  label: string;
  value: number | '';
  onValue: (value: number | '') => void;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <div class="kavori-sortie-champ">
      <label for={props.id}>{props.label}</label>
      <input
        id={props.id}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        value={typed ?? (props.value === '' ? '' : String(props.value))}
        onInput={(e) => {
          const typedText = e.currentTarget.value;
          setTyped(typedText);
          const converted = convertNumericInput(typedText, 'montant');
          if (converted.ok) {
            const n = converted.value;
            props.onValue(typeof n === 'number' && n >= 0 ? n : '');
          }
        }}
        onBlur={() => setTyped(null)}
      />
    </div>
  );
}

/** Total, already paid and what remains. */
export function PaymentSummary(props: { figures: PaymentFigures; money: (n: number) => string }) {
  const { figures, money } = props;
  return (
    <dl class="kavori-sortie-montants">
      <div>
        <dt>Total</dt>
        <dd data-testid="sortie-total">{money(figures.total)}</dd>
      </div>
      <div>
        <dt>Déjà encaissé</dt>
        <dd>{money(figures.alreadyPaid)}</dd>
      </div>
      <div class="kavori-sortie-reste">
        <dt>Reste à payer</dt>
        <dd data-testid="sortie-reste">{money(figures.remaining)}</dd>
      </div>
    </dl>
  );
}

/** The method buttons, the amount received and the change to give back. */
export function PaymentEntry(props: {
  methods: readonly string[];
  method: string;
  received: number | '';
  /** The change, as shown. */
  change: string;
  onChange: (change: { method?: string; received?: number | '' }) => void;
}) {
  return (
    <>
      <fieldset class="kavori-sortie-modes">
        <legend>Mode de paiement</legend>
        {props.methods.map((method) => (
          <button
            key={method}
            type="button"
            aria-pressed={props.method === method}
            onClick={() => props.onChange({ method })}
          >
            {method}
          </button>
        ))}
      </fieldset>
      <div class="kavori-sortie-grille">
        <AmountInput
          id="sortie-recu"
          label="Montant reçu"
          value={props.received}
          onValue={(received) => props.onChange({ received })}
        />
        <div class="kavori-sortie-champ">
          <span>Monnaie à rendre</span>
          <strong data-testid="sortie-monnaie">{props.change}</strong>
        </div>
      </div>
    </>
  );
}

/** The refusal of the last confirmation, if any, then "Annuler" and the confirmation button. */
export function PaymentActions(props: {
  message: string;
  confirmLabel: string;
  busy: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <>
      {props.message && (
        <p class="kavori-sortie-alerte" role="alert">
          {props.message}
        </p>
      )}
      <div class="kavori-actions">
        <button type="button" class="kavori-bouton-secondaire" onClick={props.onClose}>
          Annuler
        </button>
        <button
          type="button"
          class="kavori-bouton-principal"
          disabled={props.busy}
          onClick={props.onConfirm}
        >
          {props.confirmLabel}
        </button>
      </div>
    </>
  );
}
