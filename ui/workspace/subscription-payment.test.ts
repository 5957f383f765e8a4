import { describe, expect, it } from 'vitest';
import {
  owesSomething,
  statusAfterPayment,
  subscriptionFigures,
  subscriptionMethods,
  subscriptionPaymentRecords,
} from './subscription-payment';

const subscription = {
  id: 's-1',
  code_abonnement: 'ABO-2026-0007',
  date_debut: '01/12/2026',
  date_echeance: '01/02/2027',
  nom_abonne: 'Pharmacie Rond-Point',
  telephone: '+242 06 555 12 12',
  immatriculation: 'BZ-5521-CG Toyota Hilux',
  formule: 'Mensuel 24h/24 Résident',
  quantite: 2,
  prix_unitaire: 35000,
  montant_total: 70000,
  montant_verse: 20000,
  reste_a_payer: 50000,
  statut: 'En retard de paiement',
  observations: 'Place C-12',
  version_enregistrement: 4,
};

describe('a subscription payment', () => {
  it.each([
    // months, price, paid, received → total, remaining, kept, change, unpaid after
    [2, 35000, 20000, 50000, 70000, 50000, 50000, 0, 0],
    [2, 35000, 20000, 60000, 70000, 50000, 50000, 10000, 0],
    [2, 35000, 20000, 30000, 70000, 50000, 30000, 0, 20000],
    [1, 25000, 25000, 5000, 25000, 0, 0, 5000, 0],
    ['', 25000, 0, 1000, 0, 0, 0, 1000, 0],
  ])('%s × %d, %d paid, %d received', (q, p, paid, rec, total, remaining, kept, change, unpaid) => {
    const figures = subscriptionFigures(
      { ...subscription, quantite: q, prix_unitaire: p, montant_verse: paid },
      rec,
    );
    expect(figures).toEqual({
      total,
      alreadyPaid: paid,
      remaining,
      kept,
      change,
      unpaidAfter: unpaid,
    });
  });

  it.each([
    // status before, unpaid after → status after
    ['En retard de paiement', 0, 'Actif à jour'],
    ['Actif à jour', 0, 'Actif à jour'],
    ['À renouveler bientôt', 0, 'À renouveler bientôt'],
    ['Suspendu', 0, 'Suspendu'],
    ['Actif à jour', 5000, 'En retard de paiement'],
    ['À renouveler bientôt', 5000, 'En retard de paiement'],
    ['Suspendu', 5000, 'Suspendu'],
    ['', 0, 'Actif à jour'],
  ])('%s with %d still owed becomes %s', (before, unpaid, after) => {
    expect(statusAfterPayment(before, unpaid)).toBe(after);
  });

  it('updates what was paid and the status, and receipts what was kept with a reference', () => {
    const ids = { recordOp: 'op-s', receiptId: 'r-9', receiptOp: 'op-r' };
    const now = new Date(2026, 11, 14, 9, 30);
    const figures = subscriptionFigures(subscription, 60000);
    const { subscription: paid, receipt } = subscriptionPaymentRecords(
      { ...subscription, champ_etranger: 'x' },
      figures,
      'Airtel Money',
      now,
      ids,
    );
    expect(paid).toMatchObject({
      id: 's-1',
      op_uuid: 'op-s',
      montant_verse: 70000,
      montant_total: 70000,
      reste_a_payer: 0,
      statut: 'Actif à jour',
      observations: 'Place C-12',
      date_echeance: '01/02/2027',
    });
    expect(paid).not.toHaveProperty('version_enregistrement');
    expect(paid).not.toHaveProperty('champ_etranger');
    expect(receipt).toMatchObject({
      id: 'r-9',
      op_uuid: 'op-r',
      date_operation: '14/12/2026',
      type_operation: 'Encaissement abonnement mensuel',
      mode_paiement: 'Airtel Money',
      montant_entree: 50000,
      montant_sortie: 0,
      statut: 'Validé',
    });
    expect(String(receipt['libelle_operation'])).toContain('Pharmacie Rond-Point');
    expect(String(receipt['observations'])).toContain('ABO-2026-0007');
  });

  it("is offered while something remains, with the cash book's methods", () => {
    expect(owesSomething(subscription)).toBe(true);
    expect(owesSomething({ ...subscription, montant_verse: 70000 })).toBe(false);
    expect(subscriptionMethods()).toEqual([
      'Espèces',
      'MTN Mobile Money',
      'Airtel Money',
      'Orange Money',
      'Wave',
      'Virement bancaire',
    ]);
  });
});
