// A parked car leaving: what is due since its entry, what the guard receives and gives back, and
// the two records that one exit writes (the ticket closed, the receipt in the cash book).
import {
  compute,
  findModuleById,
  frenchDate,
  toNumber,
  type RecordValues,
} from '../core/catalogue';
import { text } from '../platform/text';
import { cashReceipt, ownFields, paymentFigures, type PaymentFigures } from './payment';

export const PARKED_STATUSES = ['Stationné (en cours)', 'Nuitée prolongée'];
export const EXITED_PAID = 'Sorti & Réglé';
export const EXITED_UNPAID = 'Impayé / Incident';
export const TICKET_RECEIPT = 'Recette tickets journaliers';
/** A subscriber's car leaves without paying at the gate: not a method the exit offers. */
const COVERED_BY_SUBSCRIPTION = 'Couvert par abonnement';

export const isParked = (ticket: RecordValues) => PARKED_STATUSES.includes(text(ticket['statut']));

const DAY_MS = 86_400_000;

/** Days since the epoch of a "JJ/MM/AAAA" calendar date, or null when it is not one. */
export function dayNumber(date: string): number | null {
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(date.trim());
  if (!match) return null;
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const utc = Date.UTC(year, month - 1, day);
  const check = new Date(utc);
  if (check.getUTCDate() !== day || check.getUTCMonth() !== month - 1) return null;
  return Math.round(utc / DAY_MS);
}

/**
 * Days (or slices) due at an exit: the calendar days from the entry date to today, at least 1 (a
 * car that leaves the day it came pays one), and never fewer than the ticket already counts (a
 * stay paid in advance). An entry date that cannot be read counts as today.
 */
export function daysDue(entryDate: unknown, counted: unknown, today: Date): number {
  const entry = dayNumber(text(entryDate));
  const now = dayNumber(frenchDate(today))!;
  const elapsed = entry === null ? 0 : now - entry;
  const already = Math.floor(toNumber(counted));
  return Math.max(1, elapsed, Number.isFinite(already) ? already : 0);
}

/** The payment methods an exit offers, in the register's order. */
export function exitMethods(): string[] {
  const field = findModuleById('module1')!.champs.find((f) => f.cle === 'mode_paiement')!;
  return (field.options ?? []).filter((o) => o !== COVERED_BY_SUBSCRIPTION);
}

export interface ExitFigures extends PaymentFigures {
  quantity: number;
  unitPrice: number;
}

export function exitFigures(
  quantity: number,
  unitPrice: number,
  alreadyPaid: number,
  received: number,
): ExitFigures {
  return { quantity, unitPrice, ...paymentFigures(quantity * unitPrice, alreadyPaid, received) };
}

export interface ExitRecords {
  ticket: RecordValues;
  /** The cash-book receipt; none when nothing was received. */
  receipt: RecordValues | null;
}

/**
 * The ticket as it leaves and the receipt of what was kept. `ids` are fixed when the dialog opens,
 * so that the same exit sent twice (a double click, a replay) is the same operation.
 */
export function exitRecords(
  ticket: RecordValues,
  figures: ExitFigures,
  method: string,
  now: Date,
  ids: { ticketOp: string; receiptId: string; receiptOp: string },
): ExitRecords {
  const ticketModule = findModuleById('module1')!;
  const paid = figures.alreadyPaid + figures.kept;
  const values = ownFields('module1', ticket);
  Object.assign(values, {
    op_uuid: ids.ticketOp,
    quantite: figures.quantity,
    prix_unitaire: figures.unitPrice,
    montant_verse: paid,
    mode_paiement: figures.kept > 0 ? method : ticket['mode_paiement'],
    statut: figures.unpaidAfter > 0 ? EXITED_UNPAID : EXITED_PAID,
    est_exemple: false,
  });
  const closed = compute(ticketModule, values);
  if (figures.kept <= 0) return { ticket: closed, receipt: null };
  const numero = text(ticket['numero_ticket']);
  const plate = text(ticket['immatriculation']);
  const receipt = cashReceipt({
    id: ids.receiptId,
    op: ids.receiptOp,
    kind: TICKET_RECEIPT,
    label: `Sortie ticket ${numero} — ${plate}`,
    method,
    amount: figures.kept,
    reference: `Ticket ${numero} (fiche ${text(ticket['id'])})`,
    now,
  });
  return { ticket: closed, receipt };
}
