import { describe, expect, it } from 'vitest';
import { daysDue, exitFigures, exitMethods, exitRecords, isParked } from './ticket-exit';

describe('days due at an exit', () => {
  // Local noon, so that the calendar day is the same whatever the time zone.
  const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12, 0, 0);
  it.each([
    ['the day of entry', '14/12/2026', 1, at(2026, 12, 14), 1],
    ['one night', '13/12/2026', 1, at(2026, 12, 14), 1],
    ['three days', '11/12/2026', 1, at(2026, 12, 14), 3],
    ['across a month', '29/11/2026', 1, at(2026, 12, 2), 3],
    ['across a year', '30/12/2026', 1, at(2027, 1, 2), 3],
    ['across 29 February', '28/02/2028', 1, at(2028, 3, 1), 2],
    ['a stay paid in advance counts', '14/12/2026', 2, at(2026, 12, 14), 2],
    ['more elapsed than paid in advance', '10/12/2026', '2', at(2026, 12, 14), 4],
    ['an entry dated after today', '20/12/2026', 0, at(2026, 12, 14), 1],
    ['an unreadable entry date', '31/02/2026', '', at(2026, 12, 14), 1],
    ['no entry date', undefined, undefined, at(2026, 12, 14), 1],
  ])('%s', (_, entry, counted, today, due) => {
    expect(daysDue(entry, counted, today)).toBe(due);
  });
});

describe('exit figures', () => {
  it.each([
    // quantity, price, already paid, received → remaining, kept, change, unpaid after
    [2, 1000, 0, 2000, 2000, 2000, 0, 0],
    [2, 1000, 0, 5000, 2000, 2000, 3000, 0],
    [2, 1000, 1000, 1000, 1000, 1000, 0, 0],
    [3, 1000, 1000, 500, 2000, 500, 0, 1500],
    [1, 1500, 2000, 0, 0, 0, 0, 0],
    [1, 1500, 2000, 1000, 0, 0, 1000, 0],
    [1, 1500, 0, 0, 1500, 0, 0, 1500],
  ])('%d × %d, %d paid, %d received', (q, p, paid, received, remaining, kept, change, unpaid) => {
    expect(exitFigures(q, p, paid, received)).toMatchObject({
      total: Math.max(0, q * p),
      remaining,
      kept,
      change,
      unpaidAfter: unpaid,
    });
  });
});

describe('the records one exit writes', () => {
  const parked = {
    id: 't-1',
    numero_ticket: 'ENT-2026-0001',
    immatriculation: 'BZ-4410-CG',
    date_entree: '12/12/2026',
    quantite: 1,
    prix_unitaire: 1000,
    montant_total: 1000,
    montant_verse: 500,
    reste_a_payer: 500,
    mode_paiement: 'Espèces',
    statut: 'Nuitée prolongée',
    version_enregistrement: 3,
  };
  const ids = { ticketOp: 'op-t', receiptId: 'r-1', receiptOp: 'op-r' };
  const now = new Date(2026, 11, 14, 18, 5);

  it('closes a paid ticket and receipts what was kept, with a reference to the ticket', () => {
    const { ticket, receipt } = exitRecords(
      parked,
      exitFigures(2, 1000, 500, 2000),
      'Wave',
      now,
      ids,
    );
    expect(ticket).toMatchObject({
      id: 't-1',
      op_uuid: 'op-t',
      quantite: 2,
      montant_total: 2000,
      montant_verse: 2000,
      reste_a_payer: 0,
      mode_paiement: 'Wave',
      statut: 'Sorti & Réglé',
    });
    expect(ticket).not.toHaveProperty('version_enregistrement');
    expect(receipt).toMatchObject({
      id: 'r-1',
      op_uuid: 'op-r',
      date_operation: '14/12/2026',
      type_operation: 'Recette tickets journaliers',
      mode_paiement: 'Wave',
      montant_entree: 1500,
      montant_sortie: 0,
      statut: 'Validé',
    });
    expect(String(receipt!['numero_piece'])).toMatch(/^CAI-2026-\d{4}$/);
    expect(String(receipt!['observations'])).toContain('ENT-2026-0001');
  });

  it('leaves a partly paid ticket unpaid, and writes no receipt when nothing was received', () => {
    const partial = exitRecords(parked, exitFigures(3, 1000, 500, 1000), 'Espèces', now, ids);
    expect(partial.ticket).toMatchObject({
      montant_verse: 1500,
      reste_a_payer: 1500,
      statut: 'Impayé / Incident',
    });
    expect(partial.receipt).toMatchObject({ montant_entree: 1000 });
    const none = exitRecords(parked, exitFigures(1, 1000, 500, 0), 'MTN Mobile Money', now, ids);
    expect(none.receipt).toBeNull();
    expect(none.ticket).toMatchObject({ mode_paiement: 'Espèces', statut: 'Impayé / Incident' });
  });

  it("offers the register's methods but the subscription, and knows a parked ticket", () => {
    expect(exitMethods()).toEqual([
      'Espèces',
      'MTN Mobile Money',
      'Airtel Money',
      'Orange Money',
      'Wave',
    ]);
    expect([
      isParked(parked),
      isParked({ statut: 'Sorti & Réglé' }),
      isParked({ statut: 'Stationné (en cours)' }),
    ]).toEqual([true, false, true]);
  });
});
