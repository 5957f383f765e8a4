// Documents inside the real application, under the page's own content policy: a WebP logo reaches
// the saved PDF.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, type OpenedApp } from './support/app';

let app: OpenedApp;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), 'kavori-e2e-docs-app-'));

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1200, height: 800 }, owner: OWNER_ID, samples: true });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** The pictures of a PDF as `pdfimages -list` lists them: [width, height] of each. */
const pdfPictures = (path: string) =>
  execFileSync('pdfimages', ['-list', path], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .slice(2)
    .map((line) => line.trim().split(/\s+/))
    .filter((cells) => cells[2] === 'image')
    .map((cells) => [Number(cells[3]), Number(cells[4])]);

it('puts an imported WebP logo into the saved PDF', async () => {
  // A 48 × 24 WebP picture, encoded by the browser itself.
  const webpBase64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 24;
    const context = canvas.getContext('2d')!;
    context.fillStyle = '#1d3f91';
    context.fillRect(0, 0, 48, 24);
    context.fillStyle = '#f2b705';
    context.fillRect(12, 6, 24, 12);
    const url = canvas.toDataURL('image/webp');
    return url.startsWith('data:image/webp;base64,') ? url.slice(url.indexOf(',') + 1) : '';
  });
  expect(webpBase64).not.toBe('');

  await page.getByRole('button', { name: 'Paramètres' }).click();
  await page.getByLabel('Importer mon logo').setInputFiles({
    name: 'logo.webp',
    mimeType: 'image/webp',
    buffer: Buffer.from(webpBase64, 'base64'),
  });
  await page.getByText('Visuel importé et activé pour vos documents A4.').waitFor();

  await page
    .getByRole('navigation', { name: 'Navigation principale' })
    .getByRole('button', { name: 'Accueil' })
    .click();
  await page.getByTestId('acces-module1').click();
  await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
  await page
    .locator('.kavori-table tbody tr[data-id]')
    .first()
    .getByRole('button', { name: 'Ouvrir' })
    .click();
  await page.locator('.kavori-fiche').waitFor();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Exporter PDF' }).click(),
  ]);
  const path = join(folder, download.suggestedFilename());
  await download.saveAs(path);
  expect(pdfPictures(path)).toContainEqual([48, 24]);
  await page.getByRole('button', { name: 'Retour à la liste' }).click();
  await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
});

/** Where the focus is: inside the preview (its test id or text), or the element's own name outside. */
const focusPlace = () =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    const preview = document.querySelector('[data-testid="visualiseur-a4-interne"]');
    if (!active || active === document.body) return 'body';
    const inside = preview?.contains(active) ?? false;
    const name = active.dataset['testid'] ?? active.textContent?.trim() ?? active.tagName;
    return `${inside ? 'dedans' : 'dehors'}:${name}`;
  });

it('keeps the focus inside the A4 preview and gives it back to its button at close', async () => {
  const opener = page.getByRole('button', { name: 'Aperçu', exact: true });
  await opener.click();
  await page.getByTestId('visualiseur-a4-interne').waitFor();
  await expect.poll(focusPlace).toBe('dedans:doc-btn-retour');

  // Forward through every control: the focus never leaves, and after the last comes the first.
  const forward: string[] = [];
  for (let i = 0; i < 24; i += 1) {
    await page.keyboard.press('Tab');
    forward.push(await focusPlace());
  }
  expect(forward.filter((place) => !place.startsWith('dedans:'))).toEqual([]);
  const last = forward[forward.indexOf('dedans:doc-btn-retour') - 1];
  const lastButton = await page
    .locator('.kavori-apercu-bas button')
    .last()
    .getAttribute('data-testid');
  expect(last).toBe(`dedans:${lastButton}`);

  // Backward from the first control lands on the last one.
  await page.getByTestId('doc-btn-retour').focus();
  await page.keyboard.press('Shift+Tab');
  expect(await focusPlace()).toBe(last);
  await page.keyboard.press('Shift+Tab');
  expect(await focusPlace()).toMatch(/^dedans:/);

  // A focus that escaped to the page is brought back by the next Tab.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press('Tab');
  expect(await focusPlace()).toBe('dedans:doc-btn-retour');

  await page.keyboard.press('Escape');
  await page.getByTestId('visualiseur-a4-interne').waitFor({ state: 'detached' });
  await expect.poll(() => opener.evaluate((el) => el === document.activeElement)).toBe(true);
});
