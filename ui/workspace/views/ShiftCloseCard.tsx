// "Clôture de caisse" on the dashboard: for the running shift or the one just ended, the cash
// expected from the opening float and the shift's entries; the guard types what was counted, the
// difference shows, and the close is written once (a second close of the shift is refused) and
// printed as an A4 shift report.
import { useState } from 'preact/hooks';
import { moneyDisplay } from '../../core/field-rules/numbers';
import type { Structure } from '../../core/organisation';
import type { Rights } from '../../core/rights';
import { Dialog } from '../../components/Dialog';
import { useSubmitOnce } from '../../components/use-submit-once';
import { exportPdf, actionMessage } from '../../documents/pdf';
import { printDescription } from '../../documents/print';
import { text } from '../../platform/text';
import type { RecordGateway } from '../record-gateway';
import {
  CASH,
  closeFigures,
  closeJournalDetails,
  closeRecord,
  expectedCounts,
  previousShift,
  readClose,
  shiftAt,
  type MethodCount,
  type Shift,
  type ShiftCloseFigures,
} from '../shift-close';
import { differenceText, shiftReportDescription } from '../shift-report';
import { AmountInput } from './PaymentParts';
import type { CashBook } from './use-cash-book';

const ALREADY_CLOSED =
  'Clôture refusée : cette relève est déjà clôturée (une seule clôture par relève).';

export interface ShiftCloseOptions {
  book: CashBook;
  gateway: RecordGateway;
  rights: Rights;
  guard: string;
  structure: Structure;
  /**
   * Journals the close's figures after it is written (this device; a phone's close reaches the
   * principal's journal as the change it applies).
   */
  journal?: ((target: string, details: string) => Promise<void>) | undefined;
}

export function ShiftCloseCard(props: ShiftCloseOptions) {
  const { book, structure } = props;
  const devise = structure.devise;
  const money = (n: number) => moneyDisplay(n, devise);
  const [now] = useState(() => new Date());
  const current = shiftAt(now);
  const previous = previousShift(current);
  const closeOf = (shift: Shift) => readClose(book.records.get(shift.closeId));
  const [chosen, setChosen] = useState<'courante' | 'precedente' | null>(null);
  const which = chosen ?? (book.ledger && !closeOf(previous) ? 'precedente' : 'courante');
  const shift = which === 'courante' ? current : previous;
  const close = closeOf(shift);
  const [message, setMessage] = useState('');
  const [closing, setClosing] = useState(false);

  // The float the shift opened with: what the shift before it counted in cash, else nothing.
  const before = closeOf(previousShift(shift));
  const openingFloat = before?.methods.find((m) => m.method === CASH)?.counted ?? 0;

  const report = async (action: 'print' | 'export', figures: ShiftCloseFigures) => {
    const description = shiftReportDescription(figures, structure);
    try {
      const outcome =
        action === 'print'
          ? await printDescription(description)
          : await exportPdf(description, `Rapport-releve-${shift.closeId.slice(15)}`);
      setMessage(actionMessage(action, 'portrait', outcome));
    } catch (error) {
      setMessage(actionMessage(action, 'portrait', { error }));
    }
  };

  return (
    <section class="kavori-carte-recettes" aria-labelledby="cloture-titre" data-testid="cloture">
      <div class="kavori-recettes-tete">
        <h3 id="cloture-titre">Clôture de caisse</h3>
        <select
          id="cloture-releve"
          aria-label="Relève à clôturer"
          value={which}
          onChange={(e) => {
            setChosen(e.currentTarget.value as 'courante' | 'precedente');
            setMessage('');
          }}
        >
          <option value="precedente">{previous.label}</option>
          <option value="courante">{current.label} — en cours</option>
        </select>
      </div>
      {!book.ledger && <p class="kavori-info">Lecture de la caisse…</p>}
      {book.ledger && close && (
        <ClosedShift close={close} money={money} devise={devise} onReport={report} />
      )}
      {book.ledger && !close && (
        <OpenShift
          expected={expectedCounts(book.records.values(), shift, openingFloat)}
          money={money}
          canClose={props.rights.peutEcrire}
          onClose={() => setClosing(true)}
        />
      )}
      {message && (
        <p class="kavori-recettes-detail" role="status" data-testid="cloture-message">
          {message}
        </p>
      )}
      {closing && (
        <CloseDialog
          {...props}
          shift={shift}
          openingFloat={openingFloat}
          money={money}
          onCancel={() => setClosing(false)}
          onDone={(done) => {
            setClosing(false);
            setMessage(done);
            book.reload();
          }}
        />
      )}
    </section>
  );
}

function OpenShift(props: {
  expected: MethodCount[];
  money: (n: number) => string;
  canClose: boolean;
  onClose: () => void;
}) {
  const { money } = props;
  return (
    <>
      <table class="kavori-recettes-table">
        <thead>
          <tr>
            <th scope="col">Mode de paiement</th>
            <th scope="col">Entrées</th>
            <th scope="col">Sorties</th>
            <th scope="col">Attendu</th>
          </tr>
        </thead>
        <tbody>
          {props.expected.map((m) => (
            <tr key={m.method} data-mode={m.method}>
              <th scope="row">{m.method}</th>
              <td>{money(m.receipts)}</td>
              <td>{money(m.outflows)}</td>
              <td>{money(m.expected)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {props.canClose && (
        <div class="kavori-actions">
          <button type="button" class="kavori-primaire" onClick={props.onClose}>
            Clôturer la relève
          </button>
        </div>
      )}
    </>
  );
}

function ClosedShift(props: {
  close: ShiftCloseFigures;
  money: (n: number) => string;
  devise: string;
  onReport: (action: 'print' | 'export', close: ShiftCloseFigures) => Promise<void>;
}) {
  const { close, money } = props;
  const at = close.closedAt ? new Date(close.closedAt) : null;
  return (
    <>
      <p class="kavori-cloture-etat" data-testid="cloture-etat">
        Relève clôturée
        {at
          ? ` le ${at.toLocaleDateString('fr-FR')} à ${at.toTimeString().slice(0, 5)}`
          : ''} par {close.guard} — {differenceText(close.difference, props.devise)}.
      </p>
      <table class="kavori-recettes-table">
        <thead>
          <tr>
            <th scope="col">Mode de paiement</th>
            <th scope="col">Attendu</th>
            <th scope="col">Compté</th>
            <th scope="col">Écart</th>
          </tr>
        </thead>
        <tbody>
          {close.methods.map((m) => (
            <tr key={m.method} data-mode={m.method}>
              <th scope="row">{m.method}</th>
              <td>{money(m.expected)}</td>
              <td>{money(m.counted)}</td>
              <td>{money(m.difference)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="kavori-actions">
        <button
          type="button"
          class="kavori-secondaire"
          onClick={() => void props.onReport('print', close)}
        >
          Imprimer le rapport de relève
        </button>
        <button
          type="button"
          class="kavori-secondaire"
          onClick={() => void props.onReport('export', close)}
        >
          Rapport de relève PDF A4
        </button>
      </div>
    </>
  );
}

function CloseDialog(
  props: ShiftCloseOptions & {
    shift: Shift;
    openingFloat: number;
    money: (n: number) => string;
    onCancel: () => void;
    onDone: (message: string) => void;
  },
) {
  const { shift, money, book } = props;
  const submit = useSubmitOnce();
  const [op] = useState(() => crypto.randomUUID());
  const [float, setFloat] = useState<number | ''>(props.openingFloat);
  const [counted, setCounted] = useState<Record<string, number | ''>>({});
  const [error, setError] = useState('');
  const expected = expectedCounts(book.records.values(), shift, Number(float) || 0);
  const typed: Record<string, number> = {};
  for (const m of expected) {
    const value = counted[m.method];
    if (value !== undefined && value !== '') typed[m.method] = value;
  }
  const figures = closeFigures(shift, props.guard, Number(float) || 0, expected, typed);
  const cashTyped = typed[CASH] !== undefined;

  const confirm = () =>
    submit.run(async () => {
      if (!cashTyped) {
        setError('Indiquez les espèces comptées.');
        return;
      }
      const record = closeRecord(figures, shift, new Date(), op);
      const result = await props.gateway.save(record, 0);
      if (!result.ok) {
        // The version check refused a creation over an existing close: the shift is closed.
        const refused = result.conflict === true || /modifiée|conflit/i.test(result.message ?? '');
        setError(refused ? ALREADY_CLOSED : (result.message ?? ALREADY_CLOSED));
        return;
      }
      try {
        await props.journal?.(`caisse_parking:${shift.closeId}`, closeJournalDetails(figures));
      } catch (error) {
        // The close stands: its figures are in its entry, whose creation is journaled.
        console.error('Journal de la clôture impossible', error);
      }
      const offline = result.message ? ` ${result.message}` : '';
      props.onDone(
        `Relève clôturée : ${differenceText(figures.difference, props.structure.devise)}.${offline}`,
      );
    });

  return (
    <Dialog
      label="Clôture de caisse"
      title={`Clôture — ${shift.label}`}
      onClose={() => {
        if (!submit.held()) props.onCancel();
      }}
      className="kavori-dialog-sortie"
    >
      <p class="kavori-sortie-entree">Gardien : {text(props.guard)}</p>
      <div class="kavori-sortie-grille">
        <AmountInput
          id="cloture-fond"
          label="Fond de caisse d'ouverture"
          value={float}
          onValue={(value) => {
            setFloat(value);
            setError('');
          }}
        />
      </div>
      <table class="kavori-recettes-table">
        <thead>
          <tr>
            <th scope="col">Mode de paiement</th>
            <th scope="col">Attendu</th>
            <th scope="col">Écart</th>
          </tr>
        </thead>
        <tbody>
          {figures.methods.map((m) => (
            <tr key={m.method} data-mode={m.method}>
              <th scope="row">{m.method}</th>
              <td>{money(m.expected)}</td>
              <td>{m.method === CASH && !cashTyped ? '—' : money(m.difference)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="kavori-sortie-grille">
        {expected.map((m, i) => (
          <AmountInput
            key={m.method}
            id={`cloture-compte-${i}`}
            label={m.method === CASH ? 'Espèces comptées' : `${m.method} constaté`}
            value={counted[m.method] ?? (m.method === CASH ? '' : m.expected)}
            onValue={(value) => {
              setCounted({ ...counted, [m.method]: value });
              setError('');
            }}
          />
        ))}
      </div>
      <p
        class={
          figures.difference < 0 && cashTyped ? 'kavori-sortie-alerte' : 'kavori-sortie-entree'
        }
        role="status"
        data-testid="cloture-ecart"
      >
        Écart : {cashTyped ? differenceText(figures.difference, props.structure.devise) : '—'}
      </p>
      {error && (
        <p class="kavori-sortie-alerte" role="alert">
          {error}
        </p>
      )}
      <div class="kavori-actions">
        <button type="button" class="kavori-secondaire" onClick={props.onCancel}>
          Annuler
        </button>
        <button
          type="button"
          class="kavori-primaire"
          disabled={submit.busy}
          onClick={() => void confirm()}
        >
          Enregistrer la clôture
        </button>
      </div>
    </Dialog>
  );
}
