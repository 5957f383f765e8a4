// The credential hash of a phone whose page is not a secure context (JavaScript PBKDF2) against
// Web Crypto's, in real Chromium, with the longest time the page stays blocked meanwhile.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { HashRun, LanHashBenchWindow } from './pages/lan-hash-page';
import { machineLoad, openBenchPage, type BenchPage } from './support';

let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage('lan-hash.html', 'kavoriBench');
  page = bench.page;
});

afterAll(async () => {
  await bench?.close();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!;

const ms = (value: number) => `${value.toFixed(0)} ms`;

it('PBKDF2-HMAC-SHA-256, 600 000 iterations: JavaScript against Web Crypto', async () => {
  const runs: HashRun[] = [];
  for (const [secret, sel] of [
    ['135790', '00112233445566778899aabbccddeeff'],
    ['Garé-à-Brazza1', 'a1b2c3d4e5f60718293a4b5c6d7e8f90'],
    ['975319', 'ffeeddccbbaa99887766554433221100'],
    ['Caisse-Noël2026', '0f1e2d3c4b5a69788796a5b4c3d2e1f0'],
    ['246802', '8c1f0e3d2b4a59687766554433221100'],
  ] as const) {
    runs.push(
      await page.evaluate(
        ([s, k]) => (window as unknown as LanHashBenchWindow).kavoriBench.run(s!, k!),
        [secret, sel],
      ),
    );
  }
  expect(runs.every((r) => r.same)).toBe(true);
  const web = median(runs.map((r) => r.webCryptoMs));
  const noble = median(runs.map((r) => r.nobleSyncMs));
  const own = median(runs.map((r) => r.ownSyncMs));
  const sliced = median(runs.map((r) => r.slicedMs));
  const worker = median(runs.map((r) => r.workerMs));
  const prepared = median(runs.map((r) => r.preparedMs));
  // Each ready worker's hash against the Web Crypto hash timed just before it: this machine's
  // speed drifts between runs, and a ratio of two medians would mix different moments.
  const paired = median(runs.map((r) => r.preparedMs / r.pairedWebCryptoMs));
  const blocked = (key: 'slicedBlockMs' | 'workerBlockMs') => Math.max(...runs.map((r) => r[key]));
  console.log(
    [
      "Hachage d'identifiant, 600 000 itérations (médianes de 5) :",
      `  Web Crypto ${ms(web)}`,
      `  pbkdf2 général de @noble/hashes, d'un trait sur la page ${ms(noble)} (${(noble / web).toFixed(2)}×)`,
      `  tours du téléphone, d'un trait sur la page ${ms(own)} (${(own / web).toFixed(2)}×)`,
      `  en tranches sur la page ${ms(sliced)} (${(sliced / web).toFixed(2)}×, coût des tranches ${(((sliced - own) / own) * 100).toFixed(1)} %), page bloquée au plus ${ms(blocked('slicedBlockMs'))}`,
      `  dans un worker lancé à la demande ${ms(worker)} (${(worker / web).toFixed(2)}×), page bloquée au plus ${ms(blocked('workerBlockMs'))}`,
      `  dans un worker prêt d'avance (chemin du téléphone) ${ms(prepared)} (${(prepared / web).toFixed(2)}×) ; rapport au Web Crypto mesuré juste avant, médiane ${paired.toFixed(2)}× (objectif ≤ 4×)`,
      `  ${machineLoad()}`,
    ].join('\n'),
  );
});

it('a first access: four hashes, one after the other on the page, then together in workers', async () => {
  const run = await page.evaluate(() =>
    (window as unknown as LanHashBenchWindow).kavoriBench.firstAccess(),
  );
  console.log(
    `Premier accès (4 hachages) : avant ${ms(run.beforeMs)} (en tranches, l'un après l'autre) · 4 workers lancés ensemble ${ms(run.afterMs)} · 4 workers prêts d'avance ${ms(run.preparedMs)} · Web Crypto ${ms(run.webCryptoMs)} · ${machineLoad()}`,
  );
});
