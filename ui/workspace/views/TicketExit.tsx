// "Sortie" of a parked ticket: one dialog with what is due since the entry, the payment method as
// large buttons, the amount received and the change to give back; its confirmation closes the
// ticket and writes the cash receipt together (record-gateway `saveWith`).
import { useRef, useState } from 'preact/hooks';
import { frenchDate, toNumber, type RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { moneyDisplay } from '../../core/field-rules/numbers';
import { Dialog } from '../../components/Dialog';
import { useSubmitOnce } from '../../components/use-submit-once';
import '../../assets/ticket-exit.css';
import { text } from '../../platform/text';
import type { RecordGateway } from '../record-gateway';
import { CASH_STORE } from '../payment';
import { proposedUnitPrice } from '../tariff-grid';
import { AmountInput, PaymentEntry, PaymentSummary, PaymentActions } from './PaymentParts';
import {
  EXITED_UNPAID,
  daysDue,
  exitFigures,
  exitMethods,
  exitRecords,
  isParked,
} from '../ticket-exit';

const EXIT_CONFLICT =
  "Sortie non enregistrée : ce ticket a été modifié ou sorti ailleurs entre-temps ; rien n'a été encaissé.";

interface Opened {
  ticket: RecordValues;
  baseVersion: number;
  ids: { ticketOp: string; receiptId: string; receiptOp: string };
  quantity: number | '';
  unitPrice: number | '';
  received: number | '';
  method: string;
  message: string;
}

export interface TicketExitOptions {
  store: string;
  rights: Rights;
  gateway: RecordGateway;
  devise: string;
  readTariffs: () => Promise<RecordValues[]>;
  /** After a confirmed exit: its message for the screen, and the list follows. */
  onDone: (message: string) => void;
}

/** Whether a record can leave through "Sortie" here. */
export function canExit(options: TicketExitOptions, record: RecordValues): boolean {
  return (
    options.store === 'entrees_parking' &&
    options.rights.peutEcrire &&
    options.gateway.saveWith !== undefined &&
    isParked(record)
  );
}

export function useTicketExit(options: TicketExitOptions) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const submit = useSubmitOnce();
  const latest = useRef(options);
  latest.current = options;

  const start = async (ticket: RecordValues) => {
    if (!canExit(latest.current, ticket)) return;
    const version = Number(ticket['version_enregistrement']);
    let unitPrice: number | '' = text(ticket['prix_unitaire']).trim()
      ? toNumber(ticket['prix_unitaire'])
      : '';
    if (unitPrice === '') {
      const tariffs = await latest.current.readTariffs().catch(() => []);
      unitPrice = proposedUnitPrice(ticket, tariffs) ?? '';
    }
    const quantity = daysDue(ticket['date_entree'], ticket['quantite'], new Date());
    const paid = toNumber(ticket['montant_verse']);
    const remaining = exitFigures(quantity, toNumber(unitPrice), paid, 0).remaining;
    const methods = exitMethods();
    const current = text(ticket['mode_paiement']);
    setOpened({
      ticket,
      baseVersion: Number.isFinite(version) && version > 0 ? version : 1,
      ids: {
        ticketOp: crypto.randomUUID(),
        receiptId: crypto.randomUUID(),
        receiptOp: crypto.randomUUID(),
      },
      quantity,
      unitPrice,
      received: remaining,
      method: methods.includes(current) ? current : methods[0]!,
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
      const figures = exitFigures(
        toNumber(opened.quantity),
        toNumber(opened.unitPrice),
        toNumber(opened.ticket['montant_verse']),
        toNumber(opened.received),
      );
      if (figures.quantity < 1) {
        setOpened({ ...opened, message: 'Indiquez au moins 1 jour ou tranche.' });
        return;
      }
      const { ticket, receipt } = exitRecords(
        opened.ticket,
        figures,
        opened.method,
        new Date(),
        opened.ids,
      );
      // Nothing received: the ticket alone is written.
      const result = receipt
        ? await gateway.saveWith!(ticket, opened.baseVersion, {
            store: CASH_STORE,
            values: receipt,
          })
        : await gateway.save(ticket, opened.baseVersion);
      if (!result.ok) {
        setOpened({
          ...opened,
          message: result.conflict
            ? EXIT_CONFLICT
            : (result.message ?? 'Sortie non enregistrée : réessayez.'),
        });
        return;
      }
      setOpened(null);
      const plate = text(ticket['immatriculation']);
      const parts = [`Sortie enregistrée : ${plate}`];
      if (figures.kept > 0) {
        parts.push(`${moneyDisplay(figures.kept, devise)} encaissés (${opened.method})`);
      }
      if (figures.change > 0) parts.push(`monnaie rendue ${moneyDisplay(figures.change, devise)}`);
      if (figures.unpaidAfter > 0) {
        parts.push(`reste impayé ${moneyDisplay(figures.unpaidAfter, devise)}`);
      }
      const offline = 'message' in result && result.message ? ` ${result.message}` : '';
      latest.current.onDone(`${parts.join(' · ')}.${offline}`);
    });

  const element = opened && (
    <TicketExitDialog
      opened={opened}
      devise={options.devise}
      busy={submit.busy}
      onChange={(change) => setOpened({ ...opened, ...change, message: '' })}
      onClose={close}
      onConfirm={() => void confirm()}
    />
  );
  return { start: (ticket: RecordValues) => void start(ticket), element };
}

function TicketExitDialog(props: {
  opened: Opened;
  devise: string;
  busy: boolean;
  onChange: (change: Partial<Opened>) => void;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const { opened, devise } = props;
  const { ticket } = opened;
  const money = (n: number) => moneyDisplay(n, devise);
  const figures = exitFigures(
    toNumber(opened.quantity),
    toNumber(opened.unitPrice),
    toNumber(ticket['montant_verse']),
    toNumber(opened.received),
  );
  const plate = text(ticket['immatriculation']);
  return (
    <Dialog
      label={`Sortie du véhicule ${plate}`}
      title={`Sortie — ${plate}`}
      onClose={props.onClose}
      className="kavori-dialog-sortie"
    >
      <p class="kavori-sortie-entree">
        Ticket {text(ticket['numero_ticket'])} · entrée le {text(ticket['date_entree'])} ·{' '}
        {text(ticket['zone_place'])} · sortie le {frenchDate(new Date())}
      </p>
      <div class="kavori-sortie-grille">
        <AmountInput
          id="sortie-quantite"
          label="Jours / Tranches dus"
          value={opened.quantity}
          onValue={(quantity) => props.onChange({ quantity })}
        />
        <AmountInput
          id="sortie-tarif"
          label="Tarif unitaire"
          value={opened.unitPrice}
          onValue={(unitPrice) => props.onChange({ unitPrice })}
        />
      </div>
      <PaymentSummary figures={figures} money={money} />
      <PaymentEntry
        methods={exitMethods()}
        method={opened.method}
        received={opened.received}
        change={money(figures.change)}
        onChange={props.onChange}
      />
      {figures.unpaidAfter > 0 && (
        <p class="kavori-sortie-alerte" role="status">
          Reste impayé après la sortie : {money(figures.unpaidAfter)} — le ticket passera en «{' '}
          {EXITED_UNPAID} ».
        </p>
      )}
      <PaymentActions
        message={opened.message}
        confirmLabel="Confirmer la sortie"
        busy={props.busy}
        onClose={props.onClose}
        onConfirm={props.onConfirm}
      />
    </Dialog>
  );
}
