import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { AuditEntry } from '../ui/core/journal';
import { createOwner, readStore as readFrom } from './support/app';
import {
  launchBrowser,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from './support/browser';

// The chain is recomputed here with Node's own SHA-256, independently of the application's code.
type Entry = AuditEntry;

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

function chainIsIntact(entries: Entry[]): boolean {
  let previous = '0'.repeat(64);
  for (const e of entries) {
    const text = [e.hash_precedent, e.horodatage, e.utilisateur, e.action, e.cible, e.details].join(
      '|',
    );
    if (e.hash_precedent !== previous) return false;
    if (createHash('sha256').update(text, 'utf8').digest('hex') !== e.hash_courant) return false;
    previous = e.hash_courant;
  }
  return true;
}

const readStore = (store: string, index?: string) => readFrom(page, store, index);

const counts = () =>
  Promise.all(
    [1, 2, 3, 4, 5].map((n) =>
      page.getByTestId(`acces-module${n}`).locator('.kavori-badge-gris').textContent(),
    ),
  );

describe('record engine on real IndexedDB', () => {
  it('stores records and their chained journal across a reload', async () => {
    await page.goto(server.url);
    await createOwner(page);
    await expect.poll(counts).toEqual(['0', '0', '0', '0', '0']);

    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect.poll(counts).toEqual(['3', '3', '3', '3', '3']);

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
      ['INITIALISATION', 'Mon Entreprise'],
      ['GENERATION_EXEMPLES', 'nb=15'],
    ]);
    expect(chainIsIntact(entries)).toBe(true);
  });
});
