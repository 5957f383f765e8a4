// "Encaisser" on a monthly subscription: the amount received is added to what was paid, the card's
// status follows what remains, and the cash book receives the payment, in the same save.
import { compute, findModuleById, toNumber, type RecordValues } from '../core/catalogue';
import { text } from '../platform/text';
import {
  cashReceipt,
  ownFields,
  paymentFigures,
  type PaymentFigures,
  type PaymentIds,
} from './payment';

export const SUBSCRIPTION_RECEIPT = 'Encaissement abonnement mensuel';
export const UP_TO_DATE = 'Actif à jour';
export const IN_ARREARS = 'En retard de paiement';
const SUSPENDED = 'Suspendu';
const RENEW_SOON = 'À renouveler bientôt';

/** A subscription can be paid while something remains on it. */
export function owesSomething(subscription: RecordValues): boolean {
  return subscriptionFigures(subscription, 0).remaining > 0;
}

export function subscriptionFigures(subscription: RecordValues, received: number): PaymentFigures {
  const total = toNumber(compute(findModuleById('module2')!, subscription)['montant_total']);
  return paymentFigures(total || 0, toNumber(subscription['montant_verse']) || 0, received);
}

/**
 * The card's status after a payment: a suspension is the manager's decision and stays; what is
 * still owed puts the card in arrears; paid in full, a card in arrears is up to date again
 * ("À renouveler bientôt" is about the due date, not the money, and stays).
 */
export function statusAfterPayment(status: string, unpaidAfter: number): string {
  if (status === SUSPENDED) return status;
  if (unpaidAfter > 0) return IN_ARREARS;
  return status === RENEW_SOON ? status : UP_TO_DATE;
}

/** The methods a subscription is paid with: the cash book's own list. */
export function subscriptionMethods(): string[] {
  const field = findModuleById('module5')!.champs.find((f) => f.cle === 'mode_paiement')!;
  return [...(field.options ?? [])];
}

export function subscriptionPaymentRecords(
  subscription: RecordValues,
  figures: PaymentFigures,
  method: string,
  now: Date,
  ids: PaymentIds,
): { subscription: RecordValues; receipt: RecordValues } {
  const values = ownFields('module2', subscription);
  Object.assign(values, {
    op_uuid: ids.recordOp,
    montant_verse: figures.alreadyPaid + figures.kept,
    statut: statusAfterPayment(text(subscription['statut']), figures.unpaidAfter),
    est_exemple: false,
  });
  const card = text(subscription['code_abonnement']);
  const name = text(subscription['nom_abonne']);
  const receipt = cashReceipt({
    id: ids.receiptId,
    op: ids.receiptOp,
    kind: SUBSCRIPTION_RECEIPT,
    label: `Abonnement ${card} — ${name}`,
    method,
    amount: figures.kept,
    reference: `Abonnement ${card} (fiche ${text(subscription['id'])})`,
    now,
  });
  return { subscription: compute(findModuleById('module2')!, values), receipt };
}
