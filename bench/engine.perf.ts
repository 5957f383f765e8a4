// Record engine against bare IndexedDB in real Chromium: save latency and whole-store reads.
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { EngineBenchWindow } from './pages/engine-page';
import { machineLoad, openBenchPage, type BenchPage } from './support';

let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage('engine.html', 'kavoriBench');
  page = bench.page;
});

afterAll(async () => {
  await bench?.close();
});

const ms = (n: number) => `${n.toFixed(2)} ms`;

function report(title: string, engine: number, bare: number, goal: number) {
  const ratio = engine / bare;
  console.log(
    `${title}: moteur ${ms(engine)} · IndexedDB nu ${ms(bare)} · rapport ${ratio.toFixed(2)}× (objectif ≤ ${goal}×) · ${machineLoad()}`,
  );
}

it('save-record latency', async () => {
  for (const tombstones of [0, 2000]) {
    const r = await page.evaluate(
      ([n]) =>
        (window as unknown as EngineBenchWindow).kavoriBench.saveLatency(
          `bench-save-${n}`,
          300,
          n!,
        ),
      [tombstones],
    );
    report(`Création (médiane de 300, ${tombstones} tombstones)`, r.engine, r.bare, 2);
    report(`Modification (médiane de 300, ${tombstones} tombstones)`, r.edit, r.bare, 2);
  }
});

it('reading a 100 000-record store', async () => {
  const r = await page.evaluate(() =>
    (window as unknown as EngineBenchWindow).kavoriBench.readLatency('bench-read', 100_000, 7),
  );
  report('Lecture de 100 000 fiches (médiane de 7)', r.engine, r.bare, 1.5);
});

it('importing 10 000 records in batches', async () => {
  for (const named of [false, true]) {
    const r = await page.evaluate(
      ([n]) =>
        (window as unknown as EngineBenchWindow).kavoriBench.importLatency(
          `bench-import-${n}`,
          10_000,
          n!,
          3,
        ),
      [named],
    );
    report(
      `Import de 10 000 fiches ${named ? 'avec identifiant' : 'nouvelles'} (médiane de 3)`,
      r.engine,
      r.bare,
      15,
    );
  }
});

it('verifying a 50 000-entry journal without freezing the page', async () => {
  const r = await page.evaluate(() =>
    (window as unknown as EngineBenchWindow).kavoriBench.verifyResponsiveness(
      'bench-verify',
      50_000,
    ),
  );
  console.log(
    `Vérification de 50 000 entrées : ${ms(r.total)} · plus long écart entre deux images ${ms(r.maxGap)} · plus longue tâche ${ms(r.maxLongTask)} (${r.longTasks} tâches > 50 ms) (objectif ≤ 100 ms) · ${machineLoad()}`,
  );
});
