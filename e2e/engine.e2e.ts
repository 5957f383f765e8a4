import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, serveDist, type LaunchedBrowser, type StaticServer } from './support/browser';

interface Entry {
  horodatage: string;
  utilisateur: string;
  action: string;
  cible: string;
  details: string;
  hash_precedent: string;
  hash_courant: string;
}

let browser: LaunchedBrowser;
let server: StaticServer;
let page: Page;

beforeAll(async () => {
  server = await serveDist();
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Reads a whole store with the page's own IndexedDB, as the application stored it. */
function readStore(store: string, index?: string): Promise<unknown[]> {
  return page.evaluate(
    ([storeName, indexName]) =>
      new Promise<unknown[]>((resolve, reject) => {
        const open = indexedDB.open('kavori_com_kavori_morvane');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const source = open.result.transaction(storeName!).objectStore(storeName!);
          const request = indexName ? source.index(indexName).getAll() : source.getAll();
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(request.error);
        };
      }),
    [store, index],
  );
}

function chainIsIntact(entries: Entry[]): boolean {
  let previous = '0'.repeat(64);
  for (const e of entries) {
    const text = [e.hash_precedent, e.horodatage, e.utilisateur, e.action, e.cible, e.details].join('|');
    if (e.hash_precedent !== previous) return false;
    if (createHash('sha256').update(text, 'utf8').digest('hex') !== e.hash_courant) return false;
    previous = e.hash_courant;
  }
  return true;
}

const counts = () =>
  Promise.all(
    [1, 2, 3, 4, 5].map((n) => page.getByTestId(`compteur-module${n}`).locator('.kavori-module-compte').textContent()),
  );

describe('record engine on real IndexedDB', () => {
  it('stores records and their chained journal across a reload', async () => {
    await page.goto(server.url);
    await expect.poll(counts).toEqual(['0', '0', '0', '0', '0']);

    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await page.getByText('15 exemples créés.').waitFor();
    expect(await counts()).toEqual(['3', '3', '3', '3', '3']);

    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await page.getByText('0 exemples créés.').waitFor();

    await page.reload();
    await expect.poll(counts).toEqual(['3', '3', '3', '3', '3']);

    const tickets = (await readStore('entrees_parking')) as Record<string, unknown>[];
    expect(tickets.find((r) => r['id'] === 'ex-module1-2')).toMatchObject({
      numero_ticket: 'TKT-MRV-002',
      montant_total: 2000,
      reste_a_payer: 1000,
      version_enregistrement: 1,
      est_exemple: true,
    });

    const entries = (await readStore('journal', 'horodatage')) as Entry[];
    expect(entries.map((e) => [e.action, e.details])).toEqual([
      ['GENERATION_EXEMPLES', 'nb=15'],
      ['GENERATION_EXEMPLES', 'nb=0'],
    ]);
    expect(chainIsIntact(entries)).toBe(true);
  });
});
