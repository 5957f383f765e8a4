// The settings screen's orientation card in the real application: a choice is kept across a
// reload, and the recommendations come back with the reset button.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, type OpenedApp } from './support/app';

let app: OpenedApp;
let page: Page;

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1200, height: 800 }, owner: OWNER_ID });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
});

const message = () => page.locator('.kavori-message-carte p').textContent();
const checked = (testId: string) => page.getByTestId(testId).getAttribute('aria-checked');

it('keeps a chosen orientation across a reload and restores the recommendations', async () => {
  await page.getByRole('button', { name: 'Paramètres' }).click();
  await page.getByTestId('bloc-orientation-parametres').waitFor();
  expect(await checked('param-orientation-fiche-portrait')).toBe('true');
  await page.getByTestId('param-orientation-fiche-landscape').click();
  await expect.poll(message).toBe('Orientation des fiches individuelles enregistrée : Paysage.');
  await page.getByTestId('param-orientation-vierge-portrait').click();
  await expect.poll(message).toBe('Orientation des fiches vierges enregistrée : Portrait.');

  await page.reload();
  await page.getByRole('button', { name: 'Paramètres' }).click();
  await page.getByTestId('bloc-orientation-parametres').waitFor();
  expect(await checked('param-orientation-fiche-landscape')).toBe('true');
  expect(await checked('param-orientation-vierge-portrait')).toBe('true');
  expect(await checked('param-orientation-liste-landscape')).toBe('true');

  await page.getByTestId('btn-reset-orientation').click();
  await expect
    .poll(message)
    .toBe(
      'Orientations recommandées rétablies (Portrait pour fiches, Paysage pour états et fiches vierges).',
    );
  expect(await checked('param-orientation-fiche-portrait')).toBe('true');
  expect(await checked('param-orientation-vierge-landscape')).toBe('true');
});
