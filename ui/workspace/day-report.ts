// "Rapport du jour": one A4 report of a chosen day, read from the five registers: takings per
// method, the cash balance and the shifts' closes, the park at the time of printing, tickets in
// and out, what is unpaid, the subscriptions to chase and the rounds' incidents.
import { frenchDate, type RecordValues } from '../core/catalogue';
import { moneyDisplay } from '../core/field-rules/numbers';
import type { Structure } from '../core/organisation';
import type { DocumentDescription } from '../documents/description';
import { text } from '../platform/text';
import { CashLedger } from './cash-takings';
import { countInside, parkOccupancy } from './park-now';
import { readClose, shiftAt } from './shift-close';
import { differenceText } from './shift-report';
import { PARKED_STATUSES } from './ticket-exit';
import { chaseList, chaseReasonText } from './to-chase';

export const DAY_REPORT_TITLE = 'Rapport du jour';
/** Rows listed per section at most; the rest is counted in one row. */
const MAX_ROWS = 40;
const CASH = 'Espèces';

export interface DayRegisters {
  tickets: readonly RecordValues[];
  subscriptions: readonly RecordValues[];
  tariffs: readonly RecordValues[];
  rounds: readonly RecordValues[];
  cash: readonly RecordValues[];
}

const isTraining = (record: RecordValues) => record['est_formation'] === true;

function dateOf(day: string): Date | null {
  const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(day);
  return m ? new Date(Number(m[3]), Number(m[2]) - 1, Number(m[1]), 12) : null;
}

function capped(rows: string[][], section: string): string[][] {
  if (rows.length <= MAX_ROWS) return rows;
  const more = rows.length - MAX_ROWS;
  return [...rows.slice(0, MAX_ROWS), [section, `… et ${more} autre${more > 1 ? 's' : ''}`, '']];
}

/** The report's rows: section, detail, figure. */
export function dayReportRows(
  day: string,
  registers: DayRegisters,
  devise: string,
  now: Date,
): string[][] {
  const money = (n: number) => moneyDisplay(n, devise);
  const rows: string[][] = [];
  const real = <T extends RecordValues>(list: readonly T[]) => list.filter((r) => !isTraining(r));
  const tickets = real(registers.tickets);
  const cash = real(registers.cash);

  // Only the day's entries are summed: one text comparison per entry.
  const taken = new CashLedger(cash.filter((r) => text(r['date_operation']).trim() === day)).day(
    day,
  );
  for (const m of taken.methods) {
    if (m.entrees || m.sorties) rows.push(['Recettes', m.method, money(m.net)]);
  }
  rows.push(['Recettes', 'Total du jour (entrées − sorties)', money(taken.total.net)]);
  rows.push(['Caisse', 'Entrées', money(taken.total.entrees)]);
  rows.push(['Caisse', 'Sorties / dépenses', money(taken.total.sorties)]);
  const cashNet = taken.methods.find((m) => m.method === CASH)?.net ?? 0;
  rows.push(['Caisse', 'Solde espèces du jour', money(cashNet)]);

  const date = dateOf(day);
  if (date) {
    // Every shift with hours in the day: the night begun the day before, the day, the night.
    const hour = (h: number) => new Date(date.getFullYear(), date.getMonth(), date.getDate(), h);
    for (const shift of [shiftAt(hour(3)), shiftAt(hour(12)), shiftAt(hour(20))]) {
      const close = readClose(cash.find((r) => text(r['id']) === shift.closeId));
      const cashLine = close?.methods.find((m) => m.method === CASH);
      rows.push([
        'Clôture de caisse',
        shift.label,
        close
          ? `espèces attendues ${money(cashLine?.expected ?? 0)}, comptées ${money(cashLine?.counted ?? 0)} · ${differenceText(close.difference, devise)} · ${close.guard}`
          : 'Non clôturée',
      ]);
    }
  }

  const printed = `${frenchDate(now)} à ${now.toTimeString().slice(0, 5).replace(':', 'h')}`;
  const park = parkOccupancy(countInside(tickets), real(registers.tariffs));
  if (park.length === 0) rows.push([`Occupation le ${printed}`, 'Aucun véhicule stationné', '']);
  for (const zone of park) {
    rows.push([
      `Occupation le ${printed}`,
      zone.name,
      `${zone.inside} / ${zone.capacity} · ${zone.free} libre${zone.free > 1 ? 's' : ''}${zone.full ? ' · Complet' : ''}`,
    ]);
  }

  // The day's bounds as ISO texts in UTC: a ticket's last change compares as text.
  const from = date
    ? new Date(date.getFullYear(), date.getMonth(), date.getDate()).toISOString()
    : '';
  const to = date
    ? new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).toISOString()
    : '';
  let entered = 0;
  let left = 0;
  for (const t of tickets) {
    if (t['date_entree'] === day) entered += 1;
    const changed = t['modifie_le'];
    if (typeof changed === 'string' && changed >= from && changed < to) {
      if (!PARKED_STATUSES.includes(text(t['statut']))) left += 1;
    }
  }
  rows.push(['Tickets', 'Entrés ce jour', String(entered)]);
  rows.push(['Tickets', 'Sortis ce jour', String(left)]);

  const chase = chaseList(tickets, real(registers.subscriptions), date ?? now);
  const unpaid = chase.filter((c) => c.kind === 'ticket');
  const unpaidTotal = unpaid.reduce((n, c) => n + c.amount, 0);
  rows.push([
    'Impayés',
    `${unpaid.length} ticket${unpaid.length > 1 ? 's' : ''}`,
    money(unpaidTotal),
  ]);
  rows.push(
    ...capped(
      unpaid.map((c) => [
        'Impayés',
        `${c.reference} — ${c.plate} (entré le ${c.date})`,
        money(c.amount),
      ]),
      'Impayés',
    ),
  );
  const subscriptions = chase.filter((c) => c.kind === 'abonnement');
  if (subscriptions.length === 0) rows.push(['Abonnements à relancer', 'Aucun', '']);
  rows.push(
    ...capped(
      subscriptions.map((c) => [
        'Abonnements à relancer',
        `${c.name} — ${c.plate}`,
        `${chaseReasonText(c)}${c.amount > 0 ? ` · ${money(c.amount)}` : ''}`,
      ]),
      'Abonnements à relancer',
    ),
  );

  const incidents = real(registers.rounds).filter(
    (r) =>
      text(r['date_vacation']) === day &&
      (!text(r['etat_securite']).startsWith('RAS') || text(r['statut']) === 'Suivi requis'),
  );
  if (incidents.length === 0) rows.push(['Incidents des rondes', 'Aucun', '']);
  rows.push(
    ...capped(
      incidents.map((r) => [
        'Incidents des rondes',
        `${text(r['numero_ronde'])} — ${text(r['tranche_horaire'])} — ${text(r['gardien_chef'])}`,
        [text(r['etat_securite']), text(r['observations'])].filter(Boolean).join(' · '),
      ]),
      'Incidents des rondes',
    ),
  );
  return rows;
}

export function dayReportDescription(
  day: string,
  registers: DayRegisters,
  structure: Structure,
  now = new Date(),
): DocumentDescription {
  return {
    titre: `${DAY_REPORT_TITLE} — ${day}`,
    reference: `Journée du ${day}`,
    dateDocument: frenchDate(now),
    structure,
    entetes: ['Rubrique', 'Détail', 'Valeur'],
    lignes: dayReportRows(day, registers, structure.devise, now),
    alignements: ['left', 'left', 'right'],
    largeursColonnes: ['24%', '44%', '32%'],
    signable: true,
    orientation: 'portrait',
  };
}
