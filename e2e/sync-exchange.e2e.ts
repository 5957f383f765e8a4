// Two installations (two browser profiles) exchanging sync packages as people use them: the wrong
// file, a package of another organisation, both sides loaded with the samples, edits and
// deletions made on both sides through the forms, and tombstones dated 2099.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, putRecord, readStore, type OpenedApp } from './support/app';
import { repoRoot, serveDist, type StaticServer } from './support/browser';

const shots = process.env['KAVORI_SCREENSHOTS'];
const BACKUP = join(repoRoot, 'ui/security/fixtures/sauvegarde-v1.kavori.json');
let server: StaticServer;
let first: OpenedApp;
let second: OpenedApp;
let a: Page;
let b: Page;
let folder: string;

beforeAll(async () => {
  server = await serveDist();
  folder = mkdtempSync(join(tmpdir(), 'kavori-sync-exchange-'));
  first = await openApp({ server, owner: OWNER_ID, samples: true });
  second = await openApp({ server, owner: OWNER_ID, samples: true });
  [a, b] = [first.page, second.page];
  await putRecord(a, 'parametres', {
    cle: 'structure',
    valeur: { nomOrganisme: 'Parking du Port' },
  });
  await a.reload();
  for (const p of [a, b]) {
    p.on('worker', (worker) => {
      if (/backup-worker/.test(worker.url())) workers.set(p, (workers.get(p) ?? 0) + 1);
    });
  }
});

/** Backup workers each page started: packages are made and imported off the page's thread. */
const workers = new Map<Page, number>();

afterAll(async () => {
  await first?.close();
  await second?.close();
  await server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const message = (p: Page) => p.getByTestId('message-equipe');
const conflictDialog = (p: Page) =>
  p.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });
const foreignDialog = (p: Page) =>
  p.getByRole('dialog', { name: "Paquet d'une autre organisation" });

async function nav(p: Page, name: string) {
  await p
    .getByRole('navigation', { name: 'Navigation principale' })
    .getByRole('button', { name })
    .click();
}

async function openTeam(p: Page) {
  await nav(p, 'Équipe');
  await p.getByRole('button', { name: 'Exporter paquet sync (.json)' }).waitFor();
}

async function exportPackage(p: Page): Promise<string> {
  await openTeam(p);
  const download = p.waitForEvent('download');
  await p.getByRole('button', { name: 'Exporter paquet sync (.json)' }).click();
  const saved = await download;
  const file = join(folder, `${Date.now()}-${saved.suggestedFilename()}`);
  await saved.saveAs(file);
  return file;
}

async function importPackage(p: Page, file: string) {
  await openTeam(p);
  await p
    .locator('label', { hasText: 'Importer paquet sync (.json)' })
    .locator('input')
    .setInputFiles(file);
}

async function openTickets(p: Page) {
  await nav(p, 'Accueil');
  await p.getByTestId('acces-module1').click();
  await p.locator('tr[data-id]').first().waitFor();
}

/** Edits a ticket's driver through its form, typed key by key. */
async function editDriver(p: Page, id: string, name: string) {
  await openTickets(p);
  await p.locator(`tr[data-id="${id}"]`).getByRole('button', { name: 'Modifier' }).click();
  await p.locator('#f-conducteur').clear();
  await p.locator('#f-conducteur').pressSequentially(name);
  await p.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
  await p.getByText('Modifications enregistrées.').waitFor();
}

async function deleteTicket(p: Page, plate: string) {
  await openTickets(p);
  await p.getByRole('checkbox', { name: `Sélectionner ${plate}` }).check();
  await p.getByRole('button', { name: 'Supprimer (1)' }).click();
  await p.getByRole('button', { name: 'Confirmer la suppression' }).click();
  await p.getByText('1 élément(s) supprimé(s) définitivement.').waitFor();
}

const ticket = async (p: Page, id: string) =>
  ((await readStore(p, 'entrees_parking')) as Record<string, unknown>[]).find(
    (r) => r['id'] === id,
  );

async function screenshot(p: Page, name: string) {
  if (!shots) return;
  for (const [width, theme] of [
    [1200, 'clair'],
    [390, 'sombre'],
  ] as const) {
    await p.setViewportSize({ width, height: 800 });
    await p.evaluate((t) => (document.documentElement.dataset['theme'] = t), theme);
    await p.screenshot({ path: join(shots, `${name}-${width}-${theme}.png`) });
  }
  await p.setViewportSize({ width: 1280, height: 800 });
  await p.evaluate(() => (document.documentElement.dataset['theme'] = 'clair'));
}

describe('two installations exchanging packages', () => {
  it('refuses the wrong file, with no journal entry', async () => {
    const journal = await readStore(b, 'journal');
    await importPackage(b, BACKUP);
    await expect
      .poll(() => message(b).textContent())
      .toBe(
        "Ce fichier est une sauvegarde chiffrée, pas un paquet de synchronisation : restaurez-la depuis les Paramètres (« Restaurer sauvegarde »). Rien n'a été importé.",
      );
    expect(await readStore(b, 'journal')).toEqual(journal);
    expect(workers.get(b)).toBe(1);
  });

  it("asks before importing another organisation's package, and finds no conflict in the samples", async () => {
    const fromA = await exportPackage(a);
    const before = await readStore(b, 'entrees_parking');
    await importPackage(b, fromA);
    const dialog = foreignDialog(b);
    await dialog.getByText(/« Parking du Port » \(installation mrv-/).waitFor();
    await screenshot(b, 'paquet-autre-organisation');
    await dialog.getByRole('button', { name: 'Annuler' }).click();
    await expect
      .poll(() => message(b).textContent())
      .toBe("Import annulé : le paquet de « Parking du Port » n'a pas été importé.");
    expect(await readStore(b, 'entrees_parking')).toEqual(before);

    await importPackage(b, fromA);
    await foreignDialog(b).getByRole('button', { name: 'Importer quand même' }).click();
    await expect
      .poll(() => message(b).textContent())
      .toBe('Synchronisation : 0 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer.');
    expect(await conflictDialog(b).count()).toBe(0);
    expect(workers.get(a)).toBe(1);
    // The way back: A agrees once too.
    await importPackage(a, await exportPackage(b));
    await foreignDialog(a).getByRole('button', { name: 'Importer quand même' }).click();
    await expect
      .poll(() => message(a).textContent())
      .toMatch(/^Synchronisation : 0 ajouté\(s\), \d+ mis à jour, 0 supprimé\(s\), 0 conflit/);
  });

  it('edits and deletions on both sides: nothing overwritten silently, deletions told', async () => {
    // A edits the first ticket twice (version 3), B once (version 2).
    await editDriver(a, 'ex-module1-1', 'Mme Ngoma (A, 1re)');
    await editDriver(a, 'ex-module1-1', 'Mme Ngoma (A, 2e)');
    await editDriver(b, 'ex-module1-1', 'M. Okemba (B)');
    // A deletes a ticket B has not touched, and one that B edits meanwhile.
    await deleteTicket(a, 'PN-9104-CG');
    await deleteTicket(a, 'MT-2055-CG');
    await editDriver(b, 'ex-module1-3', 'M. Ebaka (B, après)');

    await importPackage(b, await exportPackage(a));
    const dialog = conflictDialog(b);
    await dialog.getByRole('heading', { name: 'Conflit de synchronisation (1 restant)' }).waitFor();
    await dialog.getByRole('columnheader', { name: 'Ma version locale (v2)' }).waitFor();
    await dialog.getByRole('columnheader', { name: 'Version distante / Maître (v3)' }).waitFor();
    await expect
      .poll(() => message(b).textContent())
      .toBe(
        'Synchronisation : 0 ajouté(s), 0 mis à jour, 1 supprimé(s), 1 conflit(s) à arbitrer. Suppressions : 1 appliquée(s), 1 non appliquée(s) (1 fiche(s) modifiée(s) ici depuis le dernier échange).',
      );
    expect(await ticket(b, 'ex-module1-1')).toMatchObject({ conducteur: 'M. Okemba (B)' });
    expect(await ticket(b, 'ex-module1-2')).toBeUndefined();
    expect(await ticket(b, 'ex-module1-3')).toMatchObject({ conducteur: 'M. Ebaka (B, après)' });
    await screenshot(b, 'conflit-paquet-v2-v3');

    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await expect.poll(() => conflictDialog(b).count()).toBe(0);
    // Back on A: B's kept version replaces A's, and the ticket edited after the deletion returns.
    await importPackage(a, await exportPackage(b));
    await expect
      .poll(() => message(a).textContent())
      .toBe('Synchronisation : 1 ajouté(s), 1 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer.');
    expect(await ticket(a, 'ex-module1-1')).toMatchObject({ conducteur: 'M. Okemba (B)' });
    expect(await ticket(a, 'ex-module1-3')).toMatchObject({ conducteur: 'M. Ebaka (B, après)' });
  });

  it('refuses tombstones dated 2099 and deletes nothing', async () => {
    const fromB = JSON.parse(readFileSync(await exportPackage(b), 'utf8')) as {
      tables: Record<string, { id: string }[]>;
      tombstones: unknown[];
    };
    const forged = Object.entries(fromB.tables).flatMap(([table, list]) =>
      list.map((r) => ({
        table,
        id: r.id,
        deleted_at: '2099-01-01T00:00:00.000Z',
        deleted_by: 'x',
      })),
    );
    const file = join(folder, 'sync-2099.json');
    writeFileSync(file, JSON.stringify({ ...fromB, tables: {}, tombstones: forged }, null, 2));
    const before = await readStore(a, 'entrees_parking');
    await importPackage(a, file);
    await expect
      .poll(() => message(a).textContent())
      .toBe(
        `Synchronisation : 0 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer. Suppressions : 0 appliquée(s), ${forged.length} non appliquée(s) (${forged.length} datée(s) dans le futur).`,
      );
    expect(await readStore(a, 'entrees_parking')).toEqual(before);
  });
});
