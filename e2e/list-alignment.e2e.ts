// The alignment mode of a module's list in the real application: a column and a cell aligned by
// hand show in the list, the print page and the PDF, stay after a reload, and go with the reset.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seriousViolations } from './support/accessibility';
import { OWNER_ID, openApp, type OpenedApp } from './support/app';

let app: OpenedApp;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), 'kavori-e2e-alignement-'));
const shots = process.env['KAVORI_SCREENSHOTS'] ?? join(folder, 'captures');
mkdirSync(shots, { recursive: true });

const PLATES = ['BZ-4821-CG', 'PN-9104-CG', 'MT-2055-CG'];
const LEFT_PLATE = 'PN-9104-CG';

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1200, height: 800 }, owner: OWNER_ID, samples: true });
  page = app.page;
  await page.getByTestId('acces-module1').click();
  await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
});

afterAll(async () => {
  await app?.close();
});

const toggle = () => page.getByTestId('alignement-cellules-module1');
const toolbar = () => page.getByTestId('barre-alignement-cellules');
const target = () => toolbar().locator('.kavori-alignement-cible').textContent();
const pressed = (testId: string) => page.getByTestId(testId).getAttribute('aria-pressed');
const plateCell = (plate: string) =>
  page.locator('tr[data-id]', { hasText: plate }).locator('td[data-cell-key$="::immatriculation"]');
/** Resolved alignment of each plate's list cell, as the table shows it. */
const plateAlignments = () =>
  Promise.all(
    PLATES.map(async (plate) => {
      const cell = plateCell(plate);
      return [
        await cell.getAttribute('data-align-h'),
        await cell.getAttribute('data-align-v'),
        await cell.evaluate((td) => getComputedStyle(td).textAlign),
      ];
    }),
  );

it('turns the mode on, aligns a column and a cell, and shows them in the list', async () => {
  expect(await toggle().textContent()).toBe('Alignement');
  expect(await toolbar().count()).toBe(0);
  // The list tools in their order: CSV first, then the list documents.
  const tools = await page
    .locator('.kavori-outils > button, .kavori-outils > * button')
    .evaluateAll((buttons) => buttons.map((b) => b.textContent?.trim() ?? ''));
  expect(
    tools.filter((t) =>
      ['Importer CSV', 'CSV', 'Alignement', 'Aperçu', 'Fiche vierge'].includes(t),
    ),
  ).toEqual(['Importer CSV', 'CSV', 'Alignement', 'Aperçu', 'Fiche vierge']);
  expect(
    await page.locator('th[data-col-key="immatriculation"] button').getAttribute('title'),
  ).toBe('Cliquer pour trier (double-clic pour aligner)');
  await toggle().click();
  await toolbar().waitFor();
  expect(await target()).toBe('Ligne 1 · N° ticket');
  expect(await pressed('align-portee-cellule')).toBe('true');
  expect(await page.locator('.cell-align-active').getAttribute('data-cell-key')).toMatch(
    /::numero_ticket$/,
  );
  expect(await page.locator('table.mode-alignement').count()).toBe(1);

  // In the mode a click on a heading targets its column instead of sorting.
  const heading = page.locator('th[data-col-key="immatriculation"] button');
  expect(await heading.getAttribute('title')).toBe('Cliquer pour aligner cette colonne');
  const order = () =>
    page.locator('tr[data-id]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-id')));
  const before = await order();
  await heading.click();
  expect(await target()).toBe('En-tête · Immatriculation');
  expect(await pressed('align-portee-colonne')).toBe('true');
  expect(await order()).toEqual(before);
  // A plate column is centred until the user chooses otherwise.
  expect(await pressed('align-h-center')).toBe('true');
  await page.getByTestId('align-h-right').click();
  await expect.poll(() => pressed('align-h-right')).toBe('true');
  expect(await plateAlignments()).toEqual(PLATES.map(() => ['right', 'middle', 'right']));

  // One cell of that column: left and at the top, the rest of the column unchanged.
  await plateCell(LEFT_PLATE).click();
  await expect.poll(target).toMatch(/^Ligne \d · Immatriculation$/);
  expect(await pressed('align-portee-cellule')).toBe('true');
  await page.getByTestId('align-h-left').click();
  await page.getByTestId('align-v-top').click();
  await expect
    .poll(plateAlignments)
    .toEqual(
      PLATES.map((p) =>
        p === LEFT_PLATE ? ['left', 'top', 'left'] : ['right', 'middle', 'right'],
      ),
    );
  expect(await plateCell(LEFT_PLATE).evaluate((td) => td.className)).toContain('cell-align-active');
  expect(await toggle().textContent()).toBe('Alignement (2)');
  const stored = await page.evaluate(() => localStorage.getItem('kavori-table-align-v1'));
  expect(JSON.parse(stored!)['module1']).toMatchObject({
    densiteGlobale: 'normal',
    colonnes: { immatriculation: { h: 'right' } },
  });
});

it('takes the alignments into the print page and the PDF', async () => {
  await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
  await page.getByTestId('apercu-imprimer').click();
  const frame = page.getByTestId('cadre-impression');
  await frame.waitFor({ state: 'attached' });
  // The page is prepared in slices; the message comes once its pages are written.
  await expect
    .poll(() => page.getByTestId('apercu-statut').textContent())
    .toMatch(/^Aperçu d'impression A4 envoyé vers l'imprimante\./);
  const printed = await page.evaluate((plates) => {
    const doc = document.querySelector<HTMLIFrameElement>(
      '[data-testid="cadre-impression"]',
    )!.contentDocument!;
    const cells = [...doc.querySelectorAll('td')];
    return plates.map((plate) => {
      const td = cells.find((c) => c.textContent === plate)!;
      return [td.style.textAlign, td.style.verticalAlign];
    });
  }, PLATES);
  expect(printed).toEqual(
    PLATES.map((p) => (p === LEFT_PLATE ? ['left', 'top'] : ['right', 'middle'])),
  );
  await frame.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await page.getByTestId('visualiseur-a4-interne').waitFor({ state: 'detached' });

  await page.getByRole('checkbox', { name: 'Tout sélectionner' }).check();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Exporter PDF sélection' }).click(),
  ]);
  const path = join(folder, 'liste.pdf');
  await download.saveAs(path);
  // Where each plate starts on the page: the left-aligned one starts before the others, by the
  // room its column leaves beside a plate (some 6 points in the 13 columns of a landscape list).
  const words = execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' });
  const xMin = (plate: string) =>
    Number(new RegExp(`<word xMin="([\\d.]+)"[^>]*>${plate}</word>`).exec(words)![1]);
  const right = PLATES.filter((p) => p !== LEFT_PLATE).map(xMin);
  expect(Math.abs(right[0]! - right[1]!)).toBeLessThan(1);
  expect(Math.min(...right) - xMin(LEFT_PLATE)).toBeGreaterThan(4);
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', path, join(shots, 'liste')]);
  await page.getByRole('checkbox', { name: 'Tout sélectionner' }).uncheck();
});

it('keeps the alignments after a reload, then resets them', async () => {
  await page.reload();
  await page.getByTestId('acces-module1').click();
  await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
  expect(await toggle().textContent()).toBe('Alignement (2)');
  expect(await toolbar().count()).toBe(0);
  expect(await plateAlignments()).toEqual(
    PLATES.map((p) => (p === LEFT_PLATE ? ['left', 'top', 'left'] : ['right', 'middle', 'right'])),
  );

  // A double click on a heading turns the mode on with that column.
  await page.locator('th[data-col-key="zone_place"] button').dblclick();
  await toolbar().waitFor();
  expect(await target()).toBe('En-tête · Zone & place');
  await page.getByTestId('align-pad-confort').click();
  await expect.poll(() => toggle().textContent()).toBe('Alignement (3)');
  expect(
    await page.locator('td[data-cell-key$="::zone_place"]').first().getAttribute('data-align-pad'),
  ).toBe('confort');
  await page.getByTestId('align-reset').click();
  await expect.poll(() => toggle().textContent()).toBe('Alignement');
  expect(await plateAlignments()).toEqual(PLATES.map(() => ['center', 'middle', 'center']));
  await toggle().click();
  await toolbar().waitFor({ state: 'detached' });
  expect(await page.locator('table.mode-alignement').count()).toBe(0);
});

it('fits the alignment toolbar at 1200 px and 390 px in both themes', async () => {
  const found: string[] = [];
  for (const theme of ['clair', 'sombre']) {
    for (const width of [1200, 390]) {
      await page.setViewportSize({ width, height: 860 });
      if (width < 700) await page.getByRole('button', { name: 'Outils ▾' }).click();
      await toggle().click();
      await toolbar().waitFor();
      // On a phone the wide table stands in for the narrow one while the mode is on.
      expect(await page.locator('.kavori-table-phone').count()).toBe(0);
      await page.locator('th[data-col-key="montant_total"] button').click();
      await page.getByTestId('align-h-center').click();
      const box = await toolbar().boundingBox();
      expect(box!.x).toBeGreaterThanOrEqual(0);
      expect(box!.x + box!.width).toBeLessThanOrEqual(width);
      await page.screenshot({
        path: join(shots, `alignement-${width}-${theme}.png`),
        fullPage: true,
      });
      found.push(...(await seriousViolations(page)).map((v) => `${width} ${theme}: ${v}`));
      await page.getByTestId('align-reset').click();
      if (width < 700) await page.getByRole('button', { name: 'Outils ▾' }).click();
      await toggle().click();
      await toolbar().waitFor({ state: 'detached' });
      if (width < 700) expect(await page.locator('.kavori-table-phone').count()).toBe(1);
    }
    await page.setViewportSize({ width: 1200, height: 860 });
    await page.getByRole('button', { name: 'Changer de thème' }).click();
  }
  expect(found).toEqual([]);
});
