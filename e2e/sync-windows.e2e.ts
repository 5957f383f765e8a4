// Two windows of one installation editing the same record: the later save of an older copy
// overwrites nothing and opens the conflict dialog, where either version can be kept.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, OWNER_PIN, openApp, readStore, type OpenedApp } from './support/app';
import { saveShot } from './support/shots';

const ID = 'ex-module1-1';
let app: OpenedApp;
let a: Page;
let b: Page;

beforeAll(async () => {
  app = await openApp({ owner: OWNER_ID, samples: true });
  a = app.page;
  b = await app.browser.context.newPage();
  await b.goto(app.server.url);
  await b.getByLabel('Code PIN (6 chiffres) *').pressSequentially(OWNER_PIN);
  await b.getByRole('button', { name: "Déverrouiller l'application" }).click();
  for (const page of [a, b]) {
    await page.getByTestId('acces-module1').click();
    await page.locator(`tr[data-id="${ID}"]`).waitFor();
  }
});

afterAll(async () => {
  await app?.close();
});

const conflictDialog = (p: Page) =>
  p.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });

async function openForm(p: Page) {
  await p.locator(`tr[data-id="${ID}"]`).getByRole('button', { name: 'Modifier' }).click();
  await p.locator('#f-conducteur').waitFor();
}

async function typeDriver(p: Page, name: string) {
  await p.locator('#f-conducteur').clear();
  await p.locator('#f-conducteur').pressSequentially(name);
  await p.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
}

const stored = async (p: Page) =>
  ((await readStore(p, 'entrees_parking')) as Record<string, unknown>[]).find(
    (r) => r['id'] === ID,
  )!;

describe('two windows, one record', () => {
  it('keeps the older window’s values only when asked, at a new version', async () => {
    await openForm(a);
    await openForm(b);
    await typeDriver(b, 'Mme Bouanga (fenêtre B)');
    await b.getByText('Modifications enregistrées.').waitFor();

    await typeDriver(a, 'M. Ayessa (fenêtre A)');
    const dialog = conflictDialog(a);
    await dialog.getByRole('heading', { name: 'Conflit de synchronisation (1 restant)' }).waitFor();
    await dialog.getByText('Modifiée dans une autre fenêtre').waitFor();
    expect(await a.getByText('Modifications enregistrées.').count()).toBe(0);
    expect(await stored(a)).toMatchObject({
      conducteur: 'Mme Bouanga (fenêtre B)',
      version_enregistrement: 2,
    });
    const row = dialog.getByRole('row', { name: /Conducteur \/ Propriétaire/ });
    expect(await row.locator('td').allTextContents()).toEqual([
      'M. Ayessa (fenêtre A)',
      'Mme Bouanga (fenêtre B)',
    ]);
    await dialog.getByRole('columnheader', { name: 'Ma version locale (v1)' }).waitFor();
    await dialog.getByRole('columnheader', { name: 'Version distante / Maître (v2)' }).waitFor();

    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await expect.poll(() => conflictDialog(a).count()).toBe(0);
    await a
      .getByText('Conflit résolu sur TKT-MRV-001 — BZ-4821-CG (version locale conservée).')
      .waitFor();
    expect(await stored(a)).toMatchObject({
      conducteur: 'M. Ayessa (fenêtre A)',
      version_enregistrement: 3,
    });
  });

  it('takes the other window’s version and writes nothing', async () => {
    await openForm(a);
    await openForm(b);
    await typeDriver(a, 'Mme Itoua (fenêtre A)');
    await a.getByText('Modifications enregistrées.').waitFor();
    await typeDriver(b, 'M. Mavoungou (fenêtre B)');
    const dialog = conflictDialog(b);
    await dialog.getByRole('columnheader', { name: 'Version distante / Maître (v4)' }).waitFor();
    // Window B had followed the first resolution: its form opened at version 3.
    await dialog.getByRole('columnheader', { name: 'Ma version locale (v3)' }).waitFor();
    const before = await readStore(b, 'journal');
    await dialog.getByRole('button', { name: 'Prendre la version distante' }).click();
    await expect.poll(() => conflictDialog(b).count()).toBe(0);
    await b
      .getByText('Conflit résolu sur TKT-MRV-001 — BZ-4821-CG (version distante appliquée).')
      .waitFor();
    expect(await stored(b)).toMatchObject({
      conducteur: 'Mme Itoua (fenêtre A)',
      version_enregistrement: 4,
    });
    expect(await readStore(b, 'journal')).toHaveLength(before.length);
  });

  it('"Garder ma version locale" after a further change keeps the typed values beside the newer version', async () => {
    await openForm(a);
    await openForm(b);
    await typeDriver(b, 'Mme Nkounkou (fenêtre B)');
    await b.getByText('Modifications enregistrées.').waitFor();
    await typeDriver(a, 'M. Loemba (fenêtre A)');
    const dialog = conflictDialog(a);
    await dialog.getByRole('columnheader', { name: 'Version distante / Maître (v5)' }).waitFor();

    // While window A decides, window B changes the record once more.
    await openForm(b);
    await typeDriver(b, 'Mme Samba (fenêtre B, encore)');
    await expect.poll(async () => (await stored(b))['version_enregistrement']).toBe(6);
    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await dialog.getByRole('columnheader', { name: 'Version distante / Maître (v6)' }).waitFor();
    const row = dialog.getByRole('row', { name: /Conducteur \/ Propriétaire/ });
    expect(await row.locator('td').allTextContents()).toEqual([
      'M. Loemba (fenêtre A)',
      'Mme Samba (fenêtre B, encore)',
    ]);
    await a.getByText(/vos valeurs sont gardées/).waitFor();
    expect(await a.getByText(/rouvrez-la/).count()).toBe(0);
    expect(await stored(a)).toMatchObject({ conducteur: 'Mme Samba (fenêtre B, encore)' });

    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await expect.poll(() => conflictDialog(a).count()).toBe(0);
    await expect.poll(async () => (await stored(a))['conducteur']).toBe('M. Loemba (fenêtre A)');
    expect(await stored(a)).toMatchObject({ version_enregistrement: 7 });
  });

  it.each([1200, 390])(
    'at %i px, a save refused as a conflict is told until the dialog is settled, its outcome until the screen is left',
    async (width) => {
      await openForm(a);
      await openForm(b);
      await typeDriver(b, `Mme Okandza (${width} px, fenêtre B)`);
      await b.getByText('Modifications enregistrées.').waitFor();
      await typeDriver(a, `M. Mabiala (${width} px, fenêtre A)`);
      const dialog = conflictDialog(a);
      await dialog.waitFor();
      const refusal = a.getByText(
        "Enregistrement non appliqué : cette fiche a été modifiée ailleurs depuis l'ouverture du formulaire.",
      );
      await refusal.waitFor();
      await dialog.getByRole('button', { name: 'Prendre la version distante' }).click();
      await expect.poll(() => conflictDialog(a).count()).toBe(0);
      const outcome = a.getByText(
        'Conflit résolu sur TKT-MRV-001 — BZ-4821-CG (version distante appliquée).',
      );
      await outcome.waitFor();
      await expect.poll(() => refusal.count()).toBe(0);
      await a.setViewportSize({ width, height: width === 390 ? 844 : 900 });
      await saveShot(a, `conflit-regle-${width}-clair`);

      // Another screen: the outcome belonged to the list it was shown over.
      if (width === 390) {
        await a
          .getByRole('navigation', { name: 'Navigation mobile' })
          .getByText('Abonnements')
          .click();
      } else {
        await a
          .getByRole('navigation', { name: 'Navigation principale' })
          .getByRole('button', { name: 'Accueil' })
          .click();
      }
      await expect.poll(() => outcome.count()).toBe(0);
      await saveShot(a, `conflit-quitte-${width}-clair`);
      if (width === 390) {
        await a
          .getByRole('navigation', { name: 'Navigation mobile' })
          .getByText('Tickets & Entrées')
          .click();
      } else {
        await a.getByTestId('acces-module1').click();
      }
      await a.locator(`tr[data-id="${ID}"]`).waitFor();
      expect(await outcome.count()).toBe(0);
      await a.setViewportSize({ width: 1200, height: 900 });
    },
  );
});
