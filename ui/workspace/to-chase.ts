// Who to chase: tickets with something left to pay, and subscriptions that expire within a week,
// have expired, or are in arrears. Each comes with the WhatsApp reminder a guard sends to its
// holder. Kept per record, so that a change costs only the records it names.
import { frenchDate, toNumber, type RecordValues } from '../core/catalogue';
import { moneyDisplay } from '../core/field-rules/numbers';
import { digitsOnly } from '../platform/whatsapp';
import { text } from '../platform/text';
import { dayNumber } from './ticket-exit';

/** A subscription is chased this many days before it expires. */
export const EXPIRY_NOTICE_DAYS = 7;
export const ARREARS_STATUS = 'En retard de paiement';
const SUSPENDED_STATUS = 'Suspendu';

export type ChaseReason = 'impaye' | 'retard' | 'echu' | 'echeance';

export interface ChaseItem {
  kind: 'ticket' | 'abonnement';
  id: string;
  /** "N° ticket" or "N° carte abonné". */
  reference: string;
  name: string;
  plate: string;
  /** The ticket's entry date or the subscription's due date, "JJ/MM/AAAA". */
  date: string;
  /** What remains to pay (0 for a subscription that is only expiring). */
  amount: number;
  /** The holder's WhatsApp number as typed; empty when the register has none. */
  phone: string;
  reason: ChaseReason;
  /** Days from today to the due date (negative once passed); null for a ticket or no date. */
  daysLeft: number | null;
}

const isTraining = (record: RecordValues) => record['est_formation'] === true;

const remainingOf = (record: RecordValues) => {
  const n = toNumber(record['reste_a_payer']);
  return Number.isFinite(n) ? n : 0;
};

/** A ticket to chase: something left to pay. */
export function ticketToChase(ticket: RecordValues): ChaseItem | null {
  if (isTraining(ticket)) return null;
  const amount = remainingOf(ticket);
  if (amount <= 0) return null;
  return {
    kind: 'ticket',
    id: text(ticket['id']),
    reference: text(ticket['numero_ticket']),
    name: text(ticket['conducteur']),
    plate: text(ticket['immatriculation']),
    date: text(ticket['date_entree']),
    amount,
    phone: '',
    reason: 'impaye',
    daysLeft: null,
  };
}

/**
 * A subscription to chase on `today`: in arrears (something left to pay, or marked so), expired,
 * or expiring within EXPIRY_NOTICE_DAYS. A suspended card is chased only for what it owes.
 */
export function subscriptionToChase(subscription: RecordValues, today: Date): ChaseItem | null {
  if (isTraining(subscription)) return null;
  const amount = remainingOf(subscription);
  const status = text(subscription['statut']);
  const due = dayNumber(text(subscription['date_echeance']));
  const daysLeft = due === null ? null : due - dayNumber(frenchDate(today))!;
  let reason: ChaseReason | null = null;
  if (amount > 0 || status === ARREARS_STATUS) reason = 'retard';
  else if (status === SUSPENDED_STATUS || daysLeft === null) reason = null;
  else if (daysLeft < 0) reason = 'echu';
  else if (daysLeft <= EXPIRY_NOTICE_DAYS) reason = 'echeance';
  if (reason === null) return null;
  return {
    kind: 'abonnement',
    id: text(subscription['id']),
    reference: text(subscription['code_abonnement']),
    name: text(subscription['nom_abonne']),
    plate: text(subscription['immatriculation']),
    date: text(subscription['date_echeance']),
    amount,
    phone: text(subscription['telephone']),
    reason,
    daysLeft,
  };
}

/** The reason as the list shows it. */
export function chaseReasonText(item: ChaseItem): string {
  switch (item.reason) {
    case 'impaye':
      return 'Impayé';
    case 'retard':
      return 'En retard de paiement';
    case 'echu':
      return `Échu depuis le ${item.date}`;
    case 'echeance':
      return item.daysLeft === 0
        ? "Échéance aujourd'hui"
        : `Échéance dans ${item.daysLeft} jour${item.daysLeft === 1 ? '' : 's'}`;
  }
}

/** The most pressing first: arrears and unpaid by amount, then expired, then soonest due. */
export function compareChase(a: ChaseItem, b: ChaseItem): number {
  const rank = (i: ChaseItem) => (i.amount > 0 ? 0 : i.reason === 'echu' ? 1 : 2);
  return (
    rank(a) - rank(b) ||
    b.amount - a.amount ||
    (a.daysLeft ?? 0) - (b.daysLeft ?? 0) ||
    a.reference.localeCompare(b.reference)
  );
}

/** Whether the holder has a number WhatsApp can open a chat with. */
export const hasNumber = (item: ChaseItem) => digitsOnly(item.phone).length >= 6;

/** The French reminder sent to the holder: name, plate, date and amount. */
export function reminderText(item: ChaseItem, currency: string, organisation: string): string {
  const hello = item.name ? `Bonjour ${item.name},` : 'Bonjour,';
  const amount = moneyDisplay(item.amount, currency);
  const sign = organisation ? `\n${organisation}` : '';
  if (item.kind === 'ticket') {
    return (
      `${hello} le ticket de stationnement ${item.reference} du ${item.date} pour le véhicule ` +
      `${item.plate} reste à régler : ${amount}. Merci de passer au poste de garde.${sign}`
    );
  }
  const card = `votre abonnement parking ${item.reference} (${item.plate})`;
  const owed = item.amount > 0 ? ` Reste à régler : ${amount}.` : '';
  const when =
    item.reason === 'echu'
      ? `est arrivé à échéance le ${item.date}.`
      : item.reason === 'echeance'
        ? `arrive à échéance le ${item.date}.`
        : `présente un retard de paiement (échéance le ${item.date}).`;
  return `${hello} ${card} ${when}${owed} Merci de passer au poste de garde pour le renouveler ou le régler.${sign}`;
}

/**
 * The tickets to chase, kept up to date from the register's changes: each qualifying ticket's item
 * is worked out once, when it changes, and the count and what is owed follow each change.
 */
export class TicketsToChase {
  private readonly held = new Map<string, ChaseItem>();
  private owedSum = 0;

  reset(tickets: readonly RecordValues[]): void {
    this.held.clear();
    this.owedSum = 0;
    for (const ticket of tickets) this.put(ticket);
  }

  apply(changed: readonly RecordValues[], removed: readonly string[]): void {
    for (const id of removed) this.take(id);
    for (const ticket of changed) {
      this.take(text(ticket['id']));
      this.put(ticket);
    }
  }

  get count(): number {
    return this.held.size;
  }

  get owed(): number {
    return this.owedSum;
  }

  items(): IterableIterator<ChaseItem> {
    return this.held.values();
  }

  private put(ticket: RecordValues) {
    const item = ticketToChase(ticket);
    if (!item) return;
    this.held.set(item.id, item);
    this.owedSum += item.amount;
  }

  private take(id: string) {
    const item = this.held.get(id);
    if (!item) return;
    this.held.delete(id);
    this.owedSum -= item.amount;
  }
}

/** The subscriptions, all held (a register of a few thousand): whom to chase depends on the day. */
export class SubscriptionsHeld {
  private readonly held = new Map<string, RecordValues>();

  reset(records: readonly RecordValues[]): void {
    this.held.clear();
    for (const record of records) this.held.set(text(record['id']), record);
  }

  apply(changed: readonly RecordValues[], removed: readonly string[]): void {
    for (const id of removed) this.held.delete(id);
    for (const record of changed) this.held.set(text(record['id']), record);
  }

  records(): IterableIterator<RecordValues> {
    return this.held.values();
  }
}

/** The list to chase on `today`, most pressing first (a day report lists them all). */
export function chaseList(
  tickets: Iterable<RecordValues>,
  subscriptions: Iterable<RecordValues>,
  today: Date,
): ChaseItem[] {
  const items: ChaseItem[] = [];
  for (const t of tickets) {
    const item = ticketToChase(t);
    if (item) items.push(item);
  }
  for (const s of subscriptions) {
    const item = subscriptionToChase(s, today);
    if (item) items.push(item);
  }
  return items.sort(compareChase);
}

export interface ChaseSummary {
  /** The most pressing, at most the limit asked, in order. */
  top: ChaseItem[];
  count: number;
  owed: number;
}

/** Keeps the `limit` most pressing of `items` in `top`, in order, without sorting them all. */
function keepTop(top: ChaseItem[], item: ChaseItem, limit: number) {
  if (top.length === limit && compareChase(item, top[limit - 1]!) >= 0) return;
  let at = top.length;
  while (at > 0 && compareChase(item, top[at - 1]!) < 0) at -= 1;
  top.splice(at, 0, item);
  if (top.length > limit) top.pop();
}

/**
 * What the card shows on `today`: the most pressing `limit`, how many there are in all and what
 * they owe. A change costs one pass over the held items, no sort.
 */
export function chaseSummary(
  tickets: TicketsToChase,
  subscriptions: Iterable<RecordValues>,
  today: Date,
  limit: number,
): ChaseSummary {
  const top: ChaseItem[] = [];
  let count = tickets.count;
  let owed = tickets.owed;
  for (const item of tickets.items()) keepTop(top, item, limit);
  for (const record of subscriptions) {
    const item = subscriptionToChase(record, today);
    if (!item) continue;
    count += 1;
    owed += item.amount;
    keepTop(top, item, limit);
  }
  return { top, count, owed };
}
