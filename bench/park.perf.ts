// The dashboard's park cards at a year of records (100 000 tickets, 2 000 subscriptions), in real
// Chromium on a real database: cards ready after they are mounted (as after unlock, the stores read
// whole), one change followed (the notice's work, and the time to the repainted count), the same
// work in the figures alone.
import { afterAll, beforeAll, it } from 'vitest';
import { machineLoad, openBenchPage, type BenchPage } from './support';
import { ParkRegisters } from '../ui/workspace/park-registers';

const TICKETS = 100_000;
const SUBSCRIPTIONS = 2_000;
const ms = (n: number) => `${n.toFixed(2)} ms`;
const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const line = (label: string, values: number[], goal: string) =>
  `  ${label} : médiane ${ms(median(values))}, max ${ms(Math.max(...values))} (${goal})`;

let cards: BenchPage | undefined;

beforeAll(async () => {
  cards = await openBenchPage(
    `park.html?base=banc-parc&tickets=${TICKETS}&abonnements=${SUBSCRIPTIONS}`,
    'kavoriPark',
    { timeout: 600_000 },
  );
});

afterAll(async () => {
  await cards?.close();
});

it('park cards at 100 000 tickets and 2 000 subscriptions', async () => {
  const page = cards!.page;
  const ready: number[] = [];
  for (let attempt = 0; attempt < 5; attempt += 1) {
    ready.push(await page.evaluate(() => (window as any).kavoriPark.ready())); // eslint-disable-line
  }
  const work: number[] = [];
  const shown: number[] = [];
  for (let n = 0; n < 20; n += 1) {
    const one = await page.evaluate((i) => (window as any).kavoriPark.change(i), n); // eslint-disable-line
    work.push(one.work);
    shown.push(one.shown);
  }
  console.log(
    [
      `Cartes « Le parc maintenant » et « À relancer », ${TICKETS} tickets, ${SUBSCRIPTIONS} abonnements (${machineLoad()})`,
      line(
        'cartes prêtes après montage (lecture des registres comprise)',
        ready,
        'objectif ≤ 150 ms',
      ),
      line('un changement : travail de la page à la notification', work, 'objectif ≤ 16 ms'),
      line(
        'un changement : de l’écriture au compte repeint (lecture de la fiche comprise)',
        shown,
        'repère',
      ),
    ].join('\n'),
  );
});

it('park figures alone, without the stores', () => {
  const zones = ['Zone A — x', 'Zone B — x', 'Zone C — x', 'Zone D — x'];
  const tickets = Array.from({ length: TICKETS }, (_, i) => ({
    id: `t-${i}`,
    zone_place: zones[i % 4],
    statut: i % 50 === 0 ? 'Stationné (en cours)' : 'Sorti & Réglé',
    reste_a_payer: i % 3 === 0 ? 1000 : 0,
  }));
  const subscriptions = Array.from({ length: SUBSCRIPTIONS }, (_, i) => ({
    id: `s-${i}`,
    date_echeance: `${String((i % 28) + 1).padStart(2, '0')}/12/2026`,
    reste_a_payer: i % 10 === 0 ? 10000 : 0,
    statut: 'Actif à jour',
  }));
  const tariffs = zones.map((z) => ({ designation: z, capacite_places: 100, statut: 'Active' }));
  const today = new Date(2026, 11, 14);
  const build: number[] = [];
  let registers = new ParkRegisters();
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const begin = performance.now();
    registers = new ParkRegisters();
    registers.reset('entrees_parking', tickets);
    registers.reset('abonnements_parking', subscriptions);
    registers.reset('tarifs_places', tariffs);
    registers.occupancy();
    registers.toChase(today, 8);
    build.push(performance.now() - begin);
  }
  const change: number[] = [];
  for (let n = 0; n < 200; n += 1) {
    const begin = performance.now();
    registers.apply('entrees_parking', {
      changed: [{ ...tickets[n * 13]!, statut: 'Stationné (en cours)', reste_a_payer: 500 }],
      removed: [],
    });
    registers.occupancy();
    registers.toChase(today, 8);
    change.push(performance.now() - begin);
  }
  console.log(
    [
      `Chiffres du parc seuls, ${TICKETS} tickets, ${SUBSCRIPTIONS} abonnements (${machineLoad()})`,
      line(
        'construits depuis les registres entiers',
        build,
        'objectif carte prête ≤ 150 ms, lecture en plus',
      ),
      line('un changement suivi', change, 'objectif ≤ 16 ms'),
    ].join('\n'),
  );
});
