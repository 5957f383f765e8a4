// The owner's dashboard in the real application: "Le parc maintenant" and "À relancer" follow what
// a second window types (a tariff with its places, tickets, a subscription), without a reload; a
// ticket saved into a full zone is warned of and kept; the reminders open WhatsApp on a French
// message, to the subscriber's number or, without one, saying so; the lists filter what is left to
// pay. At desk and phone widths, in both themes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { backToDashboard } from './support/principal';
import { OWNER_ID, openApp, type OpenedApp } from './support/app';
import { serveDist, type StaticServer } from './support/browser';
import { saveShot } from './support/shots';

let server: StaticServer;

beforeAll(async () => {
  server = await serveDist();
});

afterAll(async () => {
  await server?.close();
});

/** WhatsApp links the page asked to open, kept instead of leaving the machine. */
async function keepOpenedLinks(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const opened: string[] = [];
    Object.assign(window, { kavoriOpened: opened });
    window.open = (url?: string | URL) => {
      opened.push(String(url));
      return null;
    };
  });
}

const openedLinks = (page: Page) =>
  page.evaluate(() => (window as unknown as { kavoriOpened: string[] }).kavoriOpened.slice());

async function save(page: Page, notice: string | RegExp) {
  const button = page.getByRole('button', { name: 'Enregistrer', exact: true });
  await button.click();
  await button.waitFor({ state: 'detached' });
  await page.getByText(notice).waitFor();
}

async function addTariff(page: Page, designation: string, places: string) {
  await page.getByRole('button', { name: 'Ajouter Tarif / Zone' }).click();
  await page.locator('#f-designation').pressSequentially(designation);
  await page.locator('#f-categorie').selectOption('Passage journalier');
  await page.locator('#f-cout_revient').pressSequentially('250');
  await page.locator('#f-prix_unitaire').pressSequentially('1000');
  await page.locator('#f-capacite_places').pressSequentially(places);
  await save(page, 'Enregistrement créé avec succès.');
}

async function addTicket(page: Page, plate: string, paid: string, notice: string | RegExp) {
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-conducteur').pressSequentially(`M. Élie Ngoma ${plate}`);
  await page.locator('#f-zone_place').selectOption('Zone C — Passage journalier');
  await expect.poll(() => page.locator('#f-prix_unitaire').inputValue()).toMatch(/^1\s000$/);
  await page.locator('#f-quantite').pressSequentially('1');
  await page.locator('#f-montant_verse').pressSequentially(paid);
  await save(page, notice);
}

async function openModule(page: Page, url: string, id: string) {
  await page.goto(url);
  await backToDashboard(page, OWNER_ID);
  await page.getByTestId(`acces-${id}`).click();
}

const zoneLine = (page: Page) => page.getByTestId('parc-maintenant').getByTestId('zone-c');

describe.each([
  ['desk', { width: 1200, height: 900 }],
  ['phone', { width: 390, height: 844 }],
])('the park cards at the %s width', (label, viewport) => {
  let app: OpenedApp;
  let editor: Page;

  beforeAll(async () => {
    app = await openApp({ server, viewport, owner: OWNER_ID, beforeGoto: keepOpenedLinks });
    editor = await app.browser.context.newPage();
  });

  afterAll(async () => {
    await app?.close();
  });

  it('follow the changes of another window, warn of a full zone and remind by WhatsApp', async () => {
    const { page } = app;
    const park = page.getByTestId('parc-maintenant');
    const chase = page.getByTestId('a-relancer');
    await park.getByText('Aucune zone').waitFor();
    await chase.getByText('Personne à relancer').waitFor();

    // The second window enters the grid and the day; the dashboard of the first one follows.
    await openModule(editor, app.server.url, 'module3');
    await addTariff(editor, 'Zone C — Passage journalier', '2');
    await expect
      .poll(() => zoneLine(page).textContent())
      .toMatch(/Zone C0\s*\/\s*22 places libres/);

    await openModule(editor, app.server.url, 'module1');
    await addTicket(editor, 'BZ-4410-CG', '1000', 'Enregistrement créé avec succès.');
    await addTicket(editor, 'BZ-5521-CG', '400', 'Enregistrement créé avec succès.');
    await expect.poll(() => zoneLine(page).textContent()).toMatch(/2\s*\/\s*2Complet/);
    // A third car into the full zone: kept, with a warning.
    await addTicket(
      editor,
      'PN-7777-CG',
      '1000',
      'Enregistrement créé avec succès. Attention : Zone C est complète (2 véhicules pour 2 places). Le ticket est enregistré quand même.',
    );
    await expect.poll(() => zoneLine(page).textContent()).toMatch(/3\s*\/\s*2Complet/);
    await expect(page.getByTestId('parc-total').textContent()).resolves.toMatch(
      /3 véhicules dans le parc · 2 places/,
    );

    // The ticket paid in part is to chase, without a number to write to.
    const unpaid = chase.getByTestId('relance').filter({ hasText: 'BZ-5521-CG' });
    await unpaid.waitFor();
    await expect(unpaid.textContent()).resolves.toMatch(/Impayé.*600\sFCFA/);
    await unpaid.getByRole('button', { name: /^Relancer .* sur WhatsApp$/ }).click();
    await chase.getByText(/aucun numéro enregistré, choisissez le contact dans WhatsApp/).waitFor();

    // A subscription in arrears, with its holder's number.
    await openModule(editor, app.server.url, 'module2');
    await editor.getByRole('button', { name: 'Ajouter Abonnement parking' }).click();
    await editor.locator('#f-nom_abonne').pressSequentially('Mme Aïcha Loubaki');
    await editor.locator('#f-telephone').pressSequentially('+242 06 555 44 33');
    await editor.locator('#f-immatriculation').pressSequentially('BZ-3319-CG');
    await editor.locator('#f-quantite').pressSequentially('1');
    await editor.locator('#f-prix_unitaire').pressSequentially('20000');
    await editor.locator('#f-montant_verse').pressSequentially('15000');
    await save(editor, 'Enregistrement créé avec succès.');

    const arrears = chase.getByTestId('relance').filter({ hasText: 'Mme Aïcha Loubaki' });
    await arrears.waitFor();
    await expect(arrears.textContent()).resolves.toMatch(/En retard de paiement.*5\s000\sFCFA/);
    await chase.getByText(/Reste à recouvrer : 5\s600\sFCFA/).waitFor();
    const before = (await openedLinks(page)).length;
    await arrears.getByRole('button', { name: 'Relancer Mme Aïcha Loubaki sur WhatsApp' }).click();
    await expect.poll(async () => (await openedLinks(page)).length).toBe(before + 1);
    const link = new URL((await openedLinks(page)).at(-1)!);
    expect(`${link.origin}${link.pathname}`).toBe('https://wa.me/242065554433');
    const message = link.searchParams.get('text') ?? '';
    for (const part of [
      'Bonjour Mme Aïcha Loubaki',
      'BZ-3319-CG',
      'Reste à régler : 5\u00a0000 FCFA',
    ]) {
      expect(message).toContain(part);
    }
    await saveShot(page, `park-cards-${label}-clair`, { fullPage: true });
    await page.evaluate(() => (document.documentElement.dataset['theme'] = 'sombre'));
    await saveShot(page, `park-cards-${label}-sombre`, { fullPage: true });
    await page.evaluate(() => (document.documentElement.dataset['theme'] = 'clair'));

    // From the card to the list showing only what is left to pay.
    await chase.getByRole('button', { name: 'Tickets : reste à payer' }).click();
    const filter = page.getByRole('combobox', { name: 'Filtrer par statut' });
    await expect.poll(() => filter.inputValue()).toBe('RESTE_A_PAYER');
    await expect.poll(() => page.locator('tbody tr[data-id]').count()).toBe(1);
    await filter.selectOption({ label: 'Tous' });
    await expect.poll(() => page.locator('tbody tr[data-id]').count()).toBe(3);
    await filter.selectOption({ label: 'Reste à payer > 0' });
    await expect.poll(() => page.locator('tbody tr[data-id]').count()).toBe(1);
  });
});
