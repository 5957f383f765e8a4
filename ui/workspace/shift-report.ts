// The A4 report of a shift's close: expected, counted and difference per payment method, the
// opening float, signed by the guard of the shift and the manager.
import { frenchDate } from '../core/catalogue';
import { moneyDisplay } from '../core/field-rules/numbers';
import type { Structure } from '../core/organisation';
import type { DocumentDescription } from '../documents/description';
import type { ShiftCloseFigures } from './shift-close';

export const SHIFT_REPORT_TITLE = 'Rapport de relève — Clôture de caisse';

/** The difference as the report and the card say it: a shortfall, an excess or none. */
export function differenceText(difference: number, devise: string): string {
  if (difference === 0) return 'aucun écart';
  const amount = moneyDisplay(Math.abs(difference), devise);
  return difference < 0 ? `manque ${amount}` : `excédent ${amount}`;
}

export function shiftReportDescription(
  close: ShiftCloseFigures,
  structure: Structure,
  now = new Date(),
): DocumentDescription {
  const money = (n: number) => moneyDisplay(n, structure.devise);
  const signed = (n: number) => (n > 0 ? `+${money(n)}` : money(n));
  const lignes = [
    ['Fond de caisse d’ouverture (espèces)', money(close.openingFloat), '', ''],
    ...close.methods.map((m) => [
      m.method,
      money(m.expected),
      money(m.counted),
      signed(m.difference),
    ]),
  ];
  const expected = close.methods.reduce((n, m) => n + m.expected, 0);
  const counted = close.methods.reduce((n, m) => n + m.counted, 0);
  const closedAt = close.closedAt ? new Date(close.closedAt) : now;
  return {
    titre: SHIFT_REPORT_TITLE,
    reference: `${close.shiftLabel} · clôturée le ${frenchDate(closedAt)} à ${closedAt
      .toTimeString()
      .slice(0, 5)
      .replace(':', 'h')} · ${differenceText(close.difference, structure.devise)}`,
    dateDocument: frenchDate(now),
    structure,
    entetes: ['Mode de paiement', 'Attendu', 'Compté', 'Écart'],
    lignes,
    ligneTotaux: ['Total', money(expected), money(counted), signed(close.difference)],
    alignements: ['left', 'right', 'right', 'right'],
    largeursColonnes: ['40%', '20%', '20%', '20%'],
    signable: true,
    secondSignataire: { fonction: 'Le gardien de la relève', nom: close.guard },
    orientation: 'portrait',
  };
}
