// Encrypted backup at a year of tickets (100 000 records), in real Chromium: export to a file, then
// restore of that file, each with its time and the page's longest freeze (goal: none over 200 ms).
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const RECORDS = 100_000;
const PHRASE = 'Banc Morvane 2026';
let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage('backup.html', 'kavoriBackupBench');
  page = bench.page;
  await page.evaluate((n) => window.kavoriBackupBench.seed(n), RECORDS);
});

afterAll(async () => {
  await bench?.close();
});

declare global {
  interface Window {
    kavoriBackupBench: {
      seed(n: number): Promise<void>;
      exportBackup(phrase: string): Promise<{
        elapsed: number;
        freeze: number;
        longestTask: number;
        reports: number;
        bytes: number;
        detail: string;
      }>;
      wipe(): Promise<number>;
      restore(phrase: string): Promise<{
        elapsed: number;
        freeze: number;
        longestTask: number;
        reports: number;
        message: string;
        count: number;
        detail: string;
      }>;
    };
  }
}

const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
it('backs up and restores 100 000 tickets', async () => {
  const out = await page.evaluate((p) => window.kavoriBackupBench.exportBackup(p), PHRASE);
  console.log(
    `Sauvegarde chiffrée de ${RECORDS} tickets : ${s(out.elapsed)} · fichier ${(out.bytes / 1e6).toFixed(0)} Mo · gel le plus long ${out.freeze.toFixed(0)} ms (objectif ≤ 200 ms) · tâche la plus longue de la page ${out.longestTask.toFixed(0)} ms · ${out.reports} étapes affichées · ${machineLoad()}`,
  );
  console.log(`  étapes : ${out.detail}`);
  expect(await page.evaluate(() => window.kavoriBackupBench.wipe())).toBe(0);
  const back = await page.evaluate((p) => window.kavoriBackupBench.restore(p), PHRASE);
  console.log(
    `Restauration de ${RECORDS} tickets : ${s(back.elapsed)} · gel le plus long ${back.freeze.toFixed(0)} ms (objectif ≤ 200 ms) · tâche la plus longue de la page ${back.longestTask.toFixed(0)} ms · ${back.reports} étapes affichées · ${back.message} · ${machineLoad()}`,
  );
  console.log(`  étapes : ${back.detail}`);
  expect(back.count).toBe(RECORDS);
});
