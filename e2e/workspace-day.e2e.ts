// A guard's working day in the real application: saving in a hurry, a lock in the middle of an
// edit, a draft left from the day before. Everything is typed key by key.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, OWNER_PIN, openApp, readStore, type OpenedApp } from './support/app';
import { saveShot } from './support/shots';

let app: OpenedApp;
let page: Page;

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1200, height: 800 }, owner: OWNER_ID, samples: true });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
});

const TICKETS = 'Tickets journaliers, entrées et sorties de véhicules';
const message = () => page.locator('.kavori-ws-message span').textContent();
const sheets = () => page.locator('.kavori-fiche').count();
/** Two animation frames: whatever a click started has been drawn. */
const drawn = () =>
  page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
  );

async function openTickets() {
  const heading = page.getByRole('heading', { name: TICKETS });
  if ((await heading.count()) === 0) await page.getByTestId('acces-module1').click();
  await heading.waitFor();
  const back = page.getByRole('button', { name: 'Retour à la liste' });
  if ((await back.count()) > 0) await back.click();
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).waitFor();
}

/** Types a new ticket as a guard at the gate would. */
async function typeTicket(plate: string) {
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-conducteur').pressSequentially('M. Ébéna');
  await page.locator('#f-quantite').pressSequentially('1');
  await page.locator('#f-prix_unitaire').pressSequentially('1.500');
  await page.locator('#f-montant_verse').pressSequentially('1 500');
}

async function ticketsWithPlate(plate: string) {
  const rows = (await readStore(page, 'entrees_parking')) as Record<string, unknown>[];
  return rows.filter((r) => r['immatriculation'] === plate);
}

describe('a hurried save', () => {
  const cases: [string, string, (x: number, y: number) => Promise<void>][] = [
    ['a double click', 'BZ-2001-CG', (x, y) => page.mouse.dblclick(x, y)],
    [
      'a second click once the list is drawn',
      'BZ-2002-CG',
      async (x, y) => {
        await page.mouse.click(x, y);
        await expect.poll(message).toBe('Enregistrement créé avec succès.');
        // A row's button now lies under the pointer: without the pause this click opens it.
        await expect
          .poll(() =>
            page.evaluate(
              ([px, py]) =>
                document.elementFromPoint(px!, py!)?.closest('tr[data-id] button') !== null,
              [x, y],
            ),
          )
          .toBe(true);
        await page.mouse.click(x, y);
      },
    ],
  ];

  it.each(cases)(
    '%s on "Enregistrer" makes one record and opens nothing else',
    async (_, plate, clicks) => {
      await openTickets();
      await typeTicket(plate);
      const save = page.getByRole('button', { name: 'Enregistrer', exact: true });
      await save.scrollIntoViewIfNeeded();
      const box = await save.boundingBox();
      const x = box!.x + box!.width / 2;
      const y = box!.y + box!.height / 2;
      await clicks(x, y);
      await expect.poll(message).toBe('Enregistrement créé avec succès.');
      await drawn();
      expect(await sheets()).toBe(0);
      expect(await page.getByRole('dialog').count()).toBe(0);
      expect(await message()).toBe('Enregistrement créé avec succès.');
      await expect.poll(() => ticketsWithPlate(plate).then((r) => r.length)).toBe(1);
      await expect.poll(() => page.getByRole('row', { name: new RegExp(plate) }).count()).toBe(1);
      // A moment later the list answers clicks again.
      const open = page.getByRole('row', { name: new RegExp(plate) }).getByRole('button', {
        name: 'Ouvrir',
      });
      await expect
        .poll(async () => {
          if ((await sheets()) === 0) await open.click();
          return sheets();
        })
        .toBe(1);
      await expect(page.locator('.kavori-fiche').textContent()).resolves.toContain(plate);
    },
  );
});

const unlock = async (p: Page) => {
  await p.getByLabel('Code PIN (6 chiffres) *').pressSequentially(OWNER_PIN);
  await p.getByRole('button', { name: "Déverrouiller l'application" }).click();
};
const today = () => page.evaluate(() => new Date().toLocaleDateString('fr-FR'));

describe('a lock in the middle of an edit', () => {
  const ID = 'ex-module1-1';
  const stored = async (p: Page) =>
    ((await readStore(p, 'entrees_parking')) as Record<string, unknown>[]).find(
      (r) => r['id'] === ID,
    )!;
  const editDriver = async (p: Page, name: string) => {
    await p.locator(`tr[data-id="${ID}"]`).getByRole('button', { name: 'Modifier' }).click();
    const driver = p.locator('#f-conducteur');
    await driver.selectText();
    await driver.pressSequentially(name);
  };
  const lockAndUnlock = async () => {
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();
    await unlock(page);
  };

  it('keeps the edit as a draft that comes back after the unlock and saves', async () => {
    await openTickets();
    const before = Number((await stored(page))['version_enregistrement']);
    await editDriver(page, 'Mme Ngoma épouse Loubaki');
    await lockAndUnlock();
    const driver = page.locator('#f-conducteur');
    await driver.waitFor();
    expect(await driver.inputValue()).toBe('Mme Ngoma épouse Loubaki');
    await page.getByText(`Brouillon du ${await today()} restauré`).waitFor();
    await page.getByRole('heading', { name: /^Modifier — / }).waitFor();
    await driver.click();
    await driver.press('End');
    await driver.pressSequentially(' (2)');
    await page.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
    await expect.poll(message).toBe('Modifications enregistrées.');
    expect(await stored(page)).toMatchObject({
      conducteur: 'Mme Ngoma épouse Loubaki (2)',
      version_enregistrement: before + 1,
    });
    // Saved, the draft is gone: the next edit starts from the record.
    await page.locator(`tr[data-id="${ID}"]`).getByRole('button', { name: 'Modifier' }).click();
    expect(await page.locator('.kavori-brouillon-restaure').count()).toBe(0);
    expect(await driver.inputValue()).toBe('Mme Ngoma épouse Loubaki (2)');
    await page.getByRole('button', { name: 'Annuler', exact: true }).click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).waitFor();
  });

  it('still opens the conflict dialog when another window changed the record meanwhile', async () => {
    await openTickets();
    await editDriver(page, 'M. Mabiala (verrou)');
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();

    const other = await app.browser.context.newPage();
    await other.goto(app.server.url);
    await unlock(other);
    await other.getByTestId('acces-module1').click();
    // The kept edit belongs to the locked window: this one edits from the stored record.
    await other.locator(`tr[data-id="${ID}"]`).waitFor();
    await editDriver(other, 'Mme Okemba (autre fenêtre)');
    expect(await other.locator('.kavori-brouillon-restaure').count()).toBe(0);
    await other.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
    await other.getByText('Modifications enregistrées.').waitFor();
    const changed = await stored(other);
    await other.close();

    await unlock(page);
    const driver = page.locator('#f-conducteur');
    await driver.waitFor();
    expect(await driver.inputValue()).toBe('M. Mabiala (verrou)');
    await page.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });
    await dialog.getByText('Modifiée dans une autre fenêtre').waitFor();
    // Nothing was overwritten behind the dialog.
    expect(await stored(page)).toMatchObject({
      conducteur: 'Mme Okemba (autre fenêtre)',
      version_enregistrement: changed['version_enregistrement'],
    });
  });
});

describe('yesterday’s draft', () => {
  it('comes back as a draft with today’s number and date, and can be dropped', async () => {
    const day = await openApp({
      server: app.server,
      viewport: { width: 1200, height: 800 },
      owner: OWNER_ID,
      beforeGoto: (p) => p.clock.install({ time: new Date(2026, 11, 13, 18, 30, 12) }),
    });
    try {
      const p = day.page;
      await p.getByTestId('acces-module1').click();
      await p.getByRole('button', { name: 'Créer le premier élément' }).click();
      const number = p.locator('#f-numero_ticket');
      const date = p.locator('#date_entree');
      const plate = p.locator('#f-immatriculation');
      const yesterdayNumber = await number.inputValue();
      expect(await date.inputValue()).toBe('13/12/2026');
      expect(await p.locator('.kavori-brouillon-restaure').count()).toBe(0);
      await plate.pressSequentially('BZ-1312-CG');
      await p.locator('#f-conducteur').pressSequentially('Mme Mâ');
      // Sixteen quiet minutes: the session locks; the form comes back after the unlock.
      await p.clock.fastForward('16:00');
      await unlock(p);
      await plate.waitFor();
      expect(await plate.inputValue()).toBe('BZ-1312-CG');
      await p.getByText('Brouillon du 13/12/2026 restauré').waitFor();
      // A restored draft is kept as it is: leaving the form asks nothing and loses nothing.
      await p.getByRole('button', { name: 'Annuler', exact: true }).click();
      await p.getByRole('button', { name: 'Ajouter Ticket stationnement' }).waitFor();

      await p.clock.setSystemTime(new Date(2026, 11, 14, 8, 5, 41));
      await p.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
      await p.getByText('Brouillon du 13/12/2026 restauré').waitFor();
      expect(await plate.inputValue()).toBe('BZ-1312-CG');
      expect(await p.locator('#f-conducteur').inputValue()).toBe('Mme Mâ');
      expect(await date.inputValue()).toBe('14/12/2026');
      expect(await number.inputValue()).toMatch(/^ENT-2026-\d{4}$/);
      expect(await number.inputValue()).not.toBe(yesterdayNumber);
      for (const width of [1200, 390]) {
        await p.setViewportSize({ width, height: 800 });
        for (const theme of ['clair', 'sombre']) {
          await p.evaluate((t) => (document.documentElement.dataset['theme'] = t), theme);
          await saveShot(p, `brouillon-restaure-${width}-${theme}`);
        }
      }
      await p.setViewportSize({ width: 1200, height: 800 });

      await p
        .locator('.kavori-brouillon-restaure')
        .getByRole('button', { name: 'Abandonner' })
        .click();
      await expect.poll(() => plate.inputValue()).toBe('');
      expect(await p.locator('.kavori-brouillon-restaure').count()).toBe(0);
      expect(await p.locator('#f-conducteur').inputValue()).toBe('');
      expect(await date.inputValue()).toBe('14/12/2026');
    } finally {
      await day.close();
    }
  });
});
