// "Rapport du jour" at a year of records (100 000 tickets, 600 of them on the day, 2 000
// subscriptions, 40 000 cash entries): describing the day's report from the registers already
// read, as the click does after its reads. Prints the time, against the goal of 3 s for the whole
// report with no task over 200 ms (the reads and the PDF are not in this figure).
import { it } from 'vitest';
import { dayReportDescription } from '../ui/workspace/day-report';
import { machineLoad } from './support';

const TICKETS = 100_000;
const ON_THE_DAY = 600;
const ms = (n: number) => `${n.toFixed(2)} ms`;
const two = (n: number) => String(n).padStart(2, '0');
const dayText = (d: Date) => `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`;

it('day report over a year of records', () => {
  const day = new Date(2026, 11, 14, 12);
  const before = (n: number) => new Date(2026, 11, 14 - Math.floor(n / 280), 12);
  const tickets = Array.from({ length: TICKETS }, (_, i) => {
    const entered = i < ON_THE_DAY ? day : before(i);
    return {
      id: `t-${i}`,
      numero_ticket: `ENT-${i}`,
      immatriculation: `BZ-${i}-CG`,
      date_entree: dayText(entered),
      zone_place: `Zone ${'ABC'[i % 3]} — Passage journalier`,
      statut:
        i % 50 === 0
          ? 'Stationné (en cours)'
          : i % 97 === 0
            ? 'Impayé / Incident'
            : 'Sorti & Réglé',
      reste_a_payer: i % 97 === 0 ? 1000 : 0,
      modifie_le: entered.toISOString(),
    };
  });
  const subscriptions = Array.from({ length: 2000 }, (_, i) => ({
    id: `s-${i}`,
    nom_abonne: `Abonné ${i}`,
    immatriculation: `AB-${i}`,
    date_echeance: dayText(new Date(2026, 11, 1 + (i % 60))),
    reste_a_payer: i % 13 === 0 ? 5000 : 0,
    statut: 'Actif à jour',
  }));
  const cash = Array.from({ length: 40_000 }, (_, i) => ({
    id: `c-${i}`,
    date_operation: dayText(before(i * 2.5)),
    mode_paiement: ['Espèces', 'Wave', 'MTN Mobile Money'][i % 3],
    montant_entree: 1000,
    montant_sortie: 0,
    cree_le: before(i * 2.5).toISOString(),
  }));
  const tariffs = ['A', 'B', 'C'].map((z) => ({
    id: z,
    designation: `Zone ${z} — Passage journalier`,
    capacite_places: 800,
    statut: 'Disponible',
  }));
  const times: number[] = [];
  let rows = 0;
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const start = performance.now();
    rows = dayReportDescription(
      dayText(day),
      { tickets, subscriptions, tariffs, rounds: [], cash },
      { devise: 'FCFA' } as never,
    ).lignes.length;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(
    [
      `Rapport du jour, ${TICKETS} tickets dont ${ON_THE_DAY} du jour, 2 000 abonnements, 40 000 opérations (${machineLoad()})`,
      `  description du rapport (${rows} lignes) : médiane ${ms(times[2]!)}, max ${ms(times[4]!)} — d'un seul tenant (objectif : aucune tâche > 200 ms, rapport ≤ 3 s)`,
    ].join('\n'),
  );
});
