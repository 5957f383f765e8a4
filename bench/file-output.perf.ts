// A large file (a backup's size class) saved through the real host, kavori-host-cli, from a page
// in Chromium: the file output sends it in pieces. Prints the time, the rate and the page's
// longest freeze while it runs.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { statSync } from 'node:fs';
import { machineLoad, openBenchPage, type BenchPage } from './support';
import { hostFor, startHostCli, type HostCli } from '../e2e/support/host-bridge';

const BYTES = 100_000_000;
let cli: HostCli;
let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  cli = await startHostCli();
  bench = await openBenchPage('file-output.html', 'saveGenerated', {
    beforeGoto: hostFor(cli),
  });
  page = bench.page;
});

afterAll(async () => {
  await bench?.close();
  await cli?.close();
});

interface Saved {
  result: { ok: boolean; chemin?: string; message: string };
  steps: (number | undefined)[];
  elapsed: number;
  freeze: number;
}

it('saves a 100 MB file through the host in pieces', async () => {
  const saved = await page.evaluate(
    (size) =>
      (
        window as unknown as {
          saveGenerated(n: string, s: number, k: number): Promise<Saved>;
        }
      ).saveGenerated('banc-sortie-fichier.bin', size, 3),
    BYTES,
  );
  expect(saved.result.ok).toBe(true);
  expect(statSync(saved.result.chemin ?? '').size).toBe(BYTES);
  const seconds = saved.elapsed / 1000;
  console.log(
    `Fichier de ${BYTES / 1e6} Mo enregistré par morceaux : ${seconds.toFixed(1)} s · ${(BYTES / 1e6 / seconds).toFixed(1)} Mo/s · ${saved.steps.length} progressions affichées · gel le plus long ${saved.freeze.toFixed(0)} ms · ${machineLoad()}`,
  );
});
