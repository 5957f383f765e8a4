// Every register's list at every width from a small phone to a wide screen, in both themes, with
// the sidebar as it opens: each column is in sight or reached by a scrollbar that shows, the
// sticky actions column covers none, and a phone's table fits its frame with its "⋮" whole.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { OWNER_ID, openApp, type OpenedApp } from './support/app';
import { saveShot } from './support/shots';

let app: OpenedApp;
let page: Page;

beforeAll(async () => {
  app = await openApp({
    viewport: { width: 1200, height: 800 },
    owner: OWNER_ID,
    samples: true,
    scrollbars: true,
  });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
});

const WIDTHS = [360, 390, 414, 768, 1024, 1100, 1200, 1280, 1440, 1920];
const MODULES = ['module1', 'module2', 'module3', 'module4', 'module5'];

interface Measure {
  /** The table is wider than its frame. */
  overflow: boolean;
  /** Height of the frame's horizontal scrollbar. */
  scrollbar: number;
  /** Cells under the sticky actions column once the frame is scrolled to its end. */
  covered: string[];
  /** Row buttons of the actions column reaching past their cell or the frame. */
  cut: number;
  /** The page itself scrolls sideways. */
  pageOverflow: boolean;
  phone: boolean;
}

function measure(): Promise<Measure> {
  return page.evaluate(() => {
    const frame = document.querySelector<HTMLElement>('.kavori-workspace .kavori-table-cadre')!;
    const table = frame.querySelector('table')!;
    const overflow = frame.scrollWidth > frame.clientWidth + 1;
    const style = getComputedStyle(frame);
    const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    const scrollbar = frame.offsetHeight - frame.clientHeight - borders;
    frame.scrollLeft = frame.scrollWidth;
    const covered: string[] = [];
    for (const row of table.querySelectorAll('tr')) {
      const sticky = row.querySelector('.kavori-col-actions');
      if (!sticky || getComputedStyle(sticky).position !== 'sticky') continue;
      const edge = sticky.getBoundingClientRect();
      for (const cell of row.children) {
        if (cell === sticky) continue;
        const box = cell.getBoundingClientRect();
        if (box.right > edge.left + 0.5 && box.left < edge.right - 0.5)
          covered.push(cell.textContent ?? '');
      }
    }
    const limit = frame.getBoundingClientRect().right + 0.5;
    const cut = [...table.querySelectorAll('td.kavori-col-actions button')].filter((b) => {
      const box = b.getBoundingClientRect();
      const cell = b.closest('td')!.getBoundingClientRect();
      return box.right > Math.min(limit, cell.right + 0.5) || box.left < cell.left - 0.5;
    }).length;
    frame.scrollLeft = 0;
    return {
      overflow,
      scrollbar,
      covered,
      cut,
      pageOverflow: document.documentElement.scrollWidth > window.innerWidth,
      phone: table.classList.contains('kavori-table-phone'),
    };
  });
}

async function setTheme(theme: 'clair' | 'sombre') {
  await page.evaluate((t) => {
    localStorage.setItem('kavori-theme', t);
    document.documentElement.dataset['theme'] = t;
  }, theme);
}

async function openModule(moduleId: string) {
  await page.setViewportSize({ width: 1200, height: 800 });
  if ((await page.getByTestId(`acces-${moduleId}`).count()) === 0) {
    await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
  }
  await page.getByTestId(`acces-${moduleId}`).click();
  await page.locator('.kavori-table tbody tr[data-id]').first().waitFor();
}

describe('list columns at every width', () => {
  for (const theme of ['clair', 'sombre'] as const) {
    it.each(MODULES)(`${theme}: %s`, async (moduleId) => {
      await openModule(moduleId);
      await setTheme(theme);
      const faults: string[] = [];
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 800 });
        await expect
          .poll(() => page.locator('.kavori-table-phone').count())
          .toBe(width < 640 ? 1 : 0);
        const m = await measure();
        const at = `${moduleId} ${theme} ${width}px`;
        if (m.covered.length > 0) faults.push(`${at}: covered ${m.covered.join(' | ')}`);
        // The list's own scrollbar (12 px), drawn even where the system's would be an overlay.
        if (m.overflow && m.scrollbar !== 12) faults.push(`${at}: scrollbar ${m.scrollbar} px`);
        if (m.phone && m.overflow) faults.push(`${at}: phone table wider than its frame`);
        if (m.cut > 0) faults.push(`${at}: ${m.cut} row button(s) cut`);
        if (m.pageOverflow) faults.push(`${at}: the page scrolls sideways`);
        if (moduleId === 'module1' && (width === 1200 || width === 390))
          await saveShot(page, `liste-${moduleId}-${width}-${theme}`, { fullPage: true });
      }
      expect(faults).toEqual([]);
    });
  }
});

describe('phone columns', () => {
  it.each([
    ['module1', ['Véhicule', 'Date', 'Reste à payer'], 'BZ-4821-CG'],
    ['module2', ['Abonné', 'Échéance', 'Reste dû'], null],
  ])('%s shows what a guard looks for', async (moduleId, titles, text) => {
    await openModule(moduleId);
    await page.setViewportSize({ width: 390, height: 844 });
    const header = page.locator('.kavori-table-phone thead th button');
    const shown = async () => (await header.allTextContents()).map((t) => t.replace(/ [▲▼]$/, ''));
    await expect.poll(shown).toEqual(titles);
    if (text) await page.locator('.kavori-table-phone tbody').getByText(text).waitFor();
    // Every "⋮" sits whole inside the frame.
    const m = await measure();
    expect([m.overflow, m.cut]).toEqual([false, 0]);
  });
});
