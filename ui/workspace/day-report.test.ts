import { describe, expect, it } from 'vitest';
import { dayReportDescription } from './day-report';
import { closeFigures, closeRecord, shiftAt } from './shift-close';

const structure = { devise: 'FCFA' } as never;
const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m);
const cash = (id: string, day: string, method: string, entree: number, sortie = 0) => ({
  id,
  date_operation: day,
  mode_paiement: method,
  montant_entree: entree,
  montant_sortie: sortie,
  cree_le: at(14, 10).toISOString(),
});

describe('the day report', () => {
  const dayShift = shiftAt(at(14, 10));
  const close = {
    ...closeRecord(
      closeFigures(
        dayShift,
        'Gardien Moukala',
        5000,
        [{ method: 'Espèces', receipts: 3000, outflows: 0, expected: 8000 }],
        { Espèces: 7500 },
      ),
      dayShift,
      at(14, 18, 35),
      'op',
    ),
    cree_le: at(14, 18, 35).toISOString(),
  };
  const registers = {
    cash: [
      cash('a', '14/12/2026', 'Espèces', 3000),
      cash('b', '14/12/2026', 'Wave', 2000),
      cash('c', '14/12/2026', 'Espèces', 0, 1000),
      cash('d', '13/12/2026', 'Espèces', 9000),
      { ...cash('t', '14/12/2026', 'Espèces', 50000), est_formation: true },
      close,
    ],
    tickets: [
      {
        id: '1',
        numero_ticket: 'T1',
        immatriculation: 'AA-1',
        date_entree: '14/12/2026',
        zone_place: 'Zone A — Passage',
        statut: 'Stationné (en cours)',
        reste_a_payer: 0,
      },
      {
        id: '2',
        numero_ticket: 'T2',
        immatriculation: 'BB-2',
        date_entree: '13/12/2026',
        zone_place: 'Zone A — Passage',
        statut: 'Impayé / Incident',
        reste_a_payer: 1500,
        modifie_le: at(14, 9).toISOString(),
      },
      {
        id: '3',
        numero_ticket: 'T3',
        immatriculation: 'CC-3',
        date_entree: '14/12/2026',
        zone_place: 'Zone A — Passage',
        statut: 'Sorti & Réglé',
        reste_a_payer: 0,
        modifie_le: at(14, 11).toISOString(),
      },
    ],
    tariffs: [
      {
        id: 'z',
        designation: 'Zone A — Passage journalier',
        capacite_places: 1,
        statut: 'Disponible',
      },
    ],
    subscriptions: [
      {
        id: 's',
        code_abonnement: 'ABO-1',
        nom_abonne: 'Pharmacie',
        immatriculation: 'DD-4',
        date_echeance: '16/12/2026',
        reste_a_payer: 0,
        statut: 'Actif à jour',
        telephone: '06',
      },
    ],
    rounds: [
      {
        id: 'r1',
        numero_ronde: 'R-1',
        date_vacation: '14/12/2026',
        tranche_horaire: 'Relève Nuit (18h30–06h30)',
        gardien_chef: 'M. Ibara',
        etat_securite: 'Incident mineur signalé',
        statut: 'Rapport transmis gérant',
        observations: 'Cadenas forcé',
      },
      {
        id: 'r2',
        numero_ronde: 'R-2',
        date_vacation: '14/12/2026',
        tranche_horaire: 'Relève Jour (06h30–18h30)',
        gardien_chef: 'M. Ibara',
        etat_securite: 'RAS — Barrière & projecteurs OK',
        statut: 'Ronde validée RAS',
      },
    ],
  };

  it('says each section of the day, training and other days left out', () => {
    const rows = dayReportDescription('14/12/2026', registers, structure, at(14, 20)).lignes;
    const row = (section: string, detail: string) =>
      rows.find((r) => r[0]!.startsWith(section) && r[1] === detail)?.[2]?.replace(/\s/g, ' ');
    expect(row('Recettes', 'Espèces')).toBe('2 000 FCFA');
    expect(row('Recettes', 'Wave')).toBe('2 000 FCFA');
    expect(row('Recettes', 'Total du jour (entrées − sorties)')).toBe('4 000 FCFA');
    expect(row('Caisse', 'Sorties / dépenses')).toBe('1 000 FCFA');
    expect(row('Clôture de caisse', dayShift.label)).toMatch(
      /attendues 8 000 FCFA, comptées 7 500 FCFA · manque 500 FCFA · Gardien Moukala$/,
    );
    expect(row('Clôture de caisse', shiftAt(at(14, 20)).label)).toBe('Non clôturée');
    expect(row('Clôture de caisse', shiftAt(at(14, 3)).label)).toBe('Non clôturée');
    expect(rows.filter((r) => r[0] === 'Clôture de caisse')).toHaveLength(3);
    expect(row('Occupation', 'Zone A')).toBe('1 / 1 · 0 libre · Complet');
    expect(row('Tickets', 'Entrés ce jour')).toBe('2');
    expect(row('Tickets', 'Sortis ce jour')).toBe('2');
    expect(row('Impayés', '1 ticket')).toBe('1 500 FCFA');
    expect(row('Impayés', 'T2 — BB-2 (entré le 13/12/2026)')).toBe('1 500 FCFA');
    expect(row('Abonnements à relancer', 'Pharmacie — DD-4')).toBe('Échéance dans 2 jours');
    expect(rows.filter((r) => r[0] === 'Incidents des rondes')).toEqual([
      [
        'Incidents des rondes',
        'R-1 — Relève Nuit (18h30–06h30) — M. Ibara',
        'Incident mineur signalé · Cadenas forcé',
      ],
    ]);
  });
});
