// The owner's cash in the real application, at desk and phone widths: "Recettes du jour" on the
// dashboard follows what the cash book receives (a ticket's exit, an outflow typed by hand, an
// entry of yesterday), per payment method, with the day before beside it and any day chosen;
// "Clôture de caisse" of the running shift with a shortfall, refused a second time, printed.
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, putAccount, readStore, type OpenedApp } from './support/app';
import { backToDashboard as unlockToDashboard } from './support/principal';
import { serveDist, type StaticServer } from './support/browser';
import { saveShot } from './support/shots';

let server: StaticServer;

beforeAll(async () => {
  server = await serveDist();
});

afterAll(async () => {
  await server?.close();
});

const frenchDay = (page: Page, offset: number) =>
  page.evaluate((days) => {
    const d = new Date();
    d.setDate(d.getDate() + days);
    return d.toLocaleDateString('fr-FR');
  }, offset);

async function backToDashboard(page: Page) {
  await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
  await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
}

async function retype(page: Page, selector: string, typed: string) {
  const field = page.locator(selector);
  await field.click();
  await field.press('Control+A');
  await field.press('Backspace');
  await field.pressSequentially(typed);
}

async function saveForm(page: Page) {
  const save = page.getByRole('button', { name: 'Enregistrer', exact: true });
  await save.click();
  await save.waitFor({ state: 'detached' });
}

/** An entry of the cash book typed at the desk. */
async function cashEntry(
  page: Page,
  entry: { day: string; label: string; method: string; entree: string; sortie: string },
) {
  await page.getByRole('button', { name: 'Ajouter Opération caisse' }).click();
  await retype(page, '#date_operation', entry.day);
  await page.locator('#f-type_operation').selectOption('Électricité, projecteurs & clôture');
  await page.locator('#f-libelle_operation').pressSequentially(entry.label);
  await page.locator('#f-mode_paiement').selectOption(entry.method);
  await page.locator('#f-montant_entree').pressSequentially(entry.entree);
  await page.locator('#f-montant_sortie').pressSequentially(entry.sortie);
  await page.locator('#f-statut').selectOption('Validé');
  await saveForm(page);
}

/** The figures of one row of the card: the chosen day, the day before. */
const row = (page: Page, method: string) =>
  page
    .getByTestId('recettes')
    .locator(`tr[data-mode="${method}"] td`)
    .allTextContents()
    .then((cells) => cells.map((c) => c.replace(/\s/g, ' ')));

describe.each([
  ['desk', { width: 1200, height: 800 }],
  ['phone', { width: 390, height: 800 }],
])('the day takings at the %s width', (label, viewport) => {
  let app: OpenedApp;
  beforeAll(async () => {
    app = await openApp({ server, viewport, owner: OWNER_ID });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('follow the exits and the cash book per method, yesterday beside, any day chosen', async () => {
    const { page } = app;
    const today = await frenchDay(page, 0);
    const yesterday = await frenchDay(page, -1);
    const card = page.getByTestId('recettes');
    await expect.poll(() => row(page, 'Total')).toEqual(['0 FCFA', '0 FCFA']);
    await expect(card.locator('thead th').allTextContents()).resolves.toEqual([
      'Mode de paiement',
      "Aujourd'hui",
      'Hier',
    ]);

    // A car leaves, paid in cash with change given back.
    await page.getByTestId('acces-module1').click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await page.locator('#f-immatriculation').pressSequentially('RC-1000-CG');
    await page.locator('#f-conducteur').pressSequentially('Mme Mabiala');
    await page.locator('#f-quantite').pressSequentially('1');
    await page.locator('#f-prix_unitaire').pressSequentially('1500');
    await page.locator('#f-montant_verse').pressSequentially('0');
    await page.locator('#f-statut').selectOption('Stationné (en cours)');
    await saveForm(page);
    if (label === 'phone') {
      await page.getByRole('button', { name: 'Actions pour RC-1000-CG' }).click();
      await page
        .getByRole('dialog', { name: 'Actions pour RC-1000-CG' })
        .getByRole('button', { name: 'Sortie', exact: true })
        .click();
    } else {
      await page.getByRole('button', { name: 'Sortie RC-1000-CG' }).click();
    }
    const exit = page.getByRole('dialog', { name: 'Sortie du véhicule RC-1000-CG' });
    await exit.getByRole('button', { name: 'Espèces' }).click();
    await retype(page, '#sortie-recu', '2000');
    await exit.getByRole('button', { name: 'Confirmer la sortie' }).click();
    await exit.waitFor({ state: 'detached' });
    await backToDashboard(page);
    await expect.poll(() => row(page, 'Espèces')).toEqual(['1 500 FCFA', '0 FCFA']);

    // An outflow today and a mobile-money entry yesterday, typed in the cash book.
    await page.getByTestId('acces-module5').click();
    await cashEntry(page, {
      day: today,
      label: 'Ampoules projecteur portail',
      method: 'Espèces',
      entree: '0',
      sortie: '2500',
    });
    await cashEntry(page, {
      day: yesterday,
      label: 'Régularisation Wave relève nuit',
      method: 'Wave',
      entree: '7000',
      sortie: '0',
    });
    await backToDashboard(page);
    await expect.poll(() => row(page, 'Espèces')).toEqual(['-1 000 FCFA', '0 FCFA']);
    await expect.poll(() => row(page, 'Wave')).toEqual(['0 FCFA', '7 000 FCFA']);
    await expect.poll(() => row(page, 'Total')).toEqual(['-1 000 FCFA', '7 000 FCFA']);
    await expect(card.getByTestId('recettes-detail').textContent()).resolves.toMatch(
      /^Entrées 1\s500 FCFA · Sorties 2\s500 FCFA · 2 opérations$/,
    );
    await saveShot(page, `recettes-${label}-clair`, { fullPage: true });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'sombre'));
    await saveShot(page, `recettes-${label}-sombre`, { fullPage: true });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'clair'));

    // Yesterday typed as the day: its takings, and the day before it beside them.
    await retype(page, '#recettes-jour', yesterday);
    await expect.poll(() => row(page, 'Wave')).toEqual(['7 000 FCFA', '0 FCFA']);
    await expect(card.locator('thead th').nth(1).textContent()).resolves.toBe(yesterday);
    await card.getByRole('button', { name: 'Jour suivant' }).click();
    await expect.poll(() => row(page, 'Total')).toEqual(['-1 000 FCFA', '7 000 FCFA']);
  });

  it('closes the shift once with a shortfall, and prints its report', async () => {
    const { page } = app;
    const card = page.getByTestId('cloture');
    await page.locator('#cloture-releve').selectOption('courante');
    // By creation time the shift holds today's exit and outflow and the Wave entry dated yesterday.
    const cells = (method: string) =>
      card
        .locator(`tr[data-mode="${method}"] td`)
        .allTextContents()
        .then((all) => all.map((c) => c.replace(/\s/g, ' ')));
    await expect.poll(() => cells('Espèces')).toEqual(['1 500 FCFA', '2 500 FCFA', '-1 000 FCFA']);
    await expect.poll(() => cells('Wave')).toEqual(['7 000 FCFA', '0 FCFA', '7 000 FCFA']);

    // A second window of the same device opens the close as well.
    const other = await app.browser.context.newPage();
    try {
      await other.setViewportSize(viewport);
      await other.goto(app.server.url);
      await unlockToDashboard(other, OWNER_ID);
      await other.locator('#cloture-releve').selectOption('courante');
      await other.getByRole('button', { name: 'Clôturer la relève' }).click();
      const late = other.getByRole('dialog', { name: 'Clôture de caisse' });
      await late.waitFor();

      await card.getByRole('button', { name: 'Clôturer la relève' }).click();
      const dialog = page.getByRole('dialog', { name: 'Clôture de caisse' });
      await retype(page, '#cloture-fond', '5000');
      await page.locator('#cloture-compte-0').pressSequentially('3500');
      await expect
        .poll(() => dialog.getByTestId('cloture-ecart').textContent())
        .toMatch(/^Écart : manque 500 FCFA$/);
      await saveShot(page, `cloture-${label}-clair`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'sombre'));
      await saveShot(page, `cloture-${label}-sombre`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'clair'));
      await dialog.getByRole('button', { name: 'Enregistrer la clôture' }).dblclick();
      await dialog.waitFor({ state: 'detached' });
      await card.getByText('Relève clôturée : manque 500 FCFA.').waitFor();
      await expect(card.getByTestId('cloture-etat').textContent()).resolves.toMatch(
        /^Relève clôturée le .* par .* — manque 500 FCFA\.$/,
      );
      await card.scrollIntoViewIfNeeded();
      await saveShot(page, `cloture-faite-${label}-clair`);

      // The other window's close comes second: refused, nothing written.
      await other.locator('#cloture-compte-0').pressSequentially('4000');
      await late.getByRole('button', { name: 'Enregistrer la clôture' }).click();
      await expect
        .poll(() => late.getByRole('alert').textContent())
        .toBe('Clôture refusée : cette relève est déjà clôturée (une seule clôture par relève).');
    } finally {
      await other.close();
    }
    const closes = ((await readStore(page, 'caisse_parking')) as Record<string, unknown>[]).filter(
      (r) => String(r['id']).startsWith('cloture-caisse-'),
    );
    expect(closes).toHaveLength(1);
    expect(closes[0]).toMatchObject({
      montant_entree: 0,
      montant_sortie: 0,
      statut: 'À pointer',
      version_enregistrement: 1,
    });
    expect(String(closes[0]!['observations'])).toContain(
      'Espèces : attendu 4000 ; compté 3500 ; écart -500',
    );
    const journal = (await readStore(page, 'journal')) as Record<string, unknown>[];
    const entries = journal.filter(
      (e) => e['cible'] === `caisse_parking:${String(closes[0]!['id'])}`,
    );
    expect(entries.map((e) => e['action']).sort()).toEqual(['CLOTURE_CAISSE', 'CREATION']);
    expect(String(entries.find((e) => e['action'] === 'CLOTURE_CAISSE')!['details'])).toContain(
      'Espèces: attendu=4000, compte=3500, ecart=-500',
    );
    // The takings do not count the close as an operation.
    await expect(page.getByTestId('recettes-detail').textContent()).resolves.toMatch(
      / · 2 opérations$/,
    );

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      card.getByRole('button', { name: 'Rapport de relève PDF A4' }).click(),
    ]);
    const path = join(tmpdir(), `kavori-e2e-${label}-${download.suggestedFilename()}`);
    await download.saveAs(path);
    const words = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
    for (const expected of [
      'RAPPORT DE RELÈVE',
      'Espèces',
      'Wave',
      'Le gardien de la relève',
      'manque 500',
      'Signature',
    ]) {
      expect(words.toUpperCase()).toContain(expected.toUpperCase());
    }
  });

  it('prints the day report with the takings, the close, the tickets and what is unpaid', async () => {
    const { page } = app;
    const today = await frenchDay(page, 0);
    await retype(page, '#recettes-jour', today);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Rapport du jour PDF A4' }).click(),
    ]);
    const path = join(tmpdir(), `kavori-e2e-${label}-${download.suggestedFilename()}`);
    await download.saveAs(path);
    const words = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' })
      .replace(/\s+/g, ' ')
      .toUpperCase();
    for (const expected of [
      `RAPPORT DU JOUR — ${today}`,
      'RECETTES ESPÈCES -1 000 FCFA',
      'SORTIES / DÉPENSES 2 500 FCFA',
      'CLÔTURE DE CAISSE',
      'MANQUE 500 FCFA',
      'NON CLÔTURÉE',
      'ENTRÉS CE JOUR 1',
      'SORTIS CE JOUR 1',
      'IMPAYÉS 0 TICKET 0 FCFA',
      'INCIDENTS DES RONDES AUCUN',
    ]) {
      expect(words).toContain(expected);
    }
    await expect
      .poll(() => page.getByTestId('rapport-message').textContent())
      .toMatch(/téléchargé/);
  });

  it('shows a lecteur the cards, with no close to make', async () => {
    const { page } = app;
    // The shift not closed yet offers the owner its close.
    await page.locator('#cloture-releve').selectOption('precedente');
    await page.getByRole('button', { name: 'Clôturer la relève' }).waitFor();
    await putAccount(page, {
      identifiant: 'lucie',
      nomComplet: 'Lucie Mabiala',
      role: 'lecteur',
      pin: '135790',
    });
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();
    await page.getByLabel('Compte *').selectOption('lucie');
    await page.getByLabel('Code PIN (6 chiffres) *').pressSequentially('135790');
    await page.getByRole('button', { name: "Déverrouiller l'application" }).click();
    await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
    await expect.poll(() => row(page, 'Espèces')).toEqual(['-1 000 FCFA', '0 FCFA']);
    await page.locator('#cloture-releve').selectOption('precedente');
    await page.getByTestId('cloture').locator('tr[data-mode="Espèces"]').waitFor();
    expect(await page.getByRole('button', { name: 'Clôturer la relève' }).count()).toBe(0);
    await page.locator('#cloture-releve').selectOption('courante');
    await page.getByTestId('cloture-etat').waitFor();
  });
});
