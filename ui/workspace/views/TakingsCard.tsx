// "Recettes du jour" on the dashboard: what the cash book took per payment method on a chosen
// day (today at first) and the day before beside it, entries less outflows.
import type { ComponentChild } from 'preact';
import { useState } from 'preact/hooks';
import { frenchDate } from '../../core/catalogue';
import { moneyDisplay } from '../../core/field-rules/numbers';
import '../../assets/takings.css';
import { dayBefore, shiftDay, type DayTakings } from '../cash-takings';
import type { CashBook } from './use-cash-book';

const DATE = /^\d{2}\/\d{2}\/\d{4}$/;

export function TakingsCard(props: {
  book: CashBook;
  devise: string;
  /** Drawn under the table, for the day shown (the day's report). */
  footer?: (day: string) => ComponentChild;
}) {
  const { book, devise } = props;
  const [day, setDay] = useState(() => frenchDate(new Date()));
  const [typed, setTyped] = useState<string | null>(null);
  const money = (n: number) => moneyDisplay(n, devise);
  const today = frenchDate(new Date());
  const previous = dayBefore(day);
  const move = (delta: number) => {
    const next = shiftDay(day, delta);
    if (next) {
      setDay(next);
      setTyped(null);
    }
  };
  const shown = book.ledger?.day(day);
  const before = book.ledger?.day(previous);
  return (
    <section class="kavori-carte-recettes" aria-labelledby="recettes-titre" data-testid="recettes">
      <div class="kavori-recettes-tete">
        <h3 id="recettes-titre">Recettes du jour</h3>
        <div class="kavori-recettes-jour">
          <button
            type="button"
            class="kavori-secondaire"
            aria-label="Jour précédent"
            onClick={() => move(-1)}
          >
            ‹
          </button>
          <input
            id="recettes-jour"
            aria-label="Jour des recettes (JJ/MM/AAAA)"
            type="text"
            inputMode="numeric"
            autoComplete="off"
            maxLength={10}
            value={typed ?? day}
            onInput={(e) => {
              const value = e.currentTarget.value;
              setTyped(value);
              if (DATE.test(value.trim()) && shiftDay(value, 0)) setDay(value.trim());
            }}
            onBlur={() => setTyped(null)}
          />
          <button
            type="button"
            class="kavori-secondaire"
            aria-label="Jour suivant"
            onClick={() => move(1)}
          >
            ›
          </button>
        </div>
      </div>
      {book.failed && !shown && (
        <p class="kavori-info" role="status">
          La caisse n'a pas pu être lue.
        </p>
      )}
      {!book.failed && !shown && <p class="kavori-info">Lecture de la caisse…</p>}
      {shown && before && (
        <TakingsTable
          shown={shown}
          before={before}
          dayLabel={day === today ? "Aujourd'hui" : day}
          beforeLabel={previous === dayBefore(today) ? 'Hier' : previous}
          money={money}
        />
      )}
      {props.footer?.(day)}
    </section>
  );
}

function TakingsTable(props: {
  shown: DayTakings;
  before: DayTakings;
  dayLabel: string;
  beforeLabel: string;
  money: (n: number) => string;
}) {
  const { shown, before, money } = props;
  return (
    <>
      <table class="kavori-recettes-table">
        <thead>
          <tr>
            <th scope="col">Mode de paiement</th>
            <th scope="col">{props.dayLabel}</th>
            <th scope="col">{props.beforeLabel}</th>
          </tr>
        </thead>
        <tbody>
          {shown.methods.map((m) => {
            const b = before.methods.find((x) => x.method === m.method);
            return (
              <tr key={m.method} data-mode={m.method} class={m.net || b?.net ? '' : 'kavori-vide'}>
                <th scope="row">{m.method}</th>
                <td>{money(m.net)}</td>
                <td>{money(b?.net ?? 0)}</td>
              </tr>
            );
          })}
        </tbody>
        <tfoot>
          <tr data-mode="Total">
            <th scope="row">Total</th>
            <td data-testid="recettes-total">{money(shown.total.net)}</td>
            <td data-testid="recettes-total-veille">{money(before.total.net)}</td>
          </tr>
        </tfoot>
      </table>
      <p class="kavori-recettes-detail" data-testid="recettes-detail">
        Entrées {money(shown.total.entrees)} · Sorties {money(shown.total.sorties)} · {shown.count}{' '}
        opération{shown.count > 1 ? 's' : ''}
      </p>
    </>
  );
}
