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

const bySequence = (entries: Entry[]) =>
  [...entries].sort((a, b) => Number(a.sequence) - Number(b.sequence));

const digest = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

/** Entries that continue the chain after `last`, as the application would have appended them. */
function continueChain(last: Entry, count: number): Entry[] {
  const entries: Entry[] = [];
  let previous = last;
  for (let i = 0; i < count; i += 1) {
    const horodatage = new Date(Date.UTC(2026, 11, 1) + i * 1000).toISOString();
    const cible = `entrees_parking:ticket-${i}`;
    const entry: Entry = {
      id: `e2e-${String(i).padStart(6, '0')}`,
      horodatage,
      utilisateur: 'proprietaire',
      action: 'CREATION',
      cible,
      details: 'version=1',
      hash_precedent: previous.hash_courant,
      hash_courant: digest(
        [previous.hash_courant, horodatage, 'proprietaire', 'CREATION', cible, 'version=1'].join(
          '|',
        ),
      ),
      sequence: Number(previous.sequence) + 1,
    };
    entries.push(entry);
    previous = entry;
  }
  return entries;
}

/**
 * Writes journal entries straight into the page's database, in slices; `appended` entries also
 * move the chain head, as appends do, while a tamperer's change leaves it alone.
 */
async function writeEntries(entries: Entry[], appended = true): Promise<void> {
  for (let start = 0; start < entries.length; start += 10_000) {
    const slice = entries.slice(start, start + 10_000);
    const last = appended && start + 10_000 >= entries.length ? entries.at(-1)! : undefined;
    await page.evaluate(
      ([rows, head]) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('kavori_com_kavori_morvane');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction(['journal', 'meta'], 'readwrite');
            for (const row of rows) tx.objectStore('journal').put(row);
            if (head) {
              tx.objectStore('meta').put({
                cle: 'tete_journal',
                valeur: { hash_courant: head.hash_courant, sequence: head.sequence },
              });
            }
            tx.oncomplete = () => {
              open.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      [slice, last] as const,
    );
  }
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

    const entries = bySequence((await readStore('journal')) as Entry[]);
    expect(entries.map((e) => [e.sequence, e.action, e.details])).toEqual([
      [1, 'INITIALISATION', 'Mon Entreprise'],
      [2, 'GENERATION_EXEMPLES', 'nb=15'],
    ]);
    expect(chainIsIntact(entries)).toBe(true);
  });

  it('verifies a 50 000-entry journal with visible progress and finds a change deep in it', async () => {
    const [last] = bySequence((await readStore('journal')) as Entry[]).slice(-1);
    const added = continueChain(last!, 50_000);
    await writeEntries(added);

    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Audit' })
      .click();
    const verify = page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" });
    await verify.click();
    await page.getByRole('progressbar', { name: 'Progression de la vérification' }).waitFor();
    await page
      .getByText(
        /^(Lecture du journal|Contrôle des empreintes) : [\d\s\u202f]+ \/ 50\u202f002 entrées$/,
      )
      .first()
      .waitFor();
    await page.getByText('Chaîne SHA-256 intacte (50002 entrées).').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.getByRole('progressbar').count()).toBe(0);

    // Position 30 000 of the chain: the first two entries come before the added ones.
    await writeEntries([{ ...added[29_998]!, details: 'version=9' }], false);
    await page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" }).click();
    await page.getByText("Anomalie détectée à l'index 30000.").waitFor({ timeout: 60_000 });
  });
});
