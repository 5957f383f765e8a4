// Encrypted backup in the real application: export through a download, wipe, restore the file.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Worker } from 'playwright-core';
import { OWNER_ID, OWNER_PIN, openApp, readStore, type OpenedApp } from './support/app';
import { repoRoot } from './support/browser';

const PHRASE = 'Clé de la barrière 2026 !';
const shots = process.env['KAVORI_SCREENSHOTS'];
let app: OpenedApp;
let page: Page;
let folder: string;
/** Backup workers started by the page: encryption and decryption run off the page's thread. */
const backupWorkers: string[] = [];
/** Done to each backup worker as it starts (a fault staged by a test), then forgotten. */
let nextWorker: ((worker: Worker) => Promise<void>) | undefined;
const FIXTURE = join(repoRoot, 'ui/security/fixtures/sauvegarde-v1.kavori.json');
const FIXTURE_PHRASE = 'Sauvegarde Morvane 2026';
const MODULE_TABLES = [
  'entrees_parking',
  'abonnements_parking',
  'tarifs_places',
  'gardiens_rondes',
  'caisse_parking',
];

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'kavori-backup-e2e-'));
  app = await openApp({
    viewport: { width: 1200, height: 800 },
    owner: OWNER_ID,
    async beforeGoto(opened) {
      opened.on('worker', (worker) => {
        if (!/backup-worker/.test(worker.url())) return;
        backupWorkers.push(worker.url());
        const stage = nextWorker;
        nextWorker = undefined;
        void stage?.(worker);
      });
    },
  });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const total = (p: Page) => p.getByTestId('total-enregistrements').locator('strong').textContent();
const dialog = (p: Page) => p.getByRole('dialog', { name: 'Sauvegarde chiffrée AES-256-GCM' });
const phraseField = (p: Page) => dialog(p).getByLabel('Phrase secrète *');
const settingsMessage = (p: Page) => p.locator('.kavori-message-carte p');

async function openSettings(p: Page) {
  await p.getByRole('button', { name: 'Paramètres' }).first().click();
  await p.getByRole('button', { name: 'Exporter sauvegarde AES-256-GCM' }).waitFor();
}

async function goHome(p: Page) {
  await p.getByRole('button', { name: 'Accueil' }).first().click();
  await p.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
}

async function chooseBackup(p: Page, path: string) {
  await p
    .locator('label', { hasText: 'Restaurer sauvegarde' })
    .locator('input')
    .setInputFiles(path);
  await dialog(p).getByRole('heading', { name: 'Restaurer une sauvegarde chiffrée' }).waitFor();
}

/** Every store a restore may touch, to compare the database before and after. */
async function restoredStores(p: Page) {
  const out: Record<string, unknown[]> = {};
  for (const store of [...MODULE_TABLES, 'parametres', 'journal', 'meta']) {
    out[store] = await readStore(p, store);
  }
  return out;
}

async function screenshot(name: string) {
  if (!shots) return;
  for (const [width, theme] of [
    [1200, 'clair'],
    [390, 'sombre'],
  ] as const) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate((t) => (document.documentElement.dataset['theme'] = t), theme);
    await page.screenshot({ path: join(shots, `${name}-${width}-${theme}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.evaluate(() => (document.documentElement.dataset['theme'] = 'clair'));
}

describe('encrypted backup', () => {
  let file = '';

  it('exports a backup file after refusing a short phrase', async () => {
    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect.poll(() => total(page)).toBe('15');
    await openSettings(page);

    await page.getByRole('button', { name: 'Exporter sauvegarde AES-256-GCM' }).click();
    await dialog(page).getByRole('heading', { name: 'Exporter une sauvegarde chiffrée' }).waitFor();
    await phraseField(page).pressSequentially('court');
    await dialog(page).getByRole('button', { name: 'Chiffrer et enregistrer' }).click();
    await dialog(page)
      .getByText('La phrase secrète doit contenir au moins 6 caractères.')
      .waitFor();
    await screenshot('sauvegarde-erreur');
    // Typing clears the error.
    await phraseField(page).pressSequentially(' encore');
    expect(await dialog(page).getByRole('alert').count()).toBe(0);
    await phraseField(page).clear();
    await phraseField(page).pressSequentially(PHRASE);

    const download = page.waitForEvent('download');
    await dialog(page).getByRole('button', { name: 'Chiffrer et enregistrer' }).click();
    const saved = await download;
    expect(saved.suggestedFilename()).toMatch(/^mrv-sauvegarde-\d{13}\.kavori\.json$/);
    file = join(folder, saved.suggestedFilename());
    await saved.saveAs(file);
    await expect
      .poll(() => settingsMessage(page).textContent())
      .toBe(
        `Sauvegarde chiffrée AES-256-GCM créée. Fichier « ${saved.suggestedFilename()} » téléchargé.`,
      );
    expect(await dialog(page).count()).toBe(0);
    const envelope = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
    expect(envelope).toMatchObject({
      version: 1,
      algorithme: 'AES-256-GCM',
      kdf: 'PBKDF2-SHA-256',
      iterations: 600000,
    });
    expect(readFileSync(file, 'utf8')).not.toContain('TKT-MRV-001');
    expect(backupWorkers).toHaveLength(1);
  });

  it('restores it after a wipe, refusing a wrong phrase first', async () => {
    await page.getByRole('button', { name: 'Effacer les exemples' }).click();
    await settingsMessage(page)
      .getByText(/^15 exemples supprimés/)
      .waitFor();
    await goHome(page);
    expect(await total(page)).toBe('0');
    await openSettings(page);

    // The picker is chosen twice with the same file: the second choice opens the dialog again.
    for (const round of [1, 2]) {
      await page
        .locator('label', { hasText: 'Restaurer sauvegarde' })
        .locator('input')
        .setInputFiles(file);
      await dialog(page)
        .getByRole('heading', { name: 'Restaurer une sauvegarde chiffrée' })
        .waitFor();
      if (round === 1) {
        await dialog(page).getByRole('button', { name: 'Annuler' }).click();
        await expect.poll(() => dialog(page).count()).toBe(0);
      }
    }
    await phraseField(page).pressSequentially('Mauvaise phrase');
    await dialog(page).getByRole('button', { name: 'Déchiffrer et restaurer' }).click();
    await dialog(page)
      .getByText('Phrase secrète incorrecte ou fichier de sauvegarde invalide.')
      .waitFor({ timeout: 60_000 });
    expect((await readStore(page, 'entrees_parking')).length).toBe(0);
    await screenshot('restauration-erreur');

    await phraseField(page).clear();
    await phraseField(page).pressSequentially(PHRASE);
    await dialog(page).getByRole('button', { name: 'Déchiffrer et restaurer' }).click();
    await expect
      .poll(() => settingsMessage(page).textContent(), { timeout: 60_000 })
      .toBe('Sauvegarde restaurée : 5 module(s), 15 fiche(s).');
    expect(await dialog(page).count()).toBe(0);
    await goHome(page);
    expect(await total(page)).toBe('15');
    // One worker for the export, one per restore attempt.
    expect(backupWorkers).toHaveLength(3);
    const journal = (await readStore(page, 'journal')) as { action: string; details: string }[];
    expect(journal.filter((e) => e.action === 'RESTAURATION_SAUVEGARDE')).toEqual([
      expect.objectContaining({ details: 'tables=5;lignes=15' }),
    ]);
  });

  it('the back action closes the dialog like "Annuler"', async () => {
    await openSettings(page);
    await page.getByRole('button', { name: 'Exporter sauvegarde AES-256-GCM' }).click();
    await dialog(page).waitFor();
    await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
    await expect.poll(() => dialog(page).count()).toBe(0);
    await page.getByRole('button', { name: 'Exporter sauvegarde AES-256-GCM' }).waitFor();
  });

  it('restores the committed backup in the worker: the lists of every window reload once', async () => {
    const other = await app.browser.context.newPage();
    await other.goto(app.server.url);
    await other.getByLabel('Code PIN (6 chiffres) *').pressSequentially(OWNER_PIN);
    await other.getByRole('button', { name: "Déverrouiller l'application" }).click();
    await other.getByTestId('acces-module1').click();
    await other.getByText('TKT-MRV-001').first().waitFor();
    // Every change notice of the origin, counted in each window (the page's own and the worker's).
    const listen = (p: Page) =>
      p.evaluate(() => {
        const channel = new BroadcastChannel('kavori-changements');
        const heard: unknown[] = [];
        channel.onmessage = (event) => heard.push(event.data);
        (window as unknown as { heardChanges: unknown[] }).heardChanges = heard;
      });
    const heard = (p: Page) =>
      p.evaluate(() => (window as unknown as { heardChanges: unknown[] }).heardChanges);
    await listen(page);
    await listen(other);

    await openSettings(page);
    await chooseBackup(page, FIXTURE);
    await phraseField(page).pressSequentially(FIXTURE_PHRASE);
    const workers = backupWorkers.length;
    await dialog(page).getByRole('button', { name: 'Déchiffrer et restaurer' }).click();
    await expect
      .poll(() => settingsMessage(page).textContent(), { timeout: 60_000 })
      .toBe('Sauvegarde restaurée : 5 module(s), 16 fiche(s).');
    expect(backupWorkers).toHaveLength(workers + 1);
    // The other window's list shows the restored tickets.
    await other.getByText('KV-2026-É').first().waitFor();
    const once = [
      ...MODULE_TABLES.map((store) => ({ store, ids: 'all' })),
      { store: 'parametres', ids: ['structure'] },
    ];
    for (const p of [page, other]) await expect.poll(() => heard(p)).toEqual(once);
    await goHome(page);
    await page
      .getByRole('heading', { name: 'Tableau de bord — Parking de la Gare — Morvane' })
      .waitFor();
    await other.close();
    expect(await heard(page)).toEqual(once);
    // The worker chained its journal entry to the page's: the audit screen finds the chain whole.
    const entries = await readStore(page, 'journal');
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Audit' })
      .click();
    await page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" }).click();
    await page.getByText(`Chaîne SHA-256 intacte (${entries.length} entrées).`).waitFor();
    expect(
      entries.filter((e) => (e as { action: string }).action === 'RESTAURATION_SAUVEGARDE'),
    ).toHaveLength(2);
  });

  /** Installed in the worker: the second record written makes the restore's transaction fail. */
  const failingWrite = () => {
    const put = IDBObjectStore.prototype.put;
    let calls = 0;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args) {
      calls += 1;
      if (calls === 2) throw new DOMException('Écriture refusée', 'UnknownError');
      return put.apply(this, args);
    };
  };
  /** Installed in the worker: from the second record on, the transaction is kept from committing. */
  const heldWrite = () => {
    const put = IDBObjectStore.prototype.put;
    let calls = 0;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args) {
      calls += 1;
      if (calls === 2) {
        const keepOpen = (): void => {
          this.count().onsuccess = keepOpen;
        };
        keepOpen();
      }
      return put.apply(this, args);
    };
  };

  it.each([
    ['a write refused by the database', failingWrite, false],
    ['the backup worker stopping while it writes', heldWrite, true],
  ])('%s leaves the database as it was and says so', async (_, fault, stop) => {
    const before = await restoredStores(page);
    await openSettings(page);
    await chooseBackup(page, file);
    await phraseField(page).pressSequentially(PHRASE);
    const started = new Promise<Worker>((resolve) => {
      nextWorker = async (worker) => {
        await worker.evaluate(fault);
        resolve(worker);
      };
    });
    await dialog(page).getByRole('button', { name: 'Déchiffrer et restaurer' }).click();
    const worker = await started;
    const closed = new Promise<void>((resolve) => worker.on('close', () => resolve()));
    if (stop) {
      await dialog(page)
        .getByRole('status')
        .getByText(/^Restauration des fiches…/)
        .waitFor({ timeout: 60_000 });
      // An exception the worker does not catch: the page ends the worker and its transaction.
      await worker.evaluate(() => {
        setTimeout(() => {
          throw new Error('Panne du fil de sauvegarde');
        });
      });
    }
    await dialog(page)
      .getByText(
        "Restauration annulée : la base de données n'a pas pu enregistrer la sauvegarde. Aucune donnée n'a été modifiée.",
      )
      .waitFor({ timeout: 60_000 });
    await closed;
    expect(await restoredStores(page)).toEqual(before);
    if (stop) await screenshot('restauration-interrompue');
    await dialog(page).getByRole('button', { name: 'Annuler' }).click();
    await expect.poll(() => dialog(page).count()).toBe(0);
  });

  /** Installed in the worker: the key derivation never ends, as on a very slow device. */
  const endlessKeyDerivation = () => {
    crypto.subtle.deriveKey = () => new Promise<CryptoKey>(() => undefined);
  };

  it.each([
    ['restore', "Restauration annulée : aucune donnée n'a été modifiée."],
    ['export', "Sauvegarde annulée : aucun fichier n'a été enregistré."],
  ])('a long %s can be cancelled, and nothing is kept', async (mode, text) => {
    const before = await restoredStores(page);
    await openSettings(page);
    if (mode === 'restore') await chooseBackup(page, file);
    else await page.getByRole('button', { name: 'Exporter sauvegarde AES-256-GCM' }).click();
    await phraseField(page).pressSequentially(PHRASE);
    const started = new Promise<Worker>((resolve) => {
      nextWorker = async (worker) => {
        await worker.evaluate(endlessKeyDerivation);
        resolve(worker);
      };
    });
    let downloads = 0;
    page.on('download', () => (downloads += 1));
    const submit = mode === 'restore' ? 'Déchiffrer et restaurer' : 'Chiffrer et enregistrer';
    await dialog(page).getByRole('button', { name: submit }).click();
    const worker = await started;
    const closed = new Promise<void>((resolve) => worker.on('close', () => resolve()));
    if (mode === 'restore') {
      await dialog(page).getByRole('status').getByText('Dérivation de la clé…').waitFor();
    } else {
      await dialog(page).getByRole('status').waitFor();
    }
    const cancel = dialog(page).getByRole('button', { name: 'Annuler' });
    expect(await cancel.isEnabled()).toBe(true);
    await cancel.click();
    await expect.poll(() => dialog(page).count()).toBe(0);
    await expect.poll(() => settingsMessage(page).textContent()).toBe(text);
    await closed;
    expect(await restoredStores(page)).toEqual(before);
    expect(downloads).toBe(0);
  });
});
