// The main screens in both themes at desktop and phone sizes: checked by a real accessibility
// engine, and photographed for whoever looks at them (test-results/screens).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seriousViolations } from './support/accessibility';
import { createOwner, openApp, type OpenedApp } from './support/app';
import { repoRoot, serveDist, type StaticServer } from './support/browser';

const shots = join(repoRoot, 'test-results/screens');

async function setTheme(page: Page, theme: 'clair' | 'sombre') {
  const current = await page.evaluate(() => document.documentElement.dataset['theme']);
  if (current === theme) return;
  const button = page.getByRole('button', { name: 'Changer de thème' });
  if (await button.isVisible()) await button.click();
  else {
    // The theme button is hidden on phones; the Plus drawer's entry does the same there.
    await page.getByRole('navigation', { name: 'Navigation mobile' }).getByText('Plus').click();
    await page
      .getByRole('navigation', { name: 'Menu Plus' })
      .getByRole('button', { name: theme === 'sombre' ? 'Mode sombre' : 'Mode clair' })
      .click();
  }
  await expect
    .poll(() => page.evaluate(() => document.documentElement.dataset['theme']))
    .toBe(theme);
}

let server: StaticServer;

beforeAll(async () => {
  server = await serveDist();
  mkdirSync(shots, { recursive: true });
});

afterAll(async () => {
  await server?.close();
});

const sizes = [
  { name: 'bureau', width: 1200, height: 800 },
  { name: 'telephone', width: 390, height: 844 },
] as const;

describe.each(sizes)('main screens at $width px', (size) => {
  let app: OpenedApp;
  let page: Page;

  beforeAll(async () => {
    app = await openApp({ server, viewport: { width: size.width, height: size.height } });
    page = app.page;
  });

  afterAll(async () => {
    await app?.close();
  });

  const dashboard = () => page.getByRole('heading', { name: /^Tableau de bord — / });
  const home = async () => {
    for (let i = 0; i < 4 && !(await dashboard().isVisible()); i += 1) {
      await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
    }
    await dashboard().waitFor();
  };

  /** The screens, each reached from the dashboard. */
  const screens: [string, () => Promise<void>][] = [
    ['accueil', async () => page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor()],
    [
      'module',
      async () => {
        await page.getByTestId('acces-module1').click();
        await page.getByRole('searchbox', { name: /^Rechercher dans / }).waitFor();
      },
    ],
    [
      'formulaire',
      async () => {
        await page.getByTestId('acces-module2').click();
        await page.getByRole('button', { name: 'Ajouter Abonnement parking' }).click();
        await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).waitFor();
      },
    ],
    [
      'parametres',
      async () => {
        await page.evaluate(() => window.scrollTo(0, 0));
        if (size.name === 'bureau') await page.getByRole('button', { name: 'Paramètres' }).click();
        else {
          await page
            .getByRole('navigation', { name: 'Navigation mobile' })
            .getByText('Plus')
            .click();
          await page
            .getByRole('navigation', { name: 'Menu Plus' })
            .getByRole('button', { name: 'Paramètres' })
            .click();
        }
        await page
          .getByRole('heading', { name: 'Identité de votre entreprise et documents A4' })
          .waitFor();
      },
    ],
    [
      'journal',
      async () => {
        if (size.name === 'bureau') {
          await page
            .getByRole('navigation', { name: 'Navigation principale' })
            .getByRole('button', { name: 'Audit' })
            .click();
        } else {
          await page
            .getByRole('navigation', { name: 'Navigation mobile' })
            .getByText('Plus')
            .click();
          await page
            .getByRole('navigation', { name: 'Menu Plus' })
            .getByRole('button', { name: 'Audit SHA-256' })
            .click();
        }
        await page.getByRole('heading', { name: "Journal d'audit chaîné (SHA-256)" }).waitFor();
        await page.getByRole('cell', { name: 'INITIALISATION' }).waitFor();
      },
    ],
    [
      'menu',
      async () => {
        if (size.name === 'bureau') {
          await page.setViewportSize({ width: 900, height: size.height });
          await page.getByRole('button', { name: 'Menu principal' }).click();
          await page.getByRole('navigation', { name: 'Menu principal' }).waitFor();
        } else {
          await page
            .getByRole('navigation', { name: 'Navigation mobile' })
            .getByText('Plus')
            .click();
          await page.getByRole('navigation', { name: 'Menu Plus' }).waitFor();
        }
      },
    ],
  ];

  it('creates the owner with sample records, the assistant readable in both themes', async () => {
    const found: string[] = [];
    for (const theme of ['sombre', 'clair'] as const) {
      await page.evaluate((t) => localStorage.setItem('kavori-theme', t), theme);
      await page.reload();
      await page.getByText("Initialisation de l'appareil maître").waitFor();
      await page.screenshot({ path: join(shots, `${size.name}-${theme}-assistant.png`) });
      found.push(...(await seriousViolations(page)).map((v) => `assistant ${theme}: ${v}`));
    }
    expect(found).toEqual([]);
    await createOwner(page, 'proprietairedelagrandegaragecentraledebrazzaville');
    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect
      .poll(() => page.getByTestId('total-enregistrements').locator('strong').textContent())
      .toBe('15');
  });

  for (const theme of ['clair', 'sombre'] as const) {
    it(`has no serious accessibility violation in the ${theme} theme`, async () => {
      const found: string[] = [];
      for (const [name, reach] of screens) {
        await home();
        await setTheme(page, theme);
        await reach();
        await page.screenshot({ path: join(shots, `${size.name}-${theme}-${name}.png`) });
        found.push(...(await seriousViolations(page)).map((v) => `${name}: ${v}`));
        if (name === 'menu') {
          await page.keyboard.press('Escape');
          await page.setViewportSize({ width: size.width, height: size.height });
        }
      }
      await page
        .getByRole('button', { name: /^Verrouiller/ })
        .first()
        .click();
      await page.getByLabel('Code PIN (6 chiffres) *').waitFor();
      // An empty PIN field must not look like one already typed: no mask dots as placeholder.
      const hint = await page.getByLabel('Code PIN (6 chiffres) *').getAttribute('placeholder');
      expect(hint).toBe('6 chiffres');
      await page.screenshot({ path: join(shots, `${size.name}-${theme}-verrouillage.png`) });
      found.push(...(await seriousViolations(page)).map((v) => `verrouillage: ${v}`));
      await page.getByLabel('Code PIN (6 chiffres) *').pressSequentially('246810');
      await page.getByRole('button', { name: "Déverrouiller l'application" }).click();
      await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
      expect(found).toEqual([]);
    });
  }

  it('keeps every page as wide as the screen', async () => {
    for (const [name, reach] of screens.filter(([n]) => n !== 'menu')) {
      await home();
      await reach();
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
      );
      expect({ name, overflow }).toEqual({ name, overflow: 0 });
    }
  });
});
