// The period of a list report in real Chromium, on the harness page (the real workspace on a real
// IndexedDB) filled with 3 000 tickets over the twelve months of 2026: the A4 preview opens on the
// last month, a period typed key by key narrows the preview and the saved PDF, an impossible date
// is told, and a list over the A4 limit is refused with the fields that narrow it named.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  benchDistDir,
  launchBrowser,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from './support/browser';
import { saveShot } from './support/shots';
import { seriousViolations } from './support/accessibility';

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

// Ticket i of the harness is dated day (i % 28) + 1 of month (i % 12) + 1, 2026.
const SEEDED = 3000;
const ticketsWhere = (keep: (day: number, month: number) => boolean) =>
  Array.from({ length: SEEDED }, (_, i) => i).filter((i) => keep((i % 28) + 1, (i % 12) + 1))
    .length;

async function open(width: number): Promise<{ page: Page; errors: string[] }> {
  counter += 1;
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height: width < 640 ? 844 : 860 });
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const params = new URLSearchParams({ base: `docs-period-${counter}`, seed: String(SEEDED) });
  if (width < 640) params.set('phone', '1');
  await page.goto(`${server.url}workspace-harness.html?${params}`);
  await page.locator('.kavori-workspace').waitFor();
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.locator('.kavori-workspace').waitFor();
  await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
  return { page, errors };
}

/** Numbers as the page writes them (a narrow no-break space between thousands). */
const fr = (n: number) => n.toLocaleString('fr-FR');
const today = () => {
  const d = new Date();
  return `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}/${d.getFullYear()}`;
};

const pdfText = (path: string) =>
  execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });

/** Replaces what a date input holds as a person does: select it all, erase, type the digits. */
async function typeDate(page: Page, testId: string, text: string) {
  const input = page.getByTestId(testId);
  await input.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  if (text !== '') await input.pressSequentially(text);
}

/** "Aperçu" of the displayed list; on a phone it sits under "Outils". */
async function openPreview(page: Page) {
  const tools = page.getByRole('button', { name: /^Outils/ });
  if ((await tools.count()) > 0 && (await tools.getAttribute('aria-expanded')) !== 'true') {
    await tools.click();
  }
  await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
  await page.getByTestId('visualiseur-a4-interne').waitFor();
}

const status = (page: Page) => page.getByTestId('apercu-statut').textContent();

describe('the period of a list report', () => {
  it.each([1200, 390])(
    'at %i px: opens on the last month, narrows to a typed period',
    async (w) => {
      const { page, errors } = await open(w);
      await openPreview(page);
      const viewer = page.getByTestId('visualiseur-a4-interne');
      const du = page.getByTestId('apercu-periode-du');
      const au = page.getByTestId('apercu-periode-au');
      const count = page.getByTestId('apercu-periode-compte');
      const indicator = page.getByTestId('doc-page-ind');

      // 3 000 tickets are over the A4 limit: the preview opens on the month of the latest one.
      expect(await du.inputValue()).toBe('01/12/2026');
      expect(await au.inputValue()).toBe('31/12/2026');
      const december = ticketsWhere((_d, m) => m === 12);
      await expect.poll(() => count.textContent()).toBe(`${december} lignes sur ${fr(3000)}`);
      await expect.poll(() => indicator.textContent()).toBe(`Page 1 / ${december / 10}`);
      await viewer
        .getByText(
          'État — Tickets journaliers, entrées et sorties de véhicules — du 01/12/2026 au 31/12/2026',
        )
        .waitFor();

      // A fortnight of March, typed key by key.
      await typeDate(page, 'apercu-periode-du', '01/03/2026');
      await typeDate(page, 'apercu-periode-au', '15/03/2026');
      expect(await du.inputValue()).toBe('01/03/2026');
      expect(await au.inputValue()).toBe('15/03/2026');
      const fortnight = ticketsWhere((d, m) => m === 3 && d <= 15);
      await expect.poll(() => count.textContent()).toBe(`${fortnight} lignes sur ${fr(3000)}`);
      await expect
        .poll(() => indicator.textContent())
        .toBe(`Page 1 / ${Math.ceil(fortnight / 10)}`);
      const dates = await viewer.locator('tbody tr td:nth-child(2)').allTextContents();
      expect(dates.length).toBe(10);
      for (const date of dates) expect(date).toMatch(/^(0\d|1[0-5])\/03\/2026$/);

      for (const theme of ['clair', 'sombre']) {
        await page.evaluate((t) => {
          document.documentElement.dataset['theme'] = t;
        }, theme);
        expect(await seriousViolations(page), theme).toEqual([]);
        await saveShot(page, `periode-apercu-${w}-${theme}`);
      }

      // An impossible day is told under the fields and does not apply: the period stays what the
      // emptied field left, open after the 1st of March.
      await typeDate(page, 'apercu-periode-au', '31/02/2026');
      await viewer
        .getByRole('alert')
        .getByText("« Au » : La date 31/02/2026 n'existe pas dans le calendrier.")
        .waitFor();
      expect(await au.getAttribute('aria-invalid')).toBe('true');
      expect(await count.textContent()).toBe(
        `${fr(ticketsWhere((_d, m) => m >= 3))} lignes sur ${fr(3000)}`,
      );
      await page.getByTestId('apercu-telecharger-pdf').click();
      await expect
        .poll(() => status(page))
        .toBe("« Au » : La date 31/02/2026 n'existe pas dans le calendrier.");
      await typeDate(page, 'apercu-periode-au', '15/03/2026');
      await viewer.getByRole('alert').waitFor({ state: 'detached' });

      // The saved PDF covers the period only: its title says so, its total counts the period's rows.
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByTestId('apercu-telecharger-pdf').click(),
      ]);
      const path = join(tmpdir(), `kavori-e2e-periode-${w}-${download.suggestedFilename()}`);
      await download.saveAs(path);
      const text = pdfText(path);
      expect(text).toContain('DU 01/03/2026 AU 15/03/2026');
      expect(text).toContain(`TOTAL (${fortnight})`);
      // Every date of a row lies in the period: the document's own date aside, no other is printed.
      const printed = (text.match(/\b\d\d\/\d\d\/\d{4}\b/g) ?? []).filter((d) => d !== today());
      expect(printed.length).toBeGreaterThanOrEqual(fortnight);
      for (const d of printed) expect(d).toMatch(/^(0\d|1[0-5])\/03\/2026$/);
      expect(errors).toEqual([]);
      await page.close();
    },
  );

  it('refuses a list over the A4 limit and names the fields that narrow it', async () => {
    const { page, errors } = await open(1200);
    await openPreview(page);
    // Both sides emptied: the whole list, 3 000 rows.
    await typeDate(page, 'apercu-periode-du', '');
    await typeDate(page, 'apercu-periode-au', '');
    await expect
      .poll(() => page.getByTestId('apercu-periode-compte').textContent())
      .toBe(`${fr(3000)} lignes sur ${fr(3000)}`);
    // Clicked twice, as a person who sees nothing happen would.
    await page.getByTestId('apercu-telecharger-pdf').dblclick();
    await expect
      .poll(() => status(page))
      .toBe(
        `Liste trop longue pour un document A4 : ${fr(3000)} lignes pour ${fr(2500)} au plus. ` +
          "Raccourcissez la période : champs « Du » et « Au » (Date entrée) en haut de l'aperçu, " +
          'par exemple un jour, une semaine ou un mois.',
      );
    await page.getByTestId('apercu-imprimer').click();
    await expect
      .poll(() => status(page))
      .toMatch(/^Liste trop longue pour un document A4 : 3\u202f000 lignes/);
    // A week from its first day only: what follows is open.
    await typeDate(page, 'apercu-periode-du', '22/12/2026');
    await expect
      .poll(() => page.getByTestId('apercu-periode-compte').textContent())
      .toBe(`${ticketsWhere((d, m) => m === 12 && d >= 22)} lignes sur ${fr(3000)}`);
    expect(errors).toEqual([]);
    await page.close();
  });
});
