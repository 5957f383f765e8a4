// The dark theme in the real desktop window: WebKitGTK draws form controls itself unless the
// style sheet takes them over, and a light drop-down with light text was unreadable there while
// Chromium showed it fine. Measured on the window's own pixels.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot } from '../support/browser';
import { backgroundAndContrast, decodePng, type Pixels } from '../support/png';
import { DesktopDriver, desktopEnvironment, kavoriBinary } from './webdriver';

let home: string;
let driver: DesktopDriver;

beforeAll(async () => {
  expect(existsSync(kavoriBinary), `${kavoriBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-desktop-theme-'));
  driver = await DesktopDriver.start(desktopEnvironment(home, { KAVORI_TEST_AUTOMATION: '1' }));
});

afterAll(() => {
  driver?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const field = (label: string) => `//label[starts-with(normalize-space(.), '${label}')]//input`;
const button = (name: string) =>
  `//button[@aria-label='${name}' or @title='${name}' or normalize-space(.)='${name}']`;

/** The part of a picture inside a box. */
function crop(
  pixels: Pixels,
  box: { x: number; y: number; width: number; height: number },
): Pixels {
  const rgb = Buffer.alloc(box.width * box.height * 3);
  for (let y = 0; y < box.height; y++) {
    const from = ((box.y + y) * pixels.width + box.x) * 3;
    pixels.rgb.copy(rgb, y * box.width * 3, from, from + box.width * 3);
  }
  return { width: box.width, height: box.height, rgb };
}

/** The inside of a control, without its border and rounded corners. */
function inside(pixels: Pixels, margin: number): Pixels {
  const width = pixels.width - 2 * margin;
  const height = pixels.height - 2 * margin;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const from = ((y + margin) * pixels.width + margin) * 3;
    pixels.rgb.copy(rgb, y * width * 3, from, from + width * 3);
  }
  return { width, height, rgb };
}

describe('the dark theme in the desktop window', () => {
  it('draws drop-downs dark with readable text, and light ones in the light theme', async () => {
    const session = await driver.openApplication();
    try {
      await session.type(await session.waitFor(field('Code PIN personnel'), 'PIN'), '246810');
      await session.type(await session.waitFor(field('Confirmer le code PIN'), 'PIN'), '246810');
      await session.click(await session.waitFor(button('Créer le compte et démarrer'), 'create'));
      await session.waitFor("//h2[starts-with(., 'Tableau de bord — ')]", 'dashboard');
      await session.click(
        await session.waitFor(
          button('Tickets journaliers, entrées et sorties de véhicules'),
          'module',
        ),
      );
      await session.click(await session.waitFor(button('Ajouter Ticket stationnement'), 'new'));
      await session.waitFor("//select[@id='f-type_vehicule']", 'category');

      const measure = async (theme: string) => {
        await session.waitFor(`//html[@data-theme='${theme}']`, theme);
        // The whole window's picture, cut to the drop-down's box.
        const box = await session.execute<{ x: number; y: number; width: number; height: number }>(
          `const r = document.getElementById('f-type_vehicule').getBoundingClientRect(); const k = window.devicePixelRatio || 1;
           return { x: Math.round(r.x * k), y: Math.round(r.y * k),
                    width: Math.round(r.width * k), height: Math.round(r.height * k) };`,
        );
        const png = await session.screenshot();
        mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
        writeFileSync(join(repoRoot, 'test-results', `window-form-${theme}.png`), png);
        return backgroundAndContrast(inside(crop(decodePng(png), box), 4));
      };
      const light = await measure('clair');
      expect(light.background).toBeGreaterThan(0.7);
      expect(light.contrast).toBeGreaterThanOrEqual(4.5);

      await session.click(await session.waitFor(button('Changer de thème'), 'theme'));
      const dark = await measure('sombre');
      expect(dark.background, 'the drop-down takes the dark surface').toBeLessThan(0.05);
      expect(dark.contrast, 'its text reads on it').toBeGreaterThanOrEqual(4.5);
    } finally {
      await session.close();
    }
  });
});
