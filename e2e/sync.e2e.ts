// Sync packages between two installations (two browser profiles), and a conflict settled in the
// dialog.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, putRecord, readStore, type OpenedApp } from './support/app';
import { serveDist, type StaticServer } from './support/browser';

const shots = process.env['KAVORI_SCREENSHOTS'];
let server: StaticServer;
let first: OpenedApp;
let second: OpenedApp;
let a: Page;
let b: Page;
let folder: string;

beforeAll(async () => {
  server = await serveDist();
  folder = mkdtempSync(join(tmpdir(), 'kavori-sync-e2e-'));
  first = await openApp({ server, owner: OWNER_ID });
  second = await openApp({ server, owner: OWNER_ID });
  [a, b] = [first.page, second.page];
});

afterAll(async () => {
  await first?.close();
  await second?.close();
  await server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const message = (p: Page) => p.getByTestId('message-equipe');
const conflictDialog = (p: Page) =>
  p.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });

async function openTeam(p: Page) {
  await p
    .getByRole('navigation', { name: 'Navigation principale' })
    .getByRole('button', { name: 'Équipe' })
    .click();
  await p.getByRole('button', { name: 'Exporter paquet sync (.json)' }).waitFor();
}

/** Exports this installation's package and returns the saved file. */
async function exportPackage(p: Page): Promise<string> {
  const download = p.waitForEvent('download');
  await p.getByRole('button', { name: 'Exporter paquet sync (.json)' }).click();
  const saved = await download;
  expect(saved.suggestedFilename()).toMatch(/^sync-mrv-\d{13}\.json$/);
  const file = join(folder, `${Date.now()}-${saved.suggestedFilename()}`);
  await saved.saveAs(file);
  return file;
}

async function importPackage(p: Page, file: string) {
  await p
    .locator('label', { hasText: 'Importer paquet sync (.json)' })
    .locator('input')
    .setInputFiles(file);
}

interface Ticket {
  id: string;
  numero_ticket: string;
  immatriculation: string;
  conducteur: string;
  version_enregistrement: number;
  op_uuid: string;
}

describe('sync packages between two installations', () => {
  let fromA = '';

  it('brings every record of the first installation into the second', async () => {
    await a.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await a.getByTestId('total-enregistrements').getByText('15').waitFor();
    await openTeam(a);
    fromA = await exportPackage(a);
    await expect
      .poll(() => message(a).textContent())
      .toMatch(/^Paquet de synchronisation exporté \(incluant 0 suppression\(s\)\)\. Fichier/);
    const pkg = JSON.parse(readFileSync(fromA, 'utf8')) as { tables: Record<string, unknown[]> };
    expect(pkg.tables['entrees_parking']).toHaveLength(3);

    await openTeam(b);
    await importPackage(b, fromA);
    await expect
      .poll(() => message(b).textContent())
      .toBe(
        'Synchronisation : 15 ajouté(s), 0 mis à jour, 0 supprimé(s), 0 conflit(s) à arbitrer.',
      );
    const there = (await readStore(b, 'entrees_parking')) as Ticket[];
    const here = (await readStore(a, 'entrees_parking')) as Ticket[];
    expect(there).toEqual(here);
  });

  it('shows a conflict field by field and keeps the local version when asked', async () => {
    // The same ticket changed on both sides at the same version.
    const [ticket] = (await readStore(b, 'entrees_parking')) as Ticket[];
    // Each edit is a new operation, as the record engine stamps it.
    await putRecord(a, 'entrees_parking', {
      ...ticket!,
      conducteur: 'Mme Ngoma (distante)',
      op_uuid: 'edition-a-1',
    });
    await putRecord(b, 'entrees_parking', {
      ...ticket!,
      conducteur: 'M. Okemba (local)',
      op_uuid: 'edition-b-1',
    });
    fromA = await exportPackage(a);

    await importPackage(b, fromA);
    const dialog = conflictDialog(b);
    await dialog.getByRole('heading', { name: 'Conflit de synchronisation (1 restant)' }).waitFor();
    await expect
      .poll(() => message(b).textContent())
      .toBe('Synchronisation : 0 ajouté(s), 0 mis à jour, 0 supprimé(s), 1 conflit(s) à arbitrer.');
    await dialog.getByText('Conflit paquet local (.json)').waitFor();
    // Named as a person knows it: its number and its plate, not its id.
    await dialog
      .getByText(`· Fiche ${ticket!.numero_ticket} — ${ticket!.immatriculation}`)
      .waitFor();
    const row = dialog.getByRole('row', { name: /Conducteur \/ Propriétaire/ });
    expect(await row.locator('td').allTextContents()).toEqual([
      'M. Okemba (local)',
      'Mme Ngoma (distante)',
    ]);
    expect(await row.getAttribute('class')).toContain('kavori-conflit-difference');
    const same = dialog.getByRole('row', { name: /Immatriculation/ });
    expect(await same.getAttribute('class')).toBeNull();
    await dialog.getByRole('columnheader', { name: 'Ma version locale (v1)' }).waitFor();
    if (shots) {
      await b.screenshot({ path: join(shots, 'conflit-1280.png') });
      await b.setViewportSize({ width: 390, height: 800 });
      await b.evaluate(() => (document.documentElement.dataset['theme'] = 'sombre'));
      await b.screenshot({ path: join(shots, 'conflit-390-sombre.png') });
      await b.setViewportSize({ width: 1280, height: 800 });
      await b.evaluate(() => (document.documentElement.dataset['theme'] = 'clair'));
    }

    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await expect.poll(() => conflictDialog(b).count()).toBe(0);
    await expect
      .poll(() => message(b).textContent())
      .toBe(
        `Conflit résolu sur ${ticket!.numero_ticket} — ${ticket!.immatriculation} (version locale conservée).`,
      );
    const kept = ((await readStore(b, 'entrees_parking')) as Ticket[]).find(
      (t) => t.id === ticket!.id,
    );
    expect(kept).toMatchObject({ conducteur: 'M. Okemba (local)', version_enregistrement: 2 });
    expect(kept!.op_uuid).not.toBe(ticket!.op_uuid);
    const journal = (await readStore(b, 'journal')) as { action: string; cible: string }[];
    expect(journal.map((e) => e.action)).toEqual(
      expect.arrayContaining(['SYNC_PAQUET', 'CONFLIT_RESOLU_LOCAL']),
    );

    // The kept version wins at the next exchange.
    const fromB = await exportPackage(b);
    await importPackage(a, fromB);
    await expect
      .poll(() => message(a).textContent())
      .toMatch(/^Synchronisation : 0 ajouté\(s\), 1 mis à jour/);
    const replaced = ((await readStore(a, 'entrees_parking')) as Ticket[]).find(
      (t) => t.id === ticket!.id,
    );
    expect(replaced).toEqual(kept);
  });

  it('"Reporter" empties the queue and leaves both records as they are', async () => {
    const [, second, third] = (await readStore(b, 'entrees_parking')) as Ticket[];
    for (const t of [second!, third!]) {
      await putRecord(a, 'entrees_parking', {
        ...t,
        conducteur: `${t.conducteur} (A)`,
        op_uuid: `${t.id}-a`,
      });
      await putRecord(b, 'entrees_parking', {
        ...t,
        conducteur: `${t.conducteur} (B)`,
        op_uuid: `${t.id}-b`,
      });
    }
    const before = await readStore(b, 'entrees_parking');
    await importPackage(b, await exportPackage(a));
    const dialog = conflictDialog(b);
    await dialog
      .getByRole('heading', { name: 'Conflit de synchronisation (2 restants)' })
      .waitFor();
    await dialog.getByRole('button', { name: 'Reporter' }).click();
    await expect.poll(() => conflictDialog(b).count()).toBe(0);
    expect(await readStore(b, 'entrees_parking')).toEqual(before);
  });
});
