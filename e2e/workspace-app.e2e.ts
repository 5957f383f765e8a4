// The module workspace inside the real application: reached from the dashboard, saving through
// the record engine, reporting changes that the shell counts, answering the shell's back request.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, readStore, type OpenedApp } from './support/app';

let app: OpenedApp;
let page: Page;

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1280, height: 800 }, owner: OWNER_ID, samples: true });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
});

it('finds a sample, creates a ticket and lets the dashboard count it', async () => {
  await page.getByTestId('acces-module1').click();
  await page
    .getByRole('heading', { name: 'Tickets journaliers, entrées et sorties de véhicules' })
    .waitFor();
  await page.getByRole('searchbox', { name: /^Rechercher dans / }).fill('nuitee');
  await expect.poll(() => page.locator('.kavori-table tbody tr[data-id]').count()).toBe(1);
  await page.getByRole('searchbox', { name: /^Rechercher dans / }).fill('');

  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.locator('#f-immatriculation').fill('BZ-7777-CG');
  await page.locator('#f-conducteur').fill('M. Ebaka');
  await page.locator('#f-quantite').fill('2');
  await page.locator('#f-prix_unitaire').fill('1000');
  await page.locator('#f-montant_verse').fill('2000');

  // A back request with unsaved changes opens the workspace's own dialog and goes no further.
  await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
  await page.getByRole('dialog', { name: 'Modifications non enregistrées' }).waitFor();
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).last().click();
  await page.getByText('Enregistrement créé avec succès.').waitFor();
  const created = ((await readStore(page, 'entrees_parking')) as Record<string, unknown>[]).find(
    (r) => r['immatriculation'] === 'BZ-7777-CG',
  );
  expect(created).toMatchObject({
    montant_total: 2000,
    reste_a_payer: 0,
    est_exemple: false,
    version_enregistrement: 1,
  });
  const journal = (await readStore(page, 'journal')) as Record<string, unknown>[];
  expect(
    journal.some(
      (e) => e['action'] === 'CREATION' && e['cible'] === `entrees_parking:${created!['id']}`,
    ),
  ).toBe(true);

  // Back at the list, the back request leaves the module for the dashboard.
  await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
  await expect
    .poll(() => page.getByTestId('total-enregistrements').locator('strong').textContent())
    .toBe('16');
});

it('trains on the form with records kept apart from the real ones', async () => {
  await page.getByTestId('acces-module1').click();
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).click();
  await page.getByText('Mode formation — Données fictives isolées').waitFor();
  await page
    .getByText(
      'Aucun élément enregistré dans Tickets journaliers, entrées et sorties de véhicules.',
    )
    .waitFor();
  await page.getByRole('button', { name: 'Créer le premier élément' }).click();
  expect(await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).count()).toBe(0);
  await page.locator('#f-immatriculation').fill('BZ-TRAIN-CG');
  await page.locator('#f-conducteur').fill('Stagiaire');
  await page.locator('#f-quantite').fill('1');
  await page.locator('#f-prix_unitaire').fill('500');
  await page.locator('#f-montant_verse').fill('500');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByText('Enregistrement créé avec succès.').waitFor();
  await expect.poll(() => page.locator('.kavori-table tbody tr[data-id]').count()).toBe(1);
  const training = ((await readStore(page, 'entrees_parking')) as Record<string, unknown>[]).find(
    (r) => r['immatriculation'] === 'BZ-TRAIN-CG',
  );
  expect(training).toMatchObject({ est_formation: true });

  await page.getByRole('button', { name: 'Revenir au mode opérationnel' }).click();
  await expect.poll(() => page.locator('.kavori-table tbody tr[data-id]').count()).toBe(4);
  expect(await page.getByText('BZ-TRAIN-CG').count()).toBe(0);
});
