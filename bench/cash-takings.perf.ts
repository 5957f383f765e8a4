// The dashboard's day takings at a year of cash entries (40 000): building the running day sums
// from the whole book, as after unlock, and following one change, as after each write. The
// figures are the book's own work, without the read of the store.
import { it } from 'vitest';
import { CashLedger } from '../ui/workspace/cash-takings';
import { machineLoad } from './support';

const ENTRIES = 40_000;
const METHODS = ['Espèces', 'MTN Mobile Money', 'Airtel Money', 'Orange Money', 'Wave'];
const ms = (n: number) => `${n.toFixed(2)} ms`;
const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function day(i: number): string {
  const d = new Date(Date.UTC(2026, 0, 1 + Math.floor(i / 110)));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}`;
}

const entry = (i: number, amount: number) => ({
  id: `c-${i}`,
  date_operation: day(i),
  mode_paiement: METHODS[i % METHODS.length],
  montant_entree: i % 9 === 0 ? 0 : amount,
  montant_sortie: i % 9 === 0 ? amount : 0,
});

it('day takings over 40 000 cash entries', () => {
  const book = Array.from({ length: ENTRIES }, (_, i) => entry(i, 500 + (i % 40) * 250));
  const build: number[] = [];
  let ledger = new CashLedger();
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const start = performance.now();
    ledger = new CashLedger(book);
    ledger.day(day(ENTRIES - 1));
    ledger.day(day(ENTRIES - 111));
    build.push(performance.now() - start);
  }
  const change: number[] = [];
  for (let n = 0; n < 200; n += 1) {
    const start = performance.now();
    ledger.apply({ changed: [entry(ENTRIES + n, 1000), entry(n * 7, 2000)], removed: [] });
    ledger.day(day(ENTRIES - 1));
    ledger.day(day(ENTRIES - 111));
    change.push(performance.now() - start);
  }
  console.log(
    [
      `Recettes du jour, ${ENTRIES} opérations de caisse (${machineLoad()})`,
      `  sommes construites depuis le livre entier : médiane ${ms(median(build))}, max ${ms(Math.max(...build))} (objectif carte prête ≤ 150 ms, lecture du magasin en plus)`,
      `  un changement suivi : médiane ${ms(median(change))}, max ${ms(Math.max(...change))} (objectif ≤ 16 ms)`,
    ].join('\n'),
  );
});
