// Sync packages at a year of tickets (100 000 records), in real Chromium: the export of the
// package, then its import into an empty installation, each with its time and the page's longest
// freeze (goal: no task over 200 ms).
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const RECORDS = 100_000;
let bench: BenchPage | undefined;
let page: Page;

interface Watched {
  elapsed: number;
  freeze: number;
  longestTask: number;
}

declare global {
  interface Window {
    kavoriSyncBench: {
      seed(n: number): Promise<void>;
      exportPackage(): Promise<Watched & { bytes: number }>;
      importPackage(): Promise<Watched & { message: string; count: number }>;
    };
  }
}

beforeAll(async () => {
  bench = await openBenchPage('sync.html', 'kavoriSyncBench');
  page = bench.page;
  await page.evaluate((n) => window.kavoriSyncBench.seed(n), RECORDS);
});

afterAll(async () => {
  await bench?.close();
});

const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

it('exports and imports a package of 100 000 tickets', async () => {
  const out = await page.evaluate(() => window.kavoriSyncBench.exportPackage());
  console.log(
    `Export du paquet de synchronisation (${RECORDS} tickets) : ${s(out.elapsed)} · fichier ${(out.bytes / 1e6).toFixed(0)} Mo · gel le plus long ${out.freeze.toFixed(0)} ms · tâche la plus longue de la page ${out.longestTask.toFixed(0)} ms (objectif ≤ 200 ms) · ${machineLoad()}`,
  );
  const back = await page.evaluate(() => window.kavoriSyncBench.importPackage());
  console.log(
    `Import du paquet (${RECORDS} tickets, installation vide) : ${s(back.elapsed)} · gel le plus long ${back.freeze.toFixed(0)} ms · tâche la plus longue de la page ${back.longestTask.toFixed(0)} ms (objectif ≤ 200 ms) · ${back.message} · ${machineLoad()}`,
  );
  expect(back.count).toBe(RECORDS);
});
