// A payment received at the desk: what remains, what the guard keeps and gives back, and the
// cash-book receipt it writes. Shared by a ticket's exit and a subscription's payment.
import {
  autoValue,
  compute,
  findModuleById,
  frenchDate,
  type RecordValues,
} from '../core/catalogue';

export const CASH_STORE = 'caisse_parking';

export interface PaymentFigures {
  total: number;
  alreadyPaid: number;
  remaining: number;
  /** What the guard keeps: what was received, change given back. */
  kept: number;
  change: number;
  /** Still unpaid after this payment. */
  unpaidAfter: number;
}

export function paymentFigures(
  total: number,
  alreadyPaid: number,
  received: number,
): PaymentFigures {
  const owed = Math.max(0, total);
  const remaining = Math.max(0, owed - alreadyPaid);
  const kept = Math.max(0, Math.min(received, remaining));
  const change = Math.max(0, received - remaining);
  return { total: owed, alreadyPaid, remaining, kept, change, unpaidAfter: remaining - kept };
}

/** The ids of one payment, fixed when its dialog opens: sent twice, it is the same operation. */
export interface PaymentIds {
  recordOp: string;
  receiptId: string;
  receiptOp: string;
}

export function newPaymentIds(): PaymentIds {
  return {
    recordOp: crypto.randomUUID(),
    receiptId: crypto.randomUUID(),
    receiptOp: crypto.randomUUID(),
  };
}

/** The cash-book entry of an amount received. */
export function cashReceipt(receipt: {
  id: string;
  op: string;
  kind: string;
  label: string;
  method: string;
  amount: number;
  reference: string;
  now: Date;
}): RecordValues {
  const cashModule = findModuleById('module5')!;
  const numberField = cashModule.champs.find((f) => f.cle === 'numero_piece')!;
  return compute(cashModule, {
    id: receipt.id,
    op_uuid: receipt.op,
    numero_piece: autoValue(numberField, receipt.now),
    date_operation: frenchDate(receipt.now),
    type_operation: receipt.kind,
    libelle_operation: receipt.label,
    mode_paiement: receipt.method,
    montant_entree: receipt.amount,
    montant_sortie: 0,
    statut: 'Validé',
    observations: receipt.reference,
    est_exemple: false,
  });
}

/** A copy of `record` holding only its register's own fields (nothing stored beside them). */
export function ownFields(moduleId: string, record: RecordValues): RecordValues {
  const module = findModuleById(moduleId)!;
  const values: RecordValues = { id: record['id'] };
  for (const field of module.champs) values[field.cle] = record[field.cle];
  return values;
}
