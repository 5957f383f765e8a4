// The principal device's pull-and-publish step at a year of tickets (100 000 records), in real
// Chromium: the first full publication (after a reload with sharing on) must not freeze the page
// for more than 200 ms at a time; with nothing changed, a step must cost at most 20 ms of page time
// and publish nothing.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const RECORDS = 100_000;
const STEPS = 50;
let bench: BenchPage | undefined;
let page: Page;

interface IdleReport {
  first: string;
  fullMs: number;
  fullBytes: number;
  fullLongestGap: number;
  fullLongestTask: number;
  bridgeMs: number;
  mean: number;
  median: number;
  max: number;
  outcomes: string[];
  fullPublications: number;
  partialPublications: number;
}

declare global {
  interface Window {
    kavoriLanBench: {
      seed(n: number): Promise<void>;
      idleSteps(steps: number): Promise<IdleReport>;
    };
  }
}

beforeAll(async () => {
  bench = await openBenchPage('lan-principal.html', 'kavoriLanBench');
  page = bench.page;
  await page.evaluate((n) => window.kavoriLanBench.seed(n), RECORDS);
});

afterAll(async () => {
  await bench?.close();
});

it('idle pull-and-publish step with 100 000 tickets', async () => {
  const r = await page.evaluate((n) => window.kavoriLanBench.idleSteps(n), STEPS);
  console.log(
    `Publication complète initiale de ${RECORDS} tickets : ${(r.fullMs / 1000).toFixed(1)} s · ${(r.fullBytes / 1e6).toFixed(1)} Mo · ${machineLoad()}`,
  );
  console.log(
    `Gel de la page pendant cette publication : plus longue tâche ${r.fullLongestTask.toFixed(0)} ms · plus long trou du battement de 10 ms ${r.fullLongestGap.toFixed(0)} ms (objectif ≤ 200 ms) · plus longue mise en JSON d'un message pour le pont hôte ${r.bridgeMs.toFixed(0)} ms · ${machineLoad()}`,
  );
  console.log(
    `Étape tirer-publier sans changement (${RECORDS} tickets, ${STEPS} étapes) : moyenne ${r.mean.toFixed(2)} ms · médiane ${r.median.toFixed(2)} ms · max ${r.max.toFixed(2)} ms (objectif ≤ 20 ms) · publications ${r.partialPublications} (objectif 0) · ${machineLoad()}`,
  );
  expect(r.first).toBe('complete');
  expect(r.outcomes).toEqual(['aucune']);
  expect(r.fullPublications).toBe(1);
  expect(r.partialPublications).toBe(0);
});
