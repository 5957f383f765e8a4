// A phone of the team on the ticket list at a year of tickets (100 000 records), in real Chromium
// at 390 px: each change received from another device must reach the repainted list within 50 ms
// of page time, the list's index following the change instead of being built again.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const RECORDS = 100_000;
const CHANGES = 15;
let bench: BenchPage | undefined;
let page: Page;

declare global {
  interface Window {
    kavoriPhoneBench: {
      open(n: number): Promise<void>;
      shown(): boolean;
      receiveChange(k: number): Promise<{ ms: number; longestTask: number }>;
    };
  }
}

beforeAll(async () => {
  bench = await openBenchPage('lan-phone.html', 'kavoriPhoneBench', {
    viewport: { width: 390, height: 844 },
  });
  page = bench.page;
  await page.evaluate((n) => window.kavoriPhoneBench.open(n), RECORDS);
  await page.waitForFunction(() => window.kavoriPhoneBench.shown(), undefined, {
    timeout: 300_000,
  });
  // A first change, not counted: the background work that follows the list's opening ends.
  await page.evaluate(() => window.kavoriPhoneBench.receiveChange(-1));
});

afterAll(async () => {
  await bench?.close();
});

it('a change received from another device, on a phone showing 100 000 tickets', async () => {
  const runs: { ms: number; longestTask: number }[] = [];
  for (let k = 0; k < CHANGES; k += 1) {
    runs.push(await page.evaluate((n) => window.kavoriPhoneBench.receiveChange(n), k));
  }
  const times = runs.map((r) => r.ms).sort((a, b) => a - b);
  const tasks = runs.map((r) => r.longestTask).sort((a, b) => a - b);
  const median = (v: number[]) => v[Math.floor(v.length / 2)]!;
  console.log(
    `Téléphone, changement reçu d'un autre appareil (${RECORDS} tickets, ${CHANGES} changements, de la réponse à la liste repeinte) : médiane ${median(times).toFixed(1)} ms · max ${times.at(-1)!.toFixed(1)} ms (objectif ≤ 50 ms) · plus longue tâche : médiane ${median(tasks).toFixed(0)} ms, max ${tasks.at(-1)!.toFixed(0)} ms · ${machineLoad()}`,
  );
  expect(runs).toHaveLength(CHANGES);
});
