// A guard's working day in the real application: saving in a hurry, a lock in the middle of an
// edit, a draft left from the day before. Everything is typed key by key.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, readStore, type OpenedApp } from './support/app';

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
        // The list now lies under the pointer: without the pause this click opens a record.
        await expect
          .poll(() =>
            page.evaluate(
              ([px, py]) =>
                document.elementFromPoint(px!, py!)?.closest('tr[data-id] button')?.textContent,
              [x, y],
            ),
          )
          .toBe('Ouvrir');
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
