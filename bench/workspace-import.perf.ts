// A CSV import of 10 000 lines through the workspace (the file chooser, batches saved by the
// record engine with their versions, operation ids and audit entries, the progress shown), next
// to a bare one-transaction put of the same records, measured in the same run.
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const LINES = 10_000;
let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage(
    `workspace-harness.html?base=bench-import-${Date.now()}`,
    'kavoriHarness',
  );
  page = bench.page;
  await page.locator('.kavori-workspace').waitFor();
});

afterAll(async () => {
  await bench?.close();
});

/** A spreadsheet file as a French office would export a year of tickets. */
function csvText(): string {
  const lines = [
    'N° ticket;Date entrée;Immatriculation;Catégorie véhicule;Conducteur / Propriétaire;Zone & place;Jours / Tranches;Tarif unitaire;Montant encaissé;Paiement;État véhicule;Heure entrée, clés & état',
  ];
  for (let i = 0; i < LINES; i += 1) {
    lines.push(
      `ENT-2026-${String(i).padStart(5, '0')};${String((i % 28) + 1).padStart(2, '0')}/11/2026;BZ-${1000 + (i % 9000)}-CG;Voiture tourisme;M. Conducteur ${i};Zone A — Commerçants;${1 + (i % 3)};1 000;1 000;Espèces;Sorti & Réglé;Entrée 07h15, clés remises au gardien`,
    );
  }
  return `\uFEFF${lines.join('\r\n')}`;
}

it('importing 10 000 lines', async () => {
  const text = csvText();
  const bare = await page.evaluate(
    (t) => (window as any).kavoriHarness.barePut(t) as Promise<number>, // eslint-disable-line
    text,
  );
  const started = Date.now();
  await page
    .locator('input[type=file]')
    .setInputFiles({ name: 'annee.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
  await page
    .getByText(`${LINES} ligne(s) importée(s) depuis le fichier CSV.`)
    .waitFor({ timeout: 600_000 });
  const imported = Date.now() - started;
  console.log(
    `Import CSV de ${LINES} lignes par l'écran : ${imported} ms · put nu en une transaction ${bare.toFixed(0)} ms · rapport ${(imported / bare).toFixed(1)}× (objectif ≤ 15×) · ${machineLoad()}`,
  );
});
