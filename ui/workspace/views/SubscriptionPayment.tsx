// "Encaisser" on a monthly subscription: one dialog with what remains, the payment method as large
// buttons, the amount received and the change; its confirmation updates the subscription and
// writes the cash receipt together (record-gateway `saveWith`), as a ticket's exit does.
import { useRef, useState } from 'preact/hooks';
import type { RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { moneyDisplay } from '../../core/field-rules/numbers';
import { Dialog } from '../../components/Dialog';
import { useSubmitOnce } from '../../components/use-submit-once';
import '../../assets/ticket-exit.css';
import { text } from '../../platform/text';
import { CASH_STORE, newPaymentIds, type PaymentIds } from '../payment';
import type { RecordGateway } from '../record-gateway';
import {
  owesSomething,
  statusAfterPayment,
  subscriptionFigures,
  subscriptionMethods,
  subscriptionPaymentRecords,
} from '../subscription-payment';
import { PaymentEntry, PaymentSummary, PaymentActions } from './PaymentParts';

const PAYMENT_CONFLICT =
  "Paiement non enregistré : cet abonnement a été modifié ou réglé ailleurs entre-temps ; rien n'a été encaissé.";

interface Opened {
  subscription: RecordValues;
  baseVersion: number;
  ids: PaymentIds;
  received: number | '';
  method: string;
  message: string;
}

export interface SubscriptionPaymentOptions {
  store: string;
  rights: Rights;
  gateway: RecordGateway;
  devise: string;
  onDone: (message: string) => void;
}

/** Whether a subscription can be paid through "Encaisser" here. */
export function canCollect(options: SubscriptionPaymentOptions, record: RecordValues): boolean {
  return (
    options.store === 'abonnements_parking' &&
    options.rights.peutEcrire &&
    options.gateway.saveWith !== undefined &&
    owesSomething(record)
  );
}

export function useSubscriptionPayment(options: SubscriptionPaymentOptions) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const submit = useSubmitOnce();
  const latest = useRef(options);
  latest.current = options;

  const start = (subscription: RecordValues) => {
    if (!canCollect(latest.current, subscription)) return;
    const version = Number(subscription['version_enregistrement']);
    const methods = subscriptionMethods();
    setOpened({
      subscription,
      baseVersion: Number.isFinite(version) && version > 0 ? version : 1,
      ids: newPaymentIds(),
      received: subscriptionFigures(subscription, 0).remaining,
      method: methods[0]!,
      message: '',
    });
  };

  const close = () => {
    if (!submit.held()) setOpened(null);
  };

  const confirm = () =>
    submit.run(async () => {
      if (!opened) return;
      const { gateway, devise } = latest.current;
      const figures = subscriptionFigures(opened.subscription, Number(opened.received) || 0);
      if (figures.kept <= 0) {
        setOpened({ ...opened, message: 'Indiquez le montant reçu.' });
        return;
      }
      const { subscription, receipt } = subscriptionPaymentRecords(
        opened.subscription,
        figures,
        opened.method,
        new Date(),
        opened.ids,
      );
      const result = await gateway.saveWith!(subscription, opened.baseVersion, {
        store: CASH_STORE,
        values: receipt,
      });
      if (!result.ok) {
        setOpened({
          ...opened,
          message: result.conflict
            ? PAYMENT_CONFLICT
            : (result.message ?? 'Paiement non enregistré : réessayez.'),
        });
        return;
      }
      setOpened(null);
      const money = (n: number) => moneyDisplay(n, devise);
      const parts = [
        `Paiement enregistré : ${text(subscription['nom_abonne'])}`,
        `${money(figures.kept)} encaissés (${opened.method})`,
      ];
      if (figures.change > 0) parts.push(`monnaie rendue ${money(figures.change)}`);
      if (figures.unpaidAfter > 0) parts.push(`reste dû ${money(figures.unpaidAfter)}`);
      const offline = 'message' in result && result.message ? ` ${result.message}` : '';
      latest.current.onDone(`${parts.join(' · ')}.${offline}`);
    });

  const element = opened && (
    <SubscriptionPaymentDialog
      opened={opened}
      devise={options.devise}
      busy={submit.busy}
      onChange={(change) => setOpened({ ...opened, ...change, message: '' })}
      onClose={close}
      onConfirm={() => void confirm()}
    />
  );
  return { start, element };
}

function SubscriptionPaymentDialog(props: {
  opened: Opened;
  devise: string;
  busy: boolean;
  onChange: (change: Partial<Opened>) => void;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const { opened, devise } = props;
  const { subscription } = opened;
  const money = (n: number) => moneyDisplay(n, devise);
  const figures = subscriptionFigures(subscription, Number(opened.received) || 0);
  const name = text(subscription['nom_abonne']);
  const status = text(subscription['statut']);
  const after = statusAfterPayment(status, figures.unpaidAfter);
  return (
    <Dialog
      label={`Encaisser l'abonnement de ${name}`}
      title={`Encaisser — ${name}`}
      onClose={props.onClose}
      className="kavori-dialog-sortie"
    >
      <p class="kavori-sortie-entree">
        Carte {text(subscription['code_abonnement'])} · {text(subscription['immatriculation'])} ·{' '}
        {text(subscription['formule'])} · échéance le {text(subscription['date_echeance'])}
      </p>
      <PaymentSummary figures={figures} money={money} />
      <PaymentEntry
        methods={subscriptionMethods()}
        method={opened.method}
        received={opened.received}
        change={money(figures.change)}
        onChange={props.onChange}
      />
      {figures.unpaidAfter > 0 && (
        <p class="kavori-sortie-alerte" role="status">
          Reste dû après ce paiement : {money(figures.unpaidAfter)} — la carte passera en « {after}{' '}
          ».
        </p>
      )}
      {figures.unpaidAfter <= 0 && after !== status && (
        <p class="kavori-sortie-entree" role="status">
          La carte passera en « {after} ».
        </p>
      )}
      <PaymentActions
        message={opened.message}
        confirmLabel="Confirmer le paiement"
        busy={props.busy}
        onClose={props.onClose}
        onConfirm={props.onConfirm}
      />
    </Dialog>
  );
}
