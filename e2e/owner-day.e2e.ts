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
  // The notice of the previous save may still stand: the form closing is this save's outcome.
  await save.waitFor({ state: 'detached' });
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

/** A whole store of the harness's database, as the engine wrote it. */
function storeOf(page: Page, base: string, store: string): Promise<Record<string, unknown>[]> {
  return page.evaluate(
    ([name, storeName]) =>
      new Promise<Record<string, unknown>[]>((resolve, reject) => {
        const request = indexedDB.open(name!);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const read = request.result.transaction(storeName!).objectStore(storeName!).getAll();
          read.onsuccess = () => {
            request.result.close();
            resolve(read.result as Record<string, unknown>[]);
          };
        };
      }),
    [base, store],
  );
}

async function openHarness(
  base: string,
  viewport: { width: number; height: number },
  query: Record<string, string>,
): Promise<Page> {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(`${server.url}workspace-harness.html?${new URLSearchParams({ base, ...query })}`);
  await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
  return page;
}

/** A parked ticket typed at the gate: zone C (its tariff proposed), nothing paid yet. */
async function parkTicket(page: Page, plate: string, days: string) {
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-conducteur').pressSequentially('M. Sortie');
  await page.locator('#f-zone_place').selectOption('Zone C — Passage journalier');
  await expect.poll(() => page.locator('#f-prix_unitaire').inputValue()).toMatch(/^1\s000$/);
  await page.locator('#f-quantite').pressSequentially(days);
  await page.locator('#f-montant_verse').pressSequentially('0');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByText('Enregistrement créé avec succès.').waitFor();
}

/** Opens "Sortie" for a plate: the row's button at desk width, the action sheet on a phone. */
async function openExit(page: Page, plate: string, phone: boolean) {
  if (phone) {
    await page.getByRole('button', { name: `Actions pour ${plate}` }).click();
    await page
      .getByRole('dialog', { name: `Actions pour ${plate}` })
      .getByRole('button', { name: 'Sortie', exact: true })
      .click();
  } else {
    await page.getByRole('button', { name: `Sortie ${plate}` }).click();
  }
  return page.getByRole('dialog', { name: `Sortie du véhicule ${plate}` });
}

async function retypeIn(page: Page, selector: string, typed: string) {
  const field = page.locator(selector);
  await field.click();
  await field.press('Control+A');
  await field.press('Backspace');
  await field.pressSequentially(typed);
}

describe.each([
  ['desk', { width: 1200, height: 800 }, false],
  ['phone', { width: 390, height: 800 }, true],
])('a car leaves at the %s width', (label, viewport, phone) => {
  it('closes the ticket and posts the receipt once, with change, mobile money and a partial payment', async () => {
    const base = `owner-exit-${label}`;
    const page = await openHarness(base, viewport, { phone: phone ? '1' : '', exemples: '1' });
    try {
      await page.evaluate(() => localStorage.clear());
      await parkTicket(page, 'SO-1000-CG', '1');
      await parkTicket(page, 'SO-2000-CG', '2');

      // Cash with change given back, confirmed with a double click.
      const dialog = await openExit(page, 'SO-1000-CG', phone);
      await expect(dialog.getByTestId('sortie-reste').textContent()).resolves.toMatch(
        /^1\s000 FCFA$/,
      );
      await expect(page.locator('#sortie-quantite').inputValue()).resolves.toBe('1');
      await dialog.getByRole('button', { name: 'Espèces' }).click();
      await retypeIn(page, '#sortie-recu', '5000');
      await expect
        .poll(() => dialog.getByTestId('sortie-monnaie').textContent())
        .toMatch(/^4\s000 FCFA$/);
      await saveShot(page, `owner-exit-dialog-${label}-clair`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'sombre'));
      await saveShot(page, `owner-exit-dialog-${label}-sombre`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'clair'));
      await dialog.getByRole('button', { name: 'Confirmer la sortie' }).dblclick();
      await dialog.waitFor({ state: 'detached' });
      await page
        .getByText(
          /^Sortie enregistrée : SO-1000-CG · 1\s000 FCFA encaissés \(Espèces\) · monnaie rendue 4\s000 FCFA\.$/,
        )
        .waitFor();

      // Mobile money, part of what is due: the ticket stays unpaid for the rest.
      const second = await openExit(page, 'SO-2000-CG', phone);
      await expect(second.getByTestId('sortie-total').textContent()).resolves.toMatch(
        /^2\s000 FCFA$/,
      );
      await second.getByRole('button', { name: 'MTN Mobile Money' }).click();
      await retypeIn(page, '#sortie-recu', '1500');
      await second.getByText(/Reste impayé après la sortie : 500 FCFA/).waitFor();
      await second.getByRole('button', { name: 'Confirmer la sortie' }).click();
      await second.waitFor({ state: 'detached' });

      const tickets = await storeOf(page, base, 'entrees_parking');
      const byPlate = (plate: string) => tickets.find((t) => t['immatriculation'] === plate)!;
      expect(byPlate('SO-1000-CG')).toMatchObject({
        statut: 'Sorti & Réglé',
        montant_verse: 1000,
        reste_a_payer: 0,
        mode_paiement: 'Espèces',
        version_enregistrement: 2,
      });
      expect(byPlate('SO-2000-CG')).toMatchObject({
        statut: 'Impayé / Incident',
        quantite: 2,
        montant_verse: 1500,
        reste_a_payer: 500,
        mode_paiement: 'MTN Mobile Money',
      });
      const receipts = (await storeOf(page, base, 'caisse_parking')).filter(
        (r) => r['est_exemple'] !== true,
      );
      expect(
        receipts
          .map((r) => `${r['type_operation']}|${r['mode_paiement']}|${r['montant_entree']}`)
          .sort(),
      ).toEqual([
        'Recette tickets journaliers|Espèces|1000',
        'Recette tickets journaliers|MTN Mobile Money|1500',
      ]);
      const numero = String(byPlate('SO-1000-CG')['numero_ticket']);
      expect(receipts.some((r) => String(r['observations']).includes(numero))).toBe(true);
      // Closed tickets offer no exit any more.
      if (!phone)
        expect(await page.getByRole('button', { name: 'Sortie SO-1000-CG' }).count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

it('the same exit in two windows gives one update and one receipt; a lecteur has no exit', async () => {
  const base = 'owner-exit-two-windows';
  const desk = { width: 1200, height: 800 };
  const first = await openHarness(base, desk, { exemples: '1' });
  const second = await openHarness(base, desk, {});
  try {
    await first.evaluate(() => localStorage.clear());
    await parkTicket(first, 'DW-3000-CG', '1');
    await expect
      .poll(() => second.getByRole('button', { name: 'Sortie DW-3000-CG' }).count())
      .toBe(1);
    const one = await openExit(first, 'DW-3000-CG', false);
    const two = await openExit(second, 'DW-3000-CG', false);
    await one.getByRole('button', { name: 'Confirmer la sortie' }).click();
    await one.waitFor({ state: 'detached' });
    await two.getByRole('button', { name: 'Confirmer la sortie' }).click();
    await two.getByRole('alert').waitFor();
    await expect(two.getByRole('alert').textContent()).resolves.toContain("rien n'a été encaissé");
    const receipts = (await storeOf(first, base, 'caisse_parking')).filter(
      (r) => r['est_exemple'] !== true,
    );
    expect(receipts).toHaveLength(1);
    const ticket = (await storeOf(first, base, 'entrees_parking')).find(
      (t) => t['immatriculation'] === 'DW-3000-CG',
    )!;
    expect(ticket['version_enregistrement']).toBe(2);

    const reader = await openHarness(base, desk, { role: 'lecteur', exemples: '1' });
    try {
      await reader.locator('tbody tr[data-id]').first().waitFor();
      expect(await reader.getByRole('button', { name: /^Sortie / }).count()).toBe(0);
    } finally {
      await reader.close();
    }
  } finally {
    await first.close();
    await second.close();
  }
});

describe.each([
  ['desk', { width: 1200, height: 800 }, ''],
  ['phone', { width: 390, height: 800 }, '1'],
])('a new subscription at the %s width', (label, viewport, phone) => {
  it('proposes its due date from the start and the months, and keeps a typed one', async () => {
    const page = await openHarness(`owner-due-${label}`, viewport, { phone, module: 'module2' });
    try {
      await page.evaluate(() => localStorage.clear());
      await page.getByRole('button', { name: 'Ajouter Abonnement parking' }).click();
      const start = await page.locator('#date_debut').inputValue();
      const [d, m, y] = start.split('/').map(Number) as [number, number, number];
      const plus = (months: number) => {
        const last = new Date(Date.UTC(y, m - 1 + months + 1, 0));
        const day = Math.min(d, last.getUTCDate());
        return `${String(day).padStart(2, '0')}/${String(last.getUTCMonth() + 1).padStart(2, '0')}/${last.getUTCFullYear()}`;
      };
      await page.locator('#f-quantite').pressSequentially('3');
      await expect.poll(() => page.locator('#date_echeance').inputValue()).toBe(plus(3));
      await page.locator('#f-quantite').press('Backspace');
      await page.locator('#f-quantite').pressSequentially('2');
      await expect.poll(() => page.locator('#date_echeance').inputValue()).toBe(plus(2));
      // A date typed by hand stays when the months change again.
      await retypeIn(page, '#date_echeance', '31/12/2027');
      await page.locator('#f-quantite').press('Backspace');
      await page.locator('#f-quantite').pressSequentially('6');
      await page.locator('#f-nom_abonne').click();
      await expect(page.locator('#date_echeance').inputValue()).resolves.toBe('31/12/2027');
    } finally {
      await page.close();
    }
  });
});

/** A subscription typed at the desk: two months at 35 000, 20 000 paid when it was signed. */
async function addSubscription(page: Page, plate: string, name: string) {
  await page.getByRole('button', { name: 'Ajouter Abonnement parking' }).click();
  await page.locator('#f-nom_abonne').pressSequentially(name);
  await page.locator('#f-telephone').pressSequentially('+242 06 555 12 12');
  await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-formule').selectOption('Mensuel 24h/24 Résident');
  await page.locator('#f-quantite').pressSequentially('2');
  await page.locator('#f-prix_unitaire').pressSequentially('35000');
  await page.locator('#f-montant_verse').pressSequentially('20000');
  await page.locator('#f-statut').selectOption('Actif à jour');
  const save = page.getByRole('button', { name: 'Enregistrer', exact: true });
  await save.click();
  await save.waitFor({ state: 'detached' });
  await page.getByText('Enregistrement créé avec succès.').waitFor();
}

/** Opens "Encaisser" for a subscription: the row's button at desk width, the action sheet on a phone. */
async function openPayment(page: Page, plate: string, name: string, phone: boolean) {
  if (phone) {
    await page.getByRole('button', { name: `Actions pour ${plate}` }).click();
    await page
      .getByRole('dialog', { name: `Actions pour ${plate}` })
      .getByRole('button', { name: 'Encaisser', exact: true })
      .click();
  } else {
    await page.getByRole('button', { name: `Encaisser ${plate}` }).click();
  }
  return page.getByRole('dialog', { name: `Encaisser l'abonnement de ${name}` });
}

const ownReceipts = async (page: Page, base: string) =>
  (await storeOf(page, base, 'caisse_parking')).filter((r) => r['est_exemple'] !== true);

describe.each([
  ['desk', { width: 1200, height: 800 }, false],
  ['phone', { width: 390, height: 800 }, true],
])('a subscription pays at the %s width', (label, viewport, phone) => {
  it('records a partial then a full payment, the status following, each receipt once', async () => {
    const base = `owner-subscription-pay-${label}`;
    const query = { phone: phone ? '1' : '', module: 'module2' };
    const page = await openHarness(base, viewport, query);
    try {
      await page.evaluate(() => localStorage.clear());
      await addSubscription(page, 'AB-7700-CG', "Boulangerie Épi d'Or");

      // Part of what remains, by Airtel Money: the card goes into arrears for the rest.
      const dialog = await openPayment(page, 'AB-7700-CG', "Boulangerie Épi d'Or", phone);
      await expect(dialog.getByTestId('sortie-reste').textContent()).resolves.toMatch(
        /^50\s000 FCFA$/,
      );
      await expect(page.locator('#sortie-recu').inputValue()).resolves.toBe('50000');
      await dialog.getByRole('button', { name: 'Airtel Money' }).click();
      await retypeIn(page, '#sortie-recu', '30000');
      await dialog.getByText(/Reste dû après ce paiement : 20\s000 FCFA/).waitFor();
      await saveShot(page, `owner-subscription-pay-${label}-clair`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'sombre'));
      await saveShot(page, `owner-subscription-pay-${label}-sombre`);
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'clair'));
      await dialog.getByRole('button', { name: 'Confirmer le paiement' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page
        .getByText(
          /^Paiement enregistré : Boulangerie Épi d'Or · 30\s000 FCFA encaissés \(Airtel Money\) · reste dû 20\s000 FCFA\.$/,
        )
        .waitFor();

      // The rest in cash with change, confirmed with a double click.
      const rest = await openPayment(page, 'AB-7700-CG', "Boulangerie Épi d'Or", phone);
      await rest.getByRole('button', { name: 'Espèces' }).click();
      await retypeIn(page, '#sortie-recu', '25000');
      await expect
        .poll(() => rest.getByTestId('sortie-monnaie').textContent())
        .toMatch(/^5\s000 FCFA$/);
      await rest.getByRole('button', { name: 'Confirmer le paiement' }).dblclick();
      await rest.waitFor({ state: 'detached' });
      await page.getByText(/^Paiement enregistré : .* monnaie rendue 5\s000 FCFA\.$/).waitFor();

      const [subscription] = await storeOf(page, base, 'abonnements_parking');
      expect(subscription).toMatchObject({
        montant_verse: 70000,
        reste_a_payer: 0,
        statut: 'Actif à jour',
        version_enregistrement: 3,
      });
      const receipts = await ownReceipts(page, base);
      expect(
        receipts
          .map((r) => `${r['type_operation']}|${r['mode_paiement']}|${r['montant_entree']}`)
          .sort(),
      ).toEqual([
        'Encaissement abonnement mensuel|Airtel Money|30000',
        'Encaissement abonnement mensuel|Espèces|20000',
      ]);
      expect(
        receipts.every((r) =>
          String(r['observations']).includes(String(subscription!['code_abonnement'])),
        ),
      ).toBe(true);
      // Nothing remains: no payment is offered any more.
      if (!phone) {
        await page.locator('tbody tr[data-id]').first().waitFor();
        expect(await page.getByRole('button', { name: 'Encaisser AB-7700-CG' }).count()).toBe(0);
      }
    } finally {
      await page.close();
    }
  });
});

it('the same payment in two windows is recorded once; a lecteur cannot collect', async () => {
  const base = 'owner-subscription-two-windows';
  const desk = { width: 1200, height: 800 };
  const first = await openHarness(base, desk, { module: 'module2' });
  const second = await openHarness(base, desk, { module: 'module2' });
  try {
    await first.evaluate(() => localStorage.clear());
    await addSubscription(first, 'DW-7800-CG', 'Pharmacie Rond-Point');
    await expect
      .poll(() => second.getByRole('button', { name: 'Encaisser DW-7800-CG' }).count())
      .toBe(1);
    const one = await openPayment(first, 'DW-7800-CG', 'Pharmacie Rond-Point', false);
    const two = await openPayment(second, 'DW-7800-CG', 'Pharmacie Rond-Point', false);
    await one.getByRole('button', { name: 'Confirmer le paiement' }).click();
    await one.waitFor({ state: 'detached' });
    await two.getByRole('button', { name: 'Confirmer le paiement' }).click();
    await two.getByRole('alert').waitFor();
    await expect(two.getByRole('alert').textContent()).resolves.toContain("rien n'a été encaissé");
    expect(await ownReceipts(first, base)).toHaveLength(1);
    const [subscription] = await storeOf(first, base, 'abonnements_parking');
    expect(subscription).toMatchObject({ version_enregistrement: 2, reste_a_payer: 0 });

    const reader = await openHarness(base, desk, {
      role: 'lecteur',
      module: 'module2',
      exemples: '1',
    });
    try {
      await reader.locator('tbody tr[data-id]').first().waitFor();
      expect(await reader.getByRole('button', { name: /^Encaisser / }).count()).toBe(0);
    } finally {
      await reader.close();
    }
  } finally {
    await first.close();
    await second.close();
  }
});
