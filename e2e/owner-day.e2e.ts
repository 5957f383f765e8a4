// The owner's day at the gate, at desk and phone widths, in the workspace on a real IndexedDB
// database: searching tickets as a guard types (plates with or without their hyphens and blanks,
// names in any order, a date with a payment method) and the tariff grid pricing a new ticket.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  benchDistDir,
  launchBrowser,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from './support/browser';
import { saveShot } from './support/shots';

let browser: LaunchedBrowser;
let server: StaticServer;

beforeAll(async () => {
  server = await serveDist(benchDistDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const rows = (page: Page) => page.locator('tbody tr[data-id]');

/** The plates of the rows shown, read from the stored tickets the rows' ids name. */
async function shownPlates(page: Page, base: string): Promise<string[]> {
  const ids = await rows(page).evaluateAll((trs) => trs.map((tr) => tr.getAttribute('data-id')));
  const stored = await page.evaluate(
    (name) =>
      new Promise<Record<string, string>[]>((resolve, reject) => {
        const request = indexedDB.open(name);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const all = request.result.transaction('entrees_parking').objectStore('entrees_parking');
          const read = all.getAll();
          read.onsuccess = () => {
            request.result.close();
            resolve(read.result as Record<string, string>[]);
          };
        };
      }),
    base,
  );
  const plateOf = new Map(stored.map((r) => [r['id'], r['immatriculation']]));
  return ids.map((id) => plateOf.get(id ?? '') ?? `?${id}`).sort();
}

async function addTicket(page: Page, plate: string, driver: string, method: string) {
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-conducteur').pressSequentially(driver);
  await page.locator('#f-quantite').pressSequentially('1');
  await page.locator('#f-prix_unitaire').pressSequentially('1000');
  await page.locator('#f-montant_verse').pressSequentially('1000');
  await page.locator('#f-mode_paiement').selectOption(method);
  const save = page.getByRole('button', { name: 'Enregistrer', exact: true });
  await save.click();
  await page.getByText('Enregistrement créé avec succès.').waitFor();
}

describe.each([
  ['desk', { width: 1200, height: 800 }, ''],
  ['phone', { width: 390, height: 800 }, '1'],
])('search at the %s width', (label, viewport, phone) => {
  it('finds plates without their separators and names in any order, typed key by key', async () => {
    const page = await browser.context.newPage();
    try {
      await page.setViewportSize(viewport);
      const base = `owner-search-${label}`;
      const params = new URLSearchParams({ base, phone });
      await page.goto(`${server.url}workspace-harness.html?${params}`);
      await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
      await page.evaluate(() => localStorage.clear());
      await addTicket(page, 'BZ-4410-CG', 'Mme Ngoma Éboué', 'Espèces');
      await addTicket(page, 'BZ 5521 CG', 'M. Eboué Mavoungou', 'Wave');
      await addTicket(page, 'PN-4410-TD', 'M. Ngoma', 'Espèces');
      await expect.poll(() => rows(page).count()).toBe(3);
      const today = await page.evaluate(() => new Date().toLocaleDateString('fr-FR'));

      const search = page.getByRole('searchbox', { name: /^Rechercher dans / });
      for (const [typed, plates] of [
        ['bz 4410 cg', ['BZ-4410-CG']],
        ['BZ4410CG', ['BZ-4410-CG']],
        ['BZ 4410', ['BZ-4410-CG']],
        ['BZ-5521-CG', ['BZ 5521 CG']],
        ['4410', ['BZ-4410-CG', 'PN-4410-TD']],
        ['ngoma eboue', ['BZ-4410-CG']],
        ['éboué ngoma', ['BZ-4410-CG']],
        [`${today} espèces`, ['BZ-4410-CG', 'PN-4410-TD']],
        [`wave ${today}`, ['BZ 5521 CG']],
        ['ngoma wave', []],
      ] as const) {
        await search.click();
        await search.press('Control+A');
        await search.press('Backspace');
        await search.pressSequentially(typed);
        await expect
          .poll(() => shownPlates(page, base), { message: typed })
          .toEqual([...plates].sort());
      }
    } finally {
      await page.close();
    }
  });
});

describe.each([
  ['desk', { width: 1200, height: 800 }, ''],
  ['phone', { width: 390, height: 800 }, '1'],
])('tariff grid at the %s width', (label, viewport, phone) => {
  it("proposes the zone's tariff and never overwrites a typed price", async () => {
    const page = await browser.context.newPage();
    try {
      await page.setViewportSize(viewport);
      const base = `owner-tariff-${label}`;
      const params = new URLSearchParams({ base, phone, exemples: '1' });
      await page.goto(`${server.url}workspace-harness.html?${params}`);
      await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
      await page.evaluate(() => localStorage.clear());
      const price = page.locator('#f-prix_unitaire');
      const zone = page.locator('#f-zone_place');

      await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
      // Zone A holds only a monthly tariff: nothing to propose for a daily ticket.
      await expect(zone.inputValue()).resolves.toBe('Zone A — Commerçants');
      await expect(price.inputValue()).resolves.toBe('');
      await zone.selectOption('Zone C — Passage journalier');
      await expect.poll(() => price.inputValue()).toMatch(/^1\s000$/);
      await page.locator('#f-quantite').pressSequentially('2');
      await expect.poll(() => page.locator('#f-montant_total').inputValue()).toMatch(/^2\s000/);
      // Back to a zone without a daily tariff: the proposal goes with it.
      await zone.selectOption('Zone B — Résidents');
      await expect.poll(() => price.inputValue()).toBe('');
      await zone.selectOption('Zone C — Passage journalier');
      await expect.poll(() => price.inputValue()).toMatch(/^1\s000$/);
      // A price typed by the guard stays, whatever is chosen afterwards.
      await price.click({ clickCount: 3 });
      await price.press('Backspace');
      await price.pressSequentially('1 200');
      await zone.selectOption('Zone D — Utilitaires & 4x4');
      await page.locator('#f-type_vehicule').selectOption('Pick-up / 4x4');
      await zone.selectOption('Zone C — Passage journalier');
      await price.blur();
      await expect(price.inputValue()).resolves.toMatch(/^1\s200$/);
      await page.locator('#f-immatriculation').pressSequentially('TR-1200-CG');
      await page.locator('#f-conducteur').pressSequentially('M. Tarif');
      await page.locator('#f-montant_verse').pressSequentially('0');
      await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await page.getByText('Enregistrement créé avec succès.').waitFor();
      await saveShot(page, `owner-tariff-${label}`);
    } finally {
      await page.close();
    }
  });
});
