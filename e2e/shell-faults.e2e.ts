// Faults found by using the shell, sign-in and settings, each tried again the way it was found.
import { randomBytes } from 'node:crypto';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  OWNER_ID,
  OWNER_PIN,
  createOwner,
  openApp,
  putRecord,
  readStore,
  type OpenedApp,
} from './support/app';
import { serveDist, type StaticServer } from './support/browser';

let server: StaticServer;
const opened: OpenedApp[] = [];

beforeAll(async () => {
  server = await serveDist();
});

afterEach(async () => {
  for (const app of opened.splice(0)) await app.close();
});

afterAll(async () => {
  await server?.close();
});

/** The application's first page in a browser of its own, closed after the test. */
async function freshPage(
  width: number,
  height: number,
  beforeGoto?: (page: Page) => Promise<void>,
): Promise<Page> {
  const app = await openApp({ server, viewport: { width, height }, beforeGoto });
  opened.push(app);
  return app.page;
}

/** A page on a touch screen: `(pointer: coarse)` holds, as on a phone held sideways. */
const touchPage = (width: number, height: number) =>
  freshPage(width, height, async (page) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  });

const pinField = (page: Page) => page.getByLabel('Code PIN personnel (6 chiffres) *');
const confirmField = (page: Page) => page.getByLabel('Confirmer le code PIN *');
const unlockField = (page: Page) => page.getByLabel('Code PIN (6 chiffres) *');

/** The smallest PNG there is: one transparent pixel. */
const onePixelPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

describe('owner PIN', () => {
  it('is asked twice; two different PINs create nothing', async () => {
    const page = await freshPage(1200, 800);
    await pinField(page).pressSequentially('246810');
    await confirmField(page).pressSequentially('246801');
    await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();
    await page
      .getByText('Les deux codes PIN saisis sont différents : saisissez le même code deux fois.')
      .waitFor();
    expect(await readStore(page, 'comptes')).toEqual([]);
    expect(await readStore(page, 'journal')).toEqual([]);

    await confirmField(page).selectText();
    await confirmField(page).pressSequentially('246810');
    await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();
    await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
    expect(await readStore(page, 'comptes')).toHaveLength(1);
  });
});

describe('owner identifiant', () => {
  it('is a suggestion that typing replaces, reached by a click or by the keyboard', async () => {
    const page = await freshPage(1200, 800);
    const field = page.getByLabel('Identifiant du Propriétaire *');
    await expect(field.inputValue()).resolves.toBe('proprietaire');
    await field.click();
    await field.pressSequentially('direction');
    await expect(field.inputValue()).resolves.toBe('direction');
    // A second click inside the field places the caret as usual.
    await field.click();
    await page.keyboard.press('End');
    await field.pressSequentially('-1');
    await expect(field.inputValue()).resolves.toBe('direction-1');
    // Reached with Tab from the next field back, it is selected again.
    await page.getByLabel('Nom de votre structure').click();
    await page.keyboard.press('Shift+Tab');
    await field.pressSequentially('gerante');
    await expect(field.inputValue()).resolves.toBe('gerante');
  });
});

describe('PIN fields', () => {
  it('keep only the digits typed: the unshifted AZERTY digit row adds nothing', async () => {
    const page = await freshPage(1200, 800);
    await pinField(page).click();
    await page.keyboard.type('&é"\'(-');
    expect(await pinField(page).inputValue()).toBe('');
    await page.keyboard.type('123456');
    expect(await pinField(page).inputValue()).toBe('123456');
  });

  it('show as many dots as digits kept, with the focus in the PIN field of the unlock screen', async () => {
    const page = await freshPage(1200, 800);
    await createOwner(page);
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();
    await unlockField(page).waitFor();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('autocomplete')))
      .toBe('current-password');
    await page.keyboard.type('12a b-');
    expect(await unlockField(page).inputValue()).toBe('12');
    expect(await page.locator('.kavori-pin-points span.plein').count()).toBe(2);
    await page.getByText('2 / 6 chiffres saisis').waitFor();
    await page.keyboard.type(OWNER_PIN.slice(2));
    expect(await unlockField(page).inputValue()).toBe('12' + OWNER_PIN.slice(2));
    await page.getByText('PIN complet — prêt à déverrouiller').waitFor();
  });
});

describe('settings', () => {
  it('refuses a corrupt image and brings the message into view on a phone', async () => {
    const page = await freshPage(390, 844);
    await createOwner(page);
    await page.getByRole('navigation', { name: 'Navigation mobile' }).getByText('Plus').click();
    await page
      .getByRole('navigation', { name: 'Menu Plus' })
      .getByRole('button', { name: 'Paramètres' })
      .click();
    await page.getByText('PNG, JPEG ou WebP, 2 Mo max.').waitFor();
    const corrupt = Buffer.concat([onePixelPng.subarray(0, 8), randomBytes(600)]);
    // The import buttons sit below the identity form: the user has scrolled down to them.
    await page.getByText('Retour au manuscrit').scrollIntoViewIfNeeded();
    await page
      .getByLabel('Importer mon logo')
      .setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: corrupt });
    const message = page.getByText('Impossible de charger ce fichier image.');
    await message.waitFor();
    await expect
      .poll(() =>
        message.evaluate((el) => {
          const box = el.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= window.innerHeight;
        }),
      )
      .toBe(true);
    expect(await page.getByAltText('Aperçu logo').count()).toBe(0);
    const [structure] = (await readStore(page, 'parametres')) as { valeur: object }[];
    expect(structure!.valeur).not.toHaveProperty('logoDataUrl');

    await page
      .getByLabel('Importer mon logo')
      .setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: onePixelPng });
    await page.getByText('Visuel importé et activé pour vos documents A4.').waitFor();
    await page.getByAltText('Aperçu logo').waitFor();
  });

  it('puts a section reached from its link below the sticky bars', async () => {
    const page = await freshPage(390, 844);
    await createOwner(page);
    await page.getByRole('navigation', { name: 'Navigation mobile' }).getByText('Plus').click();
    await page
      .getByRole('navigation', { name: 'Menu Plus' })
      .getByRole('button', { name: 'Paramètres' })
      .click();
    await page
      .getByRole('navigation', { name: 'Rubriques des paramètres' })
      .getByRole('link', { name: 'Affichage' })
      .click();
    const title = page.getByRole('heading', {
      name: 'Affichage des formulaires, sauvegardes chiffrées et exemples',
    });
    await expect
      .poll(async () => {
        const titleTop = await title.evaluate((el) => el.getBoundingClientRect().top);
        const barBottom = await page
          .locator('.kavori-barre-contextuelle')
          .evaluate((el) => el.getBoundingClientRect().bottom);
        return titleTop >= barBottom;
      })
      .toBe(true);
  });

  it('selects République du Congo for a stored country code it does not know', async () => {
    const page = await freshPage(1200, 800);
    await createOwner(page);
    const [stored] = (await readStore(page, 'parametres')) as { valeur: object }[];
    await putRecord(page, 'parametres', {
      cle: 'structure',
      valeur: { ...stored!.valeur, paysCode: 'XX' },
    });
    await page.reload();
    await page.getByRole('button', { name: 'Paramètres' }).click();
    const country = page.getByLabel('Pays & devise');
    expect(await country.inputValue()).toBe('CG');
    expect(await country.evaluate((el: HTMLSelectElement) => el.selectedOptions[0]?.text)).toBe(
      'République du Congo (+242 — FCFA)',
    );
  });
});

describe('shell', () => {
  it('locks for the background, not for inactivity, after 16 minutes hidden', async () => {
    const app = await openApp({ server, owner: OWNER_ID, beforeGoto: (p) => p.clock.install() });
    opened.push(app);
    const page = app.page;
    const setVisibility = (state: 'hidden' | 'visible') =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await setVisibility('hidden');
    await page.clock.fastForward('16:00');
    await setVisibility('visible');
    await page.getByText('Verrouillage automatique après 15 minutes en arrière-plan.').waitFor();
  });

  it('shows a failed sample creation on the dashboard, in French only', async () => {
    const page = await freshPage(1200, 800);
    await createOwner(page);
    await page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      (window as unknown as { restorePut: () => void }).restorePut = () => {
        IDBObjectStore.prototype.put = put;
      };
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    const status = page.locator('.kavori-accueil [role="status"]');
    await status.waitFor();
    expect(await status.textContent()).toBe(
      'Création des exemples impossible. Veuillez réessayer.',
    );
    await page.evaluate(() => (window as unknown as { restorePut: () => void }).restorePut());
    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await status.waitFor({ state: 'detached' });
  });

  it('closes the drawers on an outside tap and on Escape; a dialog holds the focus until Escape', async () => {
    const page = await freshPage(800, 800);
    await createOwner(page);
    const drawer = page.getByRole('navigation', { name: 'Menu principal' });
    await page.getByRole('button', { name: 'Menu principal' }).click();
    await drawer.waitFor();
    await page.getByRole('heading', { name: /^Tableau de bord — / }).click({ force: true });
    await drawer.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Menu principal' }).click();
    await drawer.waitFor();
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    // An Escape that comes in the very task that draws the drawer, before any paint, closes it too.
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const observer = new MutationObserver(() => {
            if (!document.querySelector('nav[aria-label="Menu principal"]')) return;
            observer.disconnect();
            document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
            resolve();
          });
          observer.observe(document.body, { childList: true, subtree: true });
          document.querySelector<HTMLElement>('[aria-label="Menu principal — Modules"]')!.click();
        }),
    );
    await drawer.waitFor({ state: 'detached' });

    await page.getByTestId('acces-module1').click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await page.getByRole('textbox', { name: /^Immatriculation/ }).pressSequentially('BZ-1');
    await page.getByRole('navigation', { name: 'Navigation principale' }).getByText('Aide').click();
    const dialog = page.getByRole('dialog', { name: 'Quitter le formulaire en cours' });
    await dialog.waitFor();
    const focusInDialog = () =>
      page.evaluate(
        () => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? '',
      );
    await expect.poll(focusInDialog).toBe('Quitter le formulaire en cours');
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Tab');
      expect(await focusInDialog()).toBe('Quitter le formulaire en cours');
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.getByRole('textbox', { name: /^Immatriculation/ }).inputValue()).toBe('BZ-1');
  });
});

describe('phone sizes', () => {
  it('leaves no gap under the 48 px header of a landscape phone', async () => {
    const page = await touchPage(844, 390);
    await createOwner(page);
    const header = await page
      .locator('.kavori-header')
      .evaluate((el) => el.getBoundingClientRect());
    expect(header.height).toBe(48);
    await page.getByRole('button', { name: 'Menu principal' }).click();
    const drawerTop = await page
      .getByRole('navigation', { name: 'Menu principal' })
      .evaluate((el) => el.getBoundingClientRect().top);
    expect(drawerTop).toBe(header.bottom);
    await page
      .getByRole('navigation', { name: 'Menu principal' })
      .getByRole('button', { name: 'À propos' })
      .click();
    const barTop = await page
      .locator('.kavori-barre-contextuelle')
      .evaluate((el) => el.getBoundingClientRect().top);
    expect(barTop).toBe(header.bottom);
  });

  it('wraps a long name without spaces instead of widening the page', async () => {
    const page = await freshPage(390, 844);
    const name = 'proprietairedelagrandegaragecentraledebrazzaville';
    await createOwner(page, name);
    await page.locator('.kavori-puce').getByText(name, { exact: false }).waitFor();
    const sizes = await page.evaluate(() => [
      document.documentElement.scrollWidth,
      document.documentElement.clientWidth,
    ]);
    expect(sizes[0]).toBe(sizes[1]);
    const plus = await page
      .getByRole('navigation', { name: 'Navigation mobile' })
      .getByText('Plus')
      .evaluate((el) => el.getBoundingClientRect().right);
    expect(plus).toBeLessThanOrEqual(390);
  });
});
