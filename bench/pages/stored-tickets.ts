// A year of stored tickets for the page benchmarks: complete records, as the engine writes them.
import type { KavoriDatabase } from '../../ui/core/database';

export const TICKETS_STORE = 'entrees_parking';

/** The values a user types for ticket `i`, as the form would save them. */
export function ticketValues(i: number) {
  return {
    numero_ticket: `ENT-2026-${String(i).padStart(6, '0')}`,
    date_entree: `${String((i % 28) + 1).padStart(2, '0')}/11/2026`,
    immatriculation: `BZ-${1000 + (i % 9000)}-CG`,
    type_vehicule: 'Voiture tourisme',
    conducteur: `Conducteur ${i}`,
    zone_place: 'Zone C — Passage journalier',
    quantite: 1 + (i % 3),
    prix_unitaire: 1000,
    montant_total: 1000 * (1 + (i % 3)),
    montant_verse: 1000,
    reste_a_payer: 1000 * (i % 3),
    mode_paiement: 'Espèces',
    statut: 'Sorti & Réglé',
    observations: 'Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière.',
  };
}

/** Ticket `i` complete with the fields the engine adds. */
export function storedTicket(i: number) {
  const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  return {
    ...ticketValues(i),
    id,
    op_uuid: `op-${id}`,
    version_enregistrement: 1,
    cree_le: '2026-11-29T07:15:00.000Z',
    modifie_le: '2026-11-29T07:15:00.000Z',
    est_exemple: false,
    est_formation: false,
  };
}

/** Writes tickets 0 to n - 1 straight into the store, a few thousand per transaction. */
export async function seedTickets(db: KavoriDatabase, n: number): Promise<void> {
  const batch = 5000;
  for (let start = 0; start < n; start += batch) {
    const tx = db.transaction(TICKETS_STORE, 'readwrite');
    for (let i = start; i < Math.min(n, start + batch); i += 1) void tx.store.put(storedTicket(i));
    await tx.done;
  }
}
