// The print page as Chromium prints it: the page the workspace prepares for the print dialog, of a
// 99-row list, printed to PDF by the browser itself; as many sheets come out as the page has
// sections, and each sheet's footer carries its own number and the real count.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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

let browser: LaunchedBrowser;
let server: StaticServer;
const folder = mkdtempSync(join(tmpdir(), 'kavori-e2e-print-'));

beforeAll(async () => {
  server = await serveDist(benchDistDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** The workspace harness with `rows` tickets in module 1, preferences cleared. */
async function openList(rows: number, base: string): Promise<Page> {
  const page = await browser.context.newPage();
  const params = new URLSearchParams({ base, seed: String(rows) });
  await page.goto(`${server.url}workspace-harness.html?${params}`);
  await page.locator('.kavori-workspace').waitFor();
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.getByText('Chargement des données locales...').waitFor({ state: 'detached' });
  return page;
}

/** The print page the workspace hands to the print dialog, as HTML, and its page sections. */
async function preparedPrintPage(
  page: Page,
): Promise<{ html: string; sections: number; shown: string[] }> {
  // Every text the status line shows while the page is prepared.
  await page.evaluate(() => {
    const status = document.querySelector('[data-testid="apercu-statut"]')!;
    const shown: string[] = [];
    (window as unknown as { shownStatus: string[] }).shownStatus = shown;
    new MutationObserver(() => shown.push(status.textContent ?? '')).observe(status, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await page.getByTestId('apercu-imprimer').click();
  await expect
    .poll(() => page.getByTestId('apercu-statut').textContent(), { timeout: 60_000 })
    .toMatch(/^Aperçu d'impression A4 envoyé vers l'imprimante\./);
  return page.evaluate(() => {
    const doc = document.querySelector<HTMLIFrameElement>(
      '[data-testid="cadre-impression"]',
    )!.contentDocument!;
    return {
      html: `<!DOCTYPE html>${doc.documentElement.outerHTML}`,
      sections: doc.querySelectorAll('section.page').length,
      shown: (window as unknown as { shownStatus: string[] }).shownStatus,
    };
  });
}

const pdfPages = (path: string) =>
  Number(/^Pages:\s+(\d+)$/m.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))![1]);
const sheetText = (path: string, sheet: number) =>
  execFileSync('pdftotext', ['-f', String(sheet), '-l', String(sheet), path, '-'], {
    encoding: 'utf8',
  });

describe('the print page printed by Chromium', () => {
  it.each([
    ['landscape', 'A4 Paysage'],
    ['portrait', 'A4 Portrait'],
  ])('99 rows %s: one sheet per page section, footers numbered as printed', async (o, short) => {
    const page = await openList(99, `print-e2e-${o}`);
    await page.getByRole('button', { name: 'Aperçu', exact: true }).click();
    await page.getByTestId('visualiseur-a4-interne').waitFor();
    await page.getByTestId(`orientation-apercu-${o}`).click();
    await expect
      .poll(() => page.getByTestId(`orientation-apercu-${o}`).getAttribute('aria-checked'))
      .toBe('true');
    const { html, sections, shown } = await preparedPrintPage(page);
    expect(sections).toBeGreaterThan(1);
    // The preparation shows how far it is, up to 100 %.
    const steps = shown
      .map((text) => /^Ouverture de la boîte d'impression A4 \S+… (\d+) %$/.exec(text)?.[1])
      .filter((step) => step !== undefined)
      .map(Number);
    expect(steps.length).toBeGreaterThan(1);
    expect(steps).toEqual([...steps].sort((a, b) => a - b));
    expect(steps.at(-1)).toBe(100);

    // Printed by the browser with the page's own @page size and margins.
    const printer = await browser.context.newPage();
    await printer.setContent(html);
    const path = join(folder, `liste-99-${o}.pdf`);
    writeFileSync(path, await printer.pdf({ preferCSSPageSize: true, printBackground: true }));
    await printer.close();

    expect(pdfPages(path)).toBe(sections);
    const size = /^Page size:\s+([\d.]+) x ([\d.]+) pts \(A4\)$/m.exec(
      execFileSync('pdfinfo', [path], { encoding: 'utf8' }),
    );
    expect(size).not.toBeNull();
    expect(Number(size![1]) > Number(size![2])).toBe(o === 'landscape');
    for (let sheet = 1; sheet <= sections; sheet += 1) {
      const text = sheetText(path, sheet);
      expect(text, `feuille ${sheet}`).toContain(`${short} · Page ${sheet} / ${sections}`);
    }
    // The totals close the last sheet (their label may wrap in its narrow column).
    expect(sheetText(path, sections)).toMatch(/TOTAL\s+\(99\)/);
    await page.close();
  });
});
