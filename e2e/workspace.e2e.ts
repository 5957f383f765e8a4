// The module workspace in real Chromium, mounted alone on a real IndexedDB database by the harness
// page. Each test opens its own database so that none depends on another's records.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  benchDistDir,
  launchBrowser,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from './support/browser';

let browser: LaunchedBrowser;
let server: StaticServer;
let counter = 0;

beforeAll(async () => {
  server = await serveDist(benchDistDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Opened {
  page: Page;
  base: string;
}

async function open(
  query: Record<string, string> = {},
  viewport?: { width: number; height: number },
): Promise<Opened> {
  counter += 1;
  const base = `ws-e2e-${counter}`;
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const params = new URLSearchParams({ base, ...query });
  await page.goto(`${server.url}workspace-harness.html?${params}`);
  await page.locator('.kavori-workspace').waitFor();
  // Drafts live in local storage, shared by every page of the origin.
  await page.evaluate(() => localStorage.clear());
  await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
  return { page, base };
}

function readStore(opened: Opened, store: string): Promise<Record<string, unknown>[]> {
  return opened.page.evaluate(
    ([name, storeName]) =>
      new Promise<Record<string, unknown>[]>((resolve, reject) => {
        const request = indexedDB.open(name!);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const db = request.result;
          const all = db.transaction(storeName!).objectStore(storeName!).getAll();
          all.onsuccess = () => {
            resolve(all.result as Record<string, unknown>[]);
            db.close();
          };
          all.onerror = () => reject(all.error);
        };
      }),
    [opened.base, store],
  );
}

const rowCount = (page: Page) => page.locator('.kavori-table tbody tr[data-id]').count();
const message = (page: Page) => page.locator('.kavori-ws-message span').textContent();

/** Types a new ticket key by key, as a guard at the gate would. */
async function fillTicket(page: Page, plate: string) {
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  if (plate) await page.locator('#f-immatriculation').pressSequentially(plate);
  await page.locator('#f-conducteur').pressSequentially('M. Test');
  await page.locator('#f-quantite').pressSequentially('3');
  await page.locator('#f-prix_unitaire').pressSequentially('1500');
  await page.locator('#f-montant_verse').pressSequentially('1000');
}

describe('workspace', () => {
  it('creates a ticket with automatic values and live computed totals', async () => {
    const o = await open();
    const { page } = o;
    await expect(
      page
        .getByText(
          'Aucun élément enregistré dans Tickets journaliers, entrées et sorties de véhicules.',
        )
        .isVisible(),
    ).resolves.toBe(true);
    await page.getByRole('button', { name: 'Créer le premier élément' }).click();
    await expect(page.locator('#f-numero_ticket').inputValue()).resolves.toMatch(
      /^ENT-\d{4}-\d{4}$/,
    );
    await expect(page.locator('#date_entree').inputValue()).resolves.toMatch(/^\d\d\/\d\d\/\d{4}$/);
    await expect(page.locator('#f-type_vehicule').inputValue()).resolves.toBe('Voiture tourisme');
    await expect(page.locator('#f-zone_place').inputValue()).resolves.toBe('Zone A — Commerçants');
    await expect(page.locator('#f-mode_paiement').inputValue()).resolves.toBe('Espèces');
    await expect(page.locator('#f-statut').inputValue()).resolves.toBe('Stationné (en cours)');
    await page.locator('#f-immatriculation').fill('BZ-1000-CG');
    await page.locator('#f-conducteur').fill('Mme Kimbembe');
    await page.locator('#f-quantite').fill('3');
    await page.locator('#f-prix_unitaire').fill('1500');
    await expect(page.locator('#f-montant_total').inputValue()).resolves.toBe('4\u00A0500 FCFA');
    await page.locator('#f-montant_verse').fill('1 000');
    await expect(page.locator('#f-reste_a_payer').inputValue()).resolves.toBe('3\u00A0500 FCFA');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect.poll(() => message(page)).toBe('Enregistrement créé avec succès.');
    const stored = await readStore(o, 'entrees_parking');
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      immatriculation: 'BZ-1000-CG',
      montant_total: 4500,
      reste_a_payer: 3500,
      montant_verse: 1000,
      version_enregistrement: 1,
      est_exemple: false,
    });
    expect(await page.locator('[data-testid=indicateur]').first().textContent()).toContain(
      '4\u00A0500 FCFA',
    );
    await page.close();
  });

  it('refuses a missing plate and a negative amount typed key by key, writing nothing', async () => {
    const o = await open();
    const { page } = o;
    await fillTicket(page, '');
    await page.locator('#f-montant_verse').selectText();
    await page.locator('#f-montant_verse').pressSequentially('-5');
    await expect(page.locator('#f-montant_verse').inputValue()).resolves.toBe('-5');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect(
      page.getByText('Le champ « Immatriculation » est obligatoire.').isVisible(),
    ).resolves.toBe(true);
    await expect(
      page.getByText('Le champ « Montant encaissé » ne peut pas être négatif.').isVisible(),
    ).resolves.toBe(true);
    await page.locator('#date_entree').fill('31042026');
    await expect(page.locator('#date_entree').inputValue()).resolves.toBe('31/04/2026');
    await expect(
      page.getByText("La date 31/04/2026 n'existe pas dans le calendrier.").isVisible(),
    ).resolves.toBe(true);
    expect(await readStore(o, 'entrees_parking')).toHaveLength(0);
    await page.close();
  });

  it('keeps an amount typed with a decimal comma on screen and refuses to save it', async () => {
    const o = await open();
    const { page } = o;
    await fillTicket(page, 'BZ-4450-CG');
    const price = page.locator('#f-prix_unitaire');
    await price.selectText();
    await price.pressSequentially('44 500,00');
    await expect(price.inputValue()).resolves.toBe('44 500,00');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    const refusal = page
      .locator('[data-cle=prix_unitaire]')
      .getByText('Nombre entier attendu', { exact: false });
    await expect(refusal.isVisible()).resolves.toBe(true);
    await price.blur();
    await expect(price.inputValue()).resolves.toBe('44 500,00');
    expect(await readStore(o, 'entrees_parking')).toHaveLength(0);
    // Corrected, the amount saves as shown.
    await price.selectText();
    await price.pressSequentially('44 500');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect.poll(() => message(page)).toBe('Enregistrement créé avec succès.');
    const [stored] = await readStore(o, 'entrees_parking');
    expect(stored).toMatchObject({ prix_unitaire: 44500, montant_total: 133500 });
    await page.close();
  });

  it('reads "1.500" as one thousand five hundred and shows no total from a refused amount', async () => {
    const o = await open();
    const { page } = o;
    await fillTicket(page, 'BZ-4451-CG');
    const price = page.locator('#f-prix_unitaire');
    const total = page.locator('#f-montant_total');
    await price.selectText();
    await price.pressSequentially('1.');
    // "1." is no number yet: the total is not computed from the "1" typed before it.
    await expect.poll(() => total.inputValue()).toBe('—');
    await price.pressSequentially('500');
    await expect.poll(() => total.inputValue()).toBe('4\u00a0500 FCFA');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect.poll(() => message(page)).toBe('Enregistrement créé avec succès.');
    const [stored] = await readStore(o, 'entrees_parking');
    expect(stored).toMatchObject({ prix_unitaire: 1500, montant_total: 4500 });

    // Past what money prints exactly, an amount is refused with its own reason.
    await fillTicket(page, 'BZ-4452-CG');
    await price.selectText();
    await price.pressSequentially('2000000000000000000000');
    await page
      .locator('[data-cle=prix_unitaire]')
      .getByText('Nombre trop grand : 1 000 000 000 000 000 au plus', { exact: false })
      .waitFor();
    await expect.poll(() => total.inputValue()).toBe('—');
    // Its refused save replaces the outcome of the save before it.
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect
      .poll(() => message(page))
      .toBe('Enregistrement impossible : corrigez les champs signalés dans le formulaire.');
    expect(await readStore(o, 'entrees_parking')).toHaveLength(1);
    await page.close();
  });

  it('a double click on "Enregistrer" creates the record once', async () => {
    const o = await open();
    const { page } = o;
    await fillTicket(page, 'BZ-2222-CG');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).dblclick();
    await expect.poll(() => message(page)).toBe('Enregistrement créé avec succès.');
    await expect.poll(async () => (await readStore(o, 'entrees_parking')).length).toBe(1);
    const creations = (await readStore(o, 'journal')).filter((e) => e['action'] === 'CREATION');
    expect(creations).toHaveLength(1);
    expect(await rowCount(page)).toBe(1);
    await page.close();
  });

  it('retypes the day of a date in place, the caret staying where the user types', async () => {
    const { page } = await open();
    // A digit typed in the very task that draws the form, before any paint, is placed by the mask.
    const [before, after] = await page.evaluate(
      () =>
        new Promise<[string, string]>((resolve) => {
          const observer = new MutationObserver(() => {
            const field = document.querySelector<HTMLInputElement>('#date_entree');
            if (!field) return;
            observer.disconnect();
            const shown = field.value;
            field.focus();
            field.setSelectionRange(0, shown.length);
            field.dispatchEvent(
              new InputEvent('beforeinput', {
                inputType: 'insertText',
                data: '0',
                bubbles: true,
                cancelable: true,
              }),
            );
            resolve([shown, field.value]);
          });
          observer.observe(document.body, { childList: true, subtree: true });
          [...document.querySelectorAll('button')]
            .find((b) => b.textContent?.includes('Créer le premier élément'))!
            .click();
        }),
    );
    expect(before).toMatch(/^\d\d\/\d\d\/\d{4}$/);
    expect(after).toBe(`0${before.slice(1)}`);
    const date = page.locator('#date_entree');
    await date.selectText();
    await date.pressSequentially('13122026');
    await expect(date.inputValue()).resolves.toBe('13/12/2026');
    await date.click({ position: { x: 8, y: 10 } });
    await date.dblclick({ position: { x: 8, y: 10 } });
    await expect(
      date.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd]),
    ).resolves.toEqual([0, 2]);
    await page.keyboard.type('05');
    await expect(date.inputValue()).resolves.toBe('05/12/2026');
    await expect(date.evaluate((el: HTMLInputElement) => el.selectionStart)).resolves.toBe(3);
    // Typing on in place replaces the month the same way.
    await page.keyboard.type('01');
    await expect(date.inputValue()).resolves.toBe('05/01/2026');
    await page.close();
  });

  it('keeps the draft after an abandon and drops it after saving', async () => {
    const { page } = await open();
    await fillTicket(page, 'BZ-DRAFT-CG');
    await page.getByRole('button', { name: 'Annuler' }).click();
    await expect(
      page.getByRole('dialog', { name: 'Modifications non enregistrées' }).isVisible(),
    ).resolves.toBe(true);
    await page.getByRole('button', { name: 'Continuer la saisie' }).click();
    await expect(page.locator('#f-immatriculation').inputValue()).resolves.toBe('BZ-DRAFT-CG');
    await page.getByRole('button', { name: 'Annuler' }).click();
    await page.getByRole('button', { name: 'Abandonner' }).click();
    await page.getByRole('button', { name: 'Créer le premier élément' }).click();
    await expect(page.locator('#f-immatriculation').inputValue()).resolves.toBe('BZ-DRAFT-CG');
    await expect(page.locator('#f-montant_total').inputValue()).resolves.toBe('4\u00A0500 FCFA');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await expect(page.locator('#f-immatriculation').inputValue()).resolves.toBe('');
    await page.close();
  });

  it('consumes back requests: dialog first, then the form, and lets the list go', async () => {
    const { page } = await open();
    const back = () =>
      page.evaluate(
        () => !window.dispatchEvent(new Event('kavori-back-module', { cancelable: true })),
      );
    await fillTicket(page, 'BZ-BACK-CG');
    await expect(back()).resolves.toBe(true);
    await expect(
      page.getByRole('dialog', { name: 'Modifications non enregistrées' }).isVisible(),
    ).resolves.toBe(true);
    await expect(back()).resolves.toBe(true);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await page.getByRole('button', { name: 'Ouvrir le calendrier pour Date entrée' }).click();
    await expect(page.locator('.kavori-cal-popover').isVisible()).resolves.toBe(true);
    await page.evaluate(() => window.dispatchEvent(new Event('kavori-back-cal')));
    await expect(page.locator('.kavori-cal-popover').count()).resolves.toBe(0);
    await page.getByRole('button', { name: 'Annuler' }).click();
    await page.getByRole('button', { name: 'Abandonner' }).click();
    await expect(back()).resolves.toBe(false);
    await page.close();
  });

  it('edits a sample into a real record with a higher version', async () => {
    const o = await open({ exemples: '1' });
    const { page } = o;
    await page
      .locator('tr[data-id="ex-module1-2"]')
      .getByRole('button', { name: 'Modifier' })
      .click();
    await expect(page.locator('#f-immatriculation').inputValue()).resolves.toBe('PN-9104-CG');
    await page.locator('#f-quantite').fill('4');
    await page.getByRole('button', { name: 'Mettre à jour' }).click();
    await expect.poll(() => message(page)).toBe('Modifications enregistrées.');
    const stored = (await readStore(o, 'entrees_parking')).find((r) => r['id'] === 'ex-module1-2')!;
    expect(stored).toMatchObject({
      version_enregistrement: 2,
      est_exemple: false,
      quantite: 4,
      montant_total: 4000,
      reste_a_payer: 3000,
    });
    await page
      .locator('tr[data-id="ex-module1-2"]')
      .getByRole('button', { name: 'Ouvrir' })
      .click();
    await expect(page.getByText('Version 2').isVisible()).resolves.toBe(true);
    await page.close();
  });

  it('searches without accents, filters by status and counts accordingly', async () => {
    const { page } = await open({ exemples: '1' });
    const search = page.getByRole('searchbox', {
      name: 'Rechercher dans Tickets journaliers, entrées et sorties de véhicules',
    });
    await search.fill('nuitee');
    expect(await rowCount(page)).toBe(1);
    await expect(page.locator('tbody tr[data-id]').first().getAttribute('data-id')).resolves.toBe(
      'ex-module1-2',
    );
    await search.fill('zone a');
    await page.getByRole('combobox', { name: 'Filtrer par statut' }).selectOption('Sorti & Réglé');
    expect(await rowCount(page)).toBe(1);
    await expect(page.locator('[data-testid=indicateur]').last().textContent()).resolves.toContain(
      '1',
    );
    await search.fill('introuvable');
    await page.getByRole('button', { name: 'Effacer les filtres' }).click();
    expect(await rowCount(page)).toBe(3);
    await page.close();
  });

  it('deletes two selected records with one audit entry', async () => {
    const o = await open({ exemples: '1' });
    const { page } = o;
    await page.getByRole('checkbox', { name: 'Sélectionner BZ-4821-CG' }).check();
    await page.getByRole('checkbox', { name: 'Sélectionner PN-9104-CG' }).check();
    await page.getByRole('button', { name: 'Supprimer (2)' }).click();
    await expect(
      page.getByRole('dialog', { name: 'Confirmer la suppression' }).textContent(),
    ).resolves.toContain('2 élément(s) sélectionné(s)');
    await page.getByRole('button', { name: 'Confirmer la suppression' }).click();
    await expect.poll(() => message(page)).toBe('2 élément(s) supprimé(s) définitivement.');
    expect((await readStore(o, 'entrees_parking')).map((r) => r['id'])).toEqual(['ex-module1-3']);
    const deletions = (await readStore(o, 'journal')).filter(
      (e) => e['action'] === 'SUPPRESSION_GROUPEE',
    );
    expect(deletions).toHaveLength(1);
    expect(deletions[0]!['details']).toBe('nb=2');
    await page.close();
  });

  it.each([
    ['lecteur', 0, 0, 0, 0],
    ['operateur', 1, 3, 1, 0],
  ])(
    'a %s sees only the controls of the role',
    async (role, plus, pencils, importButton, deleteButtons) => {
      const { page } = await open({ exemples: '1', role });
      await page.getByRole('checkbox', { name: 'Sélectionner BZ-4821-CG' }).check();
      expect(await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).count()).toBe(
        plus,
      );
      expect(await page.getByRole('button', { name: 'Modifier' }).count()).toBe(pencils);
      expect(await page.getByRole('button', { name: 'Importer CSV' }).count()).toBe(importButton);
      expect(await page.getByRole('button', { name: /^Supprimer/ }).count()).toBe(deleteButtons);
      if (role === 'lecteur')
        await expect(
          page.getByText('3 éléments (exemples) · Lecture seule').isVisible(),
        ).resolves.toBe(true);
      await page.close();
    },
  );

  it('exports the list as CSV and imports it back as new records', async () => {
    const o = await open({ exemples: '1' });
    const { page } = o;
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'CSV', exact: true }).click(),
    ]);
    expect(download.suggestedFilename()).toMatch(/^module1-\d\d-\d\d-\d{4}\.csv$/);
    const content = readFileSync((await download.path())!);
    const text = content.toString('utf8');
    expect(text.startsWith('\uFEFFN° ticket;Date entrée;')).toBe(true);
    expect(text).toContain(
      '"Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière."',
    );
    await expect
      .poll(() => message(page))
      .toMatch(/^3 ligne\(s\) CSV exportée\(s\)\. Fichier « module1-.*\.csv » téléchargé\.$/);

    await page
      .locator('input[type=file]')
      .setInputFiles({ name: 'retour.csv', mimeType: 'text/csv', buffer: content });
    await expect(
      page.getByText('3 ligne(s) importée(s) depuis le fichier CSV.').waitFor(),
    ).resolves.toBeUndefined();
    const stored = await readStore(o, 'entrees_parking');
    expect(stored).toHaveLength(6);
    const imported = stored.filter((r) => !String(r['id']).startsWith('ex-'));
    expect(imported.map((r) => r['numero_ticket']).sort()).toEqual([
      'TKT-MRV-001',
      'TKT-MRV-002',
      'TKT-MRV-003',
    ]);
    for (const r of imported) {
      expect(r['est_exemple']).toBe(false);
      expect(r['montant_total']).toBe(Number(r['quantite']) * Number(r['prix_unitaire']));
    }
    expect(await rowCount(page)).toBe(6);
    await page.close();
  });

  /** A spreadsheet file of `count` tickets, built here line by line. */
  const ticketsFile = (count: number) => {
    const lines = [
      'N° ticket;Immatriculation;Conducteur / Propriétaire;Jours / Tranches;Tarif unitaire',
    ];
    for (let i = 0; i < count; i += 1) lines.push(`ENT-${i};BZ-${i}-CG;M. Ebaka;1;500`);
    return {
      name: 'annee.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(`\uFEFF${lines.join('\r\n')}`),
    };
  };

  it('imports 10 000 lines with progress, its controls disabled and a second start ignored', async () => {
    const o = await open();
    const { page } = o;
    await page.locator('input[type=file]').setInputFiles(ticketsFile(10_000));
    const progress = page.locator('.kavori-import-progres');
    await page.getByRole('progressbar').waitFor();
    await expect.poll(() => progress.textContent()).toMatch(/^Import CSV : \d+ \/ 10000 lignes$/);
    await expect(page.getByRole('button', { name: 'Importer CSV' }).isDisabled()).resolves.toBe(
      true,
    );
    // A second file chosen while the first is saved (the chooser is disabled, so sent directly).
    await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>('input[type=file]')!;
      const files = new DataTransfer();
      files.items.add(new File(['Immatriculation\nBZ-SECOND-CG\n'], 'second.csv'));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page
      .getByText('10000 ligne(s) importée(s) depuis le fichier CSV.')
      .waitFor({ timeout: 90_000 });
    await expect(page.getByRole('progressbar').count()).resolves.toBe(0);
    await expect(page.getByRole('button', { name: 'Importer CSV' }).isEnabled()).resolves.toBe(
      true,
    );
    const stored = await readStore(o, 'entrees_parking');
    expect(stored).toHaveLength(10_000);
    expect(stored.some((r) => r['immatriculation'] === 'BZ-SECOND-CG')).toBe(false);
    expect(new Set(stored.map((r) => r['op_uuid'])).size).toBe(10_000);
    const creations = (await readStore(o, 'journal')).filter((e) => e['action'] === 'CREATION');
    expect(creations).toHaveLength(10_000);
    await expect(page.getByTestId('compte').textContent()).resolves.toBe('10000 éléments');
    await page.close();
  });

  it('a reload in the middle of an import leaves whole batches, each with its audit entries', async () => {
    const o = await open();
    const { page } = o;
    await page.locator('input[type=file]').setInputFiles(ticketsFile(10_000));
    // Some batches are committed, the import goes on: the page is reloaded.
    await expect
      .poll(async () => (await readStore(o, 'entrees_parking')).length, { timeout: 60_000 })
      .toBeGreaterThan(0);
    const committed = (await readStore(o, 'entrees_parking')).length;
    await page.reload();
    await page.locator('.kavori-workspace').waitFor();
    const stored = await readStore(o, 'entrees_parking');
    expect(stored.length).toBeGreaterThanOrEqual(committed);
    expect(stored.length).toBeLessThan(10_000);
    expect(stored.length % 500).toBe(0);
    const creations = (await readStore(o, 'journal')).filter((e) => e['action'] === 'CREATION');
    expect(creations).toHaveLength(stored.length);
    await page.close();
  });

  const spreadsheetLines = [
    'N° ticket;Date entrée;Immatriculation;Heure entrée, clés & état',
    'ENT-1;01/12/2026;BZ-1-CG;RAS',
    'ENT-2;02/12/2026;BZ-2-CG;Pneu 17" crevé',
    'ENT-3;03/12/2026;BZ-3-CG;Clés à la barrière',
  ].join('\r\n');
  it.each([
    // French Excel: semicolons, Windows-1252 (one byte per letter, é is 0xE9).
    [
      'Excel (Windows-1252)',
      Buffer.from([...spreadsheetLines].map((c) => c.charCodeAt(0))),
      'Windows-1252',
    ],
    // macOS: UTF-8 with accents decomposed (e followed by a combining accent).
    ['macOS (accents décomposés)', Buffer.from(spreadsheetLines.normalize('NFD'), 'utf8'), ''],
  ])('imports a file saved by %s with its stray quote', async (_, buffer, note) => {
    const o = await open();
    const { page } = o;
    await page
      .locator('input[type=file]')
      .setInputFiles({ name: 'tableur.csv', mimeType: 'text/csv', buffer });
    await page
      .getByText('3 ligne(s) importée(s) depuis le fichier CSV.', { exact: false })
      .waitFor();
    if (note) await expect.poll(() => message(page)).toContain(note);
    const stored = await readStore(o, 'entrees_parking');
    const byTicket = new Map(stored.map((r) => [r['numero_ticket'], r]));
    expect(byTicket.get('ENT-2')).toMatchObject({
      date_entree: '02/12/2026',
      observations: 'Pneu 17" crevé'.normalize(note ? 'NFC' : 'NFD'),
    });
    expect(byTicket.get('ENT-3')).toMatchObject({ date_entree: '03/12/2026' });
    await page.close();
  });

  it('each of two windows shows what the other one writes, also after its own save', async () => {
    const a = await open({ exemples: '1' });
    const b = await open({ base: a.base });
    await fillTicket(b.page, 'BZ-FENETRE-B');
    await b.page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect.poll(() => a.page.locator('tr[data-id]').count()).toBe(4);
    await a.page.getByText('BZ-FENETRE-B').waitFor();
    await fillTicket(a.page, 'BZ-FENETRE-A');
    await a.page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect(message(a.page)).resolves.toBe('Enregistrement créé avec succès.');
    await expect.poll(() => a.page.locator('tr[data-id]').count()).toBe(5);
    expect(await a.page.getByText('BZ-FENETRE-B').count()).toBe(1);
    // A deletion in one window leaves the other one's list too.
    await expect.poll(() => b.page.locator('tr[data-id]').count()).toBe(5);
    await b.page.getByRole('checkbox', { name: 'Sélectionner BZ-FENETRE-A' }).check();
    await b.page.getByRole('button', { name: 'Supprimer (1)' }).click();
    await b.page.getByRole('button', { name: 'Confirmer la suppression' }).click();
    await expect.poll(() => a.page.locator('tr[data-id]').count()).toBe(4);
    await a.page.close();
    await b.page.close();
  });

  it('a failed read shows a French error with a retry, never an empty register', async () => {
    counter += 1;
    const page = await browser.context.newPage();
    await page.goto(
      `${server.url}workspace-harness.html?base=ws-e2e-${counter}&exemples=1&defer=1`,
    );
    await page.waitForFunction(() => 'kavoriHarness' in window);
    await page.evaluate(() => {
      const harness = (window as unknown as { kavoriHarness: Record<string, () => void> })
        .kavoriHarness;
      harness['closeDatabase']!();
      harness['mount']!();
    });
    const failure = page.getByRole('alert');
    await expect(failure.textContent()).resolves.toContain(
      'Les données locales n’ont pas pu être lues.',
    );
    await page.getByRole('button', { name: 'Réessayer' }).click();
    await expect(failure.textContent()).resolves.toContain(
      'Les données locales n’ont pas pu être lues.',
    );
    expect(await page.getByText('Aucun élément enregistré', { exact: false }).count()).toBe(0);
    expect(await page.getByTestId('compte').count()).toBe(0);
    // Nothing of the browser's own (English) error reaches the screen.
    expect(await page.locator('.kavori-workspace').textContent()).not.toMatch(
      /database|connection|closing|InvalidStateError/i,
    );
    await page.close();
  });

  it('picks dates from the calendar and closes it on Escape', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: 'Créer le premier élément' }).click();
    await page.locator('#date_entree').fill('15022028');
    await page.getByRole('button', { name: 'Ouvrir le calendrier pour Date entrée' }).click();
    const calendar = page.getByRole('dialog', { name: 'Calendrier Date entrée' });
    expect(await calendar.locator('.kavori-cal-vide').count()).toBe(1);
    expect(await calendar.locator('.kavori-cal-jour').count()).toBe(29);
    await expect(calendar.locator('.kavori-cal-jour.choisi').textContent()).resolves.toBe('15');
    await calendar.getByRole('button', { name: '29', exact: true }).click();
    await expect(page.locator('#date_entree').inputValue()).resolves.toBe('29/02/2028');
    expect(await page.locator('.kavori-cal-popover').count()).toBe(0);
    await page.getByRole('button', { name: 'Ouvrir le calendrier pour Date entrée' }).click();
    await calendar.getByRole('button', { name: "Aujourd'hui" }).click();
    const today = new Date();
    const pad = (n: number) => String(n).padStart(2, '0');
    await expect(page.locator('#date_entree').inputValue()).resolves.toBe(
      `${pad(today.getDate())}/${pad(today.getMonth() + 1)}/${today.getFullYear()}`,
    );
    await page.getByRole('button', { name: 'Ouvrir le calendrier pour Date entrée' }).click();
    await calendar.getByRole('button', { name: '-10a' }).click();
    await expect(calendar.getByRole('combobox', { name: 'Année' }).inputValue()).resolves.toBe(
      String(today.getFullYear() - 10),
    );
    await calendar.getByRole('combobox', { name: 'Mois' }).focus();
    await page.keyboard.press('Escape');
    expect(await page.locator('.kavori-cal-popover').count()).toBe(0);
    await page.locator('#date_entree').fill('');
    await page.locator('#date_entree').blur();
    await expect(
      page.getByText('La date est obligatoire (format JJ/MM/AAAA).').isVisible(),
    ).resolves.toBe(true);
    await page.close();
  });

  it('sorts module 2 by due date and flips on a second click', async () => {
    const { page } = await open({ exemples: '1', module: 'module2' });
    const dueDates = () =>
      page.locator('.kavori-table tbody tr[data-id] td:nth-child(4)').allTextContents();
    await expect(dueDates()).resolves.toEqual(['01/12/2026', '05/12/2026', '15/12/2026']);
    await expect(page.locator('.kavori-table thead th').nth(3).textContent()).resolves.toBe(
      'Date échéance [A-Z]',
    );
    await page.locator('.kavori-table thead th').nth(3).click();
    await expect(dueDates()).resolves.toEqual(['15/12/2026', '05/12/2026', '01/12/2026']);
    await expect(page.locator('.kavori-table thead th').nth(3).textContent()).resolves.toBe(
      'Date échéance [Z-A]',
    );
    await page.close();
  });

  it('draws only the rows in view and follows the page scroll', async () => {
    const { page } = await open({ seed: '2000' });
    await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
    expect(await rowCount(page)).toBeLessThan(100);
    await page.getByRole('button', { name: 'N° ticket' }).click();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await expect
      .poll(() =>
        page.locator('.kavori-table tbody tr[data-id] td:nth-child(2)').last().textContent(),
      )
      .toBe('ENT-2026-001999');
    const box = await page.locator('.kavori-table tbody tr[data-id]').last().boundingBox();
    expect(box!.y + box!.height).toBeLessThanOrEqual(800 + 1);
    expect(await rowCount(page)).toBeLessThan(100);
    await page.close();
  });

  it.each([
    [1200, {}, ['td:nth-child(2)', 'td:nth-child(4)']],
    [390, { phone: '1' }, ['td:nth-child(2)', 'td:nth-child(3)']],
  ])(
    'at %i px the reference and the plate or date of every ticket are read whole',
    async (width, query, cells) => {
      const { page } = await open({ exemples: '1', ...query }, { width, height: 800 });
      const cut = await page.evaluate(
        (selectors) =>
          selectors.flatMap((selector) =>
            [
              ...document.querySelectorAll<HTMLElement>(
                `.kavori-table tbody tr[data-id] ${selector}`,
              ),
            ]
              .filter((cell) => cell.scrollWidth > cell.clientWidth)
              .map((cell) => cell.textContent),
          ),
        cells,
      );
      expect(cut).toEqual([]);
      const texts = await page
        .locator('.kavori-table tbody tr[data-id] td:nth-child(2)')
        .allTextContents();
      expect(new Set(texts).size).toBe(3);
      // The page itself never scrolls sideways.
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(
        width,
      );
      await page.close();
    },
  );

  it('shows the computed margin as money in the list and the record view', async () => {
    const { page } = await open({ exemples: '1', module: 'module3' });
    const row = page.locator('tr[data-id="ex-module3-1"]');
    await expect(row.locator('td').nth(6).textContent()).resolves.toBe('750 FCFA');
    await row.getByRole('button', { name: 'Ouvrir' }).click();
    const margin = page.locator('.kavori-fiche-champ', { hasText: 'Marge nette' });
    await expect(margin.locator('dd').textContent()).resolves.toBe('750 FCFA');
    await page.close();
  });

  it('a refused save on a phone brings the first field in error into view with the focus', async () => {
    const { page } = await open({ phone: '1' }, { width: 390, height: 700 });
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await page.locator('#f-montant_verse').pressSequentially('-5');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.id))
      .toBe('f-immatriculation');
    const box = await page.locator('#f-immatriculation').boundingBox();
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.y + box!.height).toBeLessThanOrEqual(700);
    await page.close();
  });

  it('lays the list and the form out for a phone', async () => {
    const { page } = await open({ exemples: '1', phone: '1' }, { width: 390, height: 800 });
    const titles = await page.locator('.kavori-table-phone thead th').allTextContents();
    // A guard at the gate looks for the plate, the day and what is left to pay.
    expect(titles.slice(1, 4)).toEqual(['Véhicule', 'Date ▼', 'Reste à payer']);
    await expect(page.locator('.kavori-totaux').textContent()).resolves.toContain('Total (3)');
    await expect(page.locator('.kavori-totaux').textContent()).resolves.toContain(
      '1\u00A0000 FCFA',
    );
    expect(await page.getByRole('button', { name: 'Importer CSV' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Outils ▾' }).click();
    expect(await page.getByRole('button', { name: 'Importer CSV' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Actions pour PN-9104-CG' }).click();
    const sheet = page.getByRole('dialog', { name: 'Actions pour PN-9104-CG' });
    await expect(
      sheet.getByRole('button', { name: "Modifier l'enregistrement" }).isVisible(),
    ).resolves.toBe(true);
    await sheet.getByRole('button', { name: 'Ouvrir la fiche détaillée' }).click();
    await expect(page.getByText('Fiche · Ticket stationnement').isVisible()).resolves.toBe(true);
    await page.getByRole('button', { name: 'Fermer', exact: true }).click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await expect(
      page.locator('[data-cle=numero_ticket]').getAttribute('data-mob-col'),
    ).resolves.toBe('half');
    await expect(page.locator('[data-cle=date_entree]').getAttribute('data-mob-col')).resolves.toBe(
      'half',
    );
    await expect(page.locator('[data-cle=conducteur]').getAttribute('data-mob-col')).resolves.toBe(
      'full',
    );
    const [ticketBox, dateBox] = await Promise.all([
      page.locator('[data-cle=numero_ticket]').boundingBox(),
      page.locator('[data-cle=date_entree]').boundingBox(),
    ]);
    expect(Math.abs(ticketBox!.y - dateBox!.y)).toBeLessThan(2);
    expect(ticketBox!.width).toBeLessThan(200);
    // The half-width date box shows the whole date.
    await page.locator('#date_entree').selectText();
    await page.locator('#date_entree').pressSequentially('28022026');
    await expect(
      page
        .locator('#date_entree')
        .evaluate((el: HTMLInputElement) => el.scrollWidth <= el.clientWidth),
    ).resolves.toBe(true);
    await page.close();
  });
});
