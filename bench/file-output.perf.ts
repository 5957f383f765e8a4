// A large file (a backup's size class) saved through the real host, kavori-host-cli, from a page
// in Chromium: the file output sends it in pieces. Prints the time, the rate and the page's
// longest freeze while it runs.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import {
  launchBrowser,
  repoRoot,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from '../e2e/support/browser';
import { exposeHostCli, startHostCli, type HostCli } from '../e2e/support/host-bridge';

const BYTES = 100_000_000;
let server: StaticServer;
let browser: LaunchedBrowser;
let cli: HostCli;
let page: Page;

beforeAll(async () => {
  server = await serveDist(join(repoRoot, 'ui/dist-bench'));
  cli = await startHostCli();
  browser = await launchBrowser();
  await exposeHostCli(browser.context, cli, new URL(server.url).origin);
  page = await browser.context.newPage();
  await page.goto(`${server.url}file-output.html`);
  await page.waitForFunction(() => 'saveGenerated' in window);
});

afterAll(async () => {
  await browser?.close();
  await cli?.close();
  await server?.close();
});

interface Saved {
  result: { ok: boolean; chemin?: string; message: string };
  steps: (number | undefined)[];
  elapsed: number;
  freeze: number;
}

const load = () => `charge machine ${loadavg()[0]!.toFixed(1)} sur ${cpus().length} cœurs`;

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
    `Fichier de ${BYTES / 1e6} Mo enregistré par morceaux : ${seconds.toFixed(1)} s · ${(BYTES / 1e6 / seconds).toFixed(1)} Mo/s · ${saved.steps.length} progressions affichées · gel le plus long ${saved.freeze.toFixed(0)} ms · ${load()}`,
  );
});
