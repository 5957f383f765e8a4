// Documents of the module workspace in real Chromium, on the harness page (the real workspace on a
// real IndexedDB): record sheet exported as a download and, through the real host commands, into
// the Documents folder; the A4 preview paged through a long list; printing; orientations kept.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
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
import { exposeHostCli, startHostCli, type HostCli } from './support/host-bridge';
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

async function open(
  query: Record<string, string>,
  on: LaunchedBrowser = browser,
): Promise<{ page: Page; errors: string[] }> {
  counter += 1;
  const page = await on.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const params = new URLSearchParams({ base: `docs-e2e-${counter}`, ...query });
  await page.goto(`${server.url}workspace-harness.html?${params}`);
  await page.locator('.kavori-workspace').waitFor();
  // Preferences live in local storage, shared by every page of the origin: start from none.
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.locator('.kavori-workspace').waitFor();
  await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
  return { page, errors };
}

const message = (page: Page) => page.locator('.kavori-ws-message span').textContent();

async function openRecord(page: Page, id: string) {
  await page.locator(`tr[data-id="${id}"]`).getByRole('button', { name: 'Ouvrir' }).click();
  await page.locator('.kavori-fiche').waitFor();
}

const pdfText = (path: string) =>
  execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
const pdfInfo = (path: string) => execFileSync('pdfinfo', [path], { encoding: 'utf8' });

describe('documents of the workspace', () => {
  it('exports a record sheet as a browser download', async () => {
    const { page, errors } = await open({ exemples: '1' });
    await openRecord(page, 'ex-module1-1');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Exporter PDF' }).click(),
    ]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^module1-portrait-\d{13}\.pdf$/);
    const path = join(tmpdir(), `kavori-e2e-${name}`);
    await download.saveAs(path);
    expect(pdfInfo(path)).toContain('595.28 x 841.89 pts (A4)');
    expect(pdfText(path)).toContain('TICKET STATIONNEMENT');
    await expect
      .poll(() => message(page))
      .toBe(`Fichier « ${name} » téléchargé. (Portrait (A4 vertical))`);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('pages through the A4 preview of a long list, totals on the last page only', async () => {
    const { page, errors } = await open({ seed: '43' });
    await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
    const viewer = page.getByTestId('visualiseur-a4-interne');
    await viewer.waitFor();
    expect(await viewer.getAttribute('aria-label')).toBe(
      'Visualiseur PDF A4 : État — Tickets journaliers, entrées et sorties de véhicules',
    );
    const indicator = page.getByTestId('doc-page-ind');
    await expect.poll(() => indicator.textContent()).toBe('Page 1 / 5');
    // Every part of the preview, its scrolling page included, is reachable by keyboard.
    for (const theme of ['clair', 'sombre']) {
      await page.evaluate((t) => {
        document.documentElement.dataset['theme'] = t;
      }, theme);
      expect(await seriousViolations(page), theme).toEqual([]);
    }
    expect(await page.getByTestId('doc-page-prec').isDisabled()).toBe(true);
    for (let p = 2; p <= 5; p += 1) {
      expect(await viewer.getByText(/^TOTAL \(/).count()).toBe(0);
      await page.getByTestId('doc-page-suiv').click();
      await expect.poll(() => indicator.textContent()).toBe(`Page ${p} / 5`);
    }
    await viewer.getByText('TOTAL (43)').waitFor();
    // The signature block closes the last page on the right, as in the PDF and the printed page.
    const sheet = await viewer.locator('.kavori-feuille').boundingBox();
    const signature = await viewer.locator('.kavori-feuille-signature').boundingBox();
    expect(sheet && signature).toBeTruthy();
    const rightGap = sheet!.x + sheet!.width - (signature!.x + signature!.width);
    const leftGap = signature!.x - sheet!.x;
    expect(rightGap).toBeLessThan(leftGap);
    expect(await page.getByTestId('doc-page-suiv').isDisabled()).toBe(true);
    expect(await viewer.locator('tbody tr').count()).toBe(3);
    await viewer.getByText('A4 Paysage · Page 5 / 5').waitFor();

    // Portrait: 16 rows a page.
    await page.getByTestId('orientation-apercu-portrait').click();
    await expect.poll(() => indicator.textContent()).toBe('Page 1 / 3');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('prints a long list with a real page count, and a record sheet', async () => {
    const { page, errors } = await open({ seed: '60' });
    await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
    await page.getByTestId('apercu-imprimer').click();
    const frame = page.getByTestId('cadre-impression');
    await frame.waitFor({ state: 'attached' });
    // The page is prepared in slices; the message comes once its pages are written.
    await expect
      .poll(() => page.getByTestId('apercu-statut').textContent())
      .toBe("Aperçu d'impression A4 envoyé vers l'imprimante. (Paysage (A4 horizontal))");
    const footers = await page.evaluate(() => {
      const doc = document.querySelector<HTMLIFrameElement>(
        '[data-testid="cadre-impression"]',
      )!.contentDocument!;
      return [...doc.querySelectorAll('.ftr span:last-child')].map((s) => s.textContent);
    });
    expect(footers.length).toBeGreaterThan(1);
    footers.forEach((text, i) =>
      expect(text).toBe(`A4 Paysage · Page ${i + 1} / ${footers.length}`),
    );
    // The frame goes once its print dialog is done; the viewer then closes on Escape.
    await frame.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await page.getByTestId('visualiseur-a4-interne').waitFor({ state: 'detached' });

    await page.locator('tr[data-id]').first().getByRole('button', { name: 'Ouvrir' }).click();
    await page.locator('.kavori-fiche').waitFor();
    await page.getByRole('button', { name: 'Imprimer', exact: true }).click();
    await expect
      .poll(() => message(page))
      .toBe("Aperçu d'impression A4 envoyé vers l'imprimante. (Portrait (A4 vertical))");
    expect(errors).toEqual([]);
    await page.close();
  });

  it('keeps a changed orientation after a reload', async () => {
    const { page } = await open({ exemples: '1' });
    const portrait = page.getByTestId('orientation-liste-portrait');
    expect(await portrait.getAttribute('aria-checked')).toBe('false');
    await portrait.click();
    await expect.poll(() => portrait.getAttribute('aria-checked')).toBe('true');
    await page.reload();
    await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
    await expect.poll(() => portrait.getAttribute('aria-checked')).toBe('true');
    const stored = await page.evaluate(() => localStorage.getItem('kavori-doc-orientation-v1'));
    expect(JSON.parse(stored!)).toMatchObject({ liste: 'portrait', derniere: 'portrait' });
    await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
    await expect
      .poll(() => page.getByTestId('orientation-apercu-portrait').getAttribute('aria-checked'))
      .toBe('true');
    await page.close();
  });
});

describe('documents through the host', () => {
  let host: HostCli;
  let hosted: LaunchedBrowser;

  beforeAll(async () => {
    host = await startHostCli();
    hosted = await launchBrowser();
    await exposeHostCli(hosted.context, host, server.url.replace(/\/$/, ''));
  });

  afterAll(async () => {
    await hosted?.close();
    await host?.close();
  });

  it('saves a record sheet into the Documents folder', async () => {
    const { page, errors } = await open({ exemples: '1' }, hosted);
    await openRecord(page, 'ex-module1-2');
    await page.getByTestId('orientation-fiche-landscape').click();
    await page.getByRole('button', { name: 'Exporter PDF' }).click();
    await expect
      .poll(() => message(page), { timeout: 60_000 })
      .toMatch(/^Fichier enregistré dans : /);
    const text = (await message(page))!;
    const match =
      /^Fichier enregistré dans : (.+\/KAVORI Morvane Pro\/module1-landscape-\d{13}\.pdf) \(Paysage \(A4 horizontal\)\)$/.exec(
        text,
      );
    expect(match, text).not.toBeNull();
    const path = match![1]!;
    expect(path.startsWith(join(host.home, 'Documents'))).toBe(true);
    expect(existsSync(path)).toBe(true);
    expect(pdfInfo(path)).toContain('841.89 x 595.28 pts (A4)');
    expect(errors).toEqual([]);
    await page.close();
  });
});
