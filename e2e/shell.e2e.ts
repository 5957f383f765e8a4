import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  OWNER_ID,
  OWNER_PIN,
  createOwner,
  openApp,
  putAccount,
  putRecord,
  readStore,
  type OpenedApp,
} from './support/app';
import { serveDist, type StaticServer } from './support/browser';

let server: StaticServer;

beforeAll(async () => {
  server = await serveDist();
});

afterAll(async () => {
  await server?.close();
});

const total = (page: Page) =>
  page.getByTestId('total-enregistrements').locator('strong').textContent();

async function unlockWith(page: Page, pin: string) {
  await page.getByLabel('Code PIN (6 chiffres) *').fill(pin);
  await page.getByRole('button', { name: "Déverrouiller l'application" }).click();
}

describe('desktop shell', () => {
  let app: OpenedApp;
  let page: Page;

  beforeAll(async () => {
    app = await openApp({ server, viewport: { width: 1280, height: 800 } });
    page = app.page;
  });

  afterAll(async () => {
    await app?.close();
  });

  it('creates the owner, loads the samples and keeps the session across a reload', async () => {
    await page.getByText("Initialisation de l'appareil maître").waitFor();
    // The business name is asked on the first step, beside the identifiant.
    await page.getByLabel('Nom de votre structure').pressSequentially('Parc Morvane');
    await createOwner(page, 'Direction');
    await page.getByRole('heading', { name: 'Tableau de bord — Parc Morvane' }).waitFor();
    expect(await total(page)).toBe('0');

    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect.poll(() => total(page)).toBe('15');
    await expect
      .poll(() => page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).count())
      .toBe(0);

    await page.reload();
    await page.getByRole('heading', { name: 'Tableau de bord — Parc Morvane' }).waitFor();
    expect(await total(page)).toBe('15');
    const [owner] = (await readStore(page, 'comptes')) as Record<string, unknown>[];
    expect(owner).toMatchObject({ identifiant: 'Direction', role: 'proprietaire', actif: true });
    expect(JSON.stringify(owner)).not.toContain(OWNER_PIN);
  });

  it('locks by hand, refuses a wrong PIN and unlocks with the right one', async () => {
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();
    await page.getByText('Session verrouillée manuellement.').waitFor();
    await unlockWith(page, '000000');
    await page.getByText('Code PIN incorrect. Veuillez réessayer.').waitFor();
    expect(await page.getByLabel('Code PIN (6 chiffres) *').inputValue()).toBe('');
    await page.getByLabel('Compte *').fill(' DIRECTION ');
    await unlockWith(page, OWNER_PIN);
    await page.getByRole('heading', { name: 'Tableau de bord — Parc Morvane' }).waitFor();
  });

  it('asks for the PIN again in a new window', async () => {
    const other = await app.browser.context.newPage();
    await other.goto(server.url);
    await other
      .getByText('Saisissez votre code PIN à 6 chiffres pour accéder à vos données locales.')
      .waitFor();
    await other.close();
  });

  it('walks the back stack module 2 → module 1 → dashboard', async () => {
    await page.getByTestId('acces-module1').click();
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByTitle(/^Abonnements mensuels/)
      .click();
    await page
      .getByRole('heading', { name: 'Abonnements mensuels résidents et commerçants' })
      .waitFor();
    await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
    await page
      .getByRole('heading', { name: 'Tickets journaliers, entrées et sorties de véhicules' })
      .waitFor();
    await page.evaluate(() => window.dispatchEvent(new Event('kavori-back')));
    await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
    // On the dashboard with an empty stack the request does nothing: the dashboard is already
    // shown, so the screen is read once the frame after the request has been painted.
    await page.evaluate(async () => {
      window.dispatchEvent(new Event('kavori-back'));
      await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
    });
    expect(await page.getByRole('heading', { name: /^Tableau de bord — / }).count()).toBe(1);
    expect(
      await page.getByRole('heading', { name: /^(Tickets journaliers|Abonnements)/ }).count(),
    ).toBe(0);
  });

  it('holds a navigation away from a form with unsaved changes', async () => {
    const sidebar = page.getByRole('navigation', { name: 'Navigation principale' });
    await page.getByTestId('acces-module1').click();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await page.getByRole('textbox', { name: /^Immatriculation/ }).fill('BZ-7777-CG');
    await sidebar.getByTitle(/^Abonnements mensuels/).click();
    const dialog = page.getByRole('dialog', { name: 'Quitter le formulaire en cours' });
    await dialog.getByRole('heading', { name: 'Modifications non enregistrées' }).waitFor();
    await dialog.getByRole('button', { name: 'Continuer la saisie' }).click();
    expect(await page.getByRole('textbox', { name: /^Immatriculation/ }).inputValue()).toBe(
      'BZ-7777-CG',
    );
    await sidebar.getByTitle(/^Abonnements mensuels/).click();
    await dialog.getByRole('button', { name: 'Quitter sans enregistrer' }).click();
    await page
      .getByRole('heading', { name: 'Abonnements mensuels résidents et commerçants' })
      .waitFor();
    await sidebar.getByRole('button', { name: 'Accueil' }).click();
  });

  it('turns training on from a form and off from its banner', async () => {
    await page.getByTestId('acces-module2').click();
    await page.getByRole('button', { name: 'Ajouter Abonnement parking' }).click();
    await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).click();
    await page.getByText('Mode formation — Données fictives isolées').waitFor();
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Accueil' })
      .click();
    await page.getByText('Mode formation — Données fictives isolées').waitFor();
    await page.getByRole('button', { name: 'Revenir au mode opérationnel' }).click();
    await page
      .getByText('Mode formation — Données fictives isolées')
      .waitFor({ state: 'detached' });
  });

  it('saves the organisation identity with its journal entry and switches the theme', async () => {
    await page.getByRole('button', { name: 'Paramètres' }).click();
    await page.getByLabel('Entreprise *').fill('Parking du Marché');
    await page.getByLabel('Pays & devise').selectOption('SN');
    expect(await page.getByLabel('Mentions en-tête A4').inputValue()).toBe(
      'Sénégal\nDevise : FCFA (XOF)',
    );
    await page.getByRole('button', { name: "Enregistrer l'identité" }).click();
    await page.getByText('Identité et préférences documentaires enregistrées.').waitFor();
    const [structure] = (await readStore(page, 'parametres')) as {
      valeur: Record<string, unknown>;
    }[];
    expect(structure!.valeur).toMatchObject({ nomOrganisme: 'Parking du Marché', paysCode: 'SN' });

    await page.getByLabel(/^Hauteur \(/).fill('50');
    await page.getByText('Hauteur (50 px)').waitFor();
    await expect
      .poll(() =>
        page.evaluate(() =>
          document.documentElement.style.getPropertyValue('--kavori-field-height'),
        ),
      )
      .toBe('50px');
    const prefs = await page.evaluate(() => localStorage.getItem('kavori-form-affichage'));
    expect(JSON.parse(prefs!)).toMatchObject({
      hauteurChampPx: 50,
      espacementLibellePx: 8,
      versionSchema: 2,
    });

    await page.getByRole('button', { name: 'Changer de thème' }).click();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset['theme']))
      .toBe('sombre');
    await page.reload();
    await page
      .getByRole('heading', { name: 'Paramètres' })
      .or(page.getByRole('heading', { name: /Tableau de bord/ }))
      .first()
      .waitFor();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset['theme']))
      .toBe('sombre');
  });

  it('verifies the audit chain and finds a tampered entry', async () => {
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Audit' })
      .click();
    await page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" }).click();
    await page.getByText('Chaîne SHA-256 intacte (3 entrées).').waitFor();
    const rows = page.locator('.kavori-table tbody tr');
    expect(await rows.count()).toBe(3);
    expect(await rows.first().locator('td').nth(2).textContent()).toBe('MAJ_PARAMETRES');

    // The chain runs in `sequence` order (two entries may share a millisecond).
    const entries = ((await readStore(page, 'journal')) as Record<string, unknown>[]).sort(
      (a, b) => Number(a['sequence']) - Number(b['sequence']),
    );
    await putRecord(page, 'journal', { ...entries[1], details: 'nb=999' });
    await page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" }).click();
    await page.getByText("Anomalie détectée à l'index 1.").waitFor();
  });
});

describe('reader account', () => {
  let app: OpenedApp;
  let page: Page;

  beforeAll(async () => {
    app = await openApp({ server, viewport: { width: 1280, height: 800 }, owner: OWNER_ID });
    page = app.page;
  });

  afterAll(async () => {
    await app?.close();
  });

  it('sees no administration entry and cannot reach those screens', async () => {
    await putAccount(page, {
      identifiant: 'lucie',
      nomComplet: 'Lucie Mabiala',
      role: 'lecteur',
      pin: '135790',
    });
    await page.getByRole('button', { name: 'Verrouiller la session' }).click();
    await page.getByLabel('Compte *').selectOption('lucie');
    await unlockWith(page, '135790');
    await page.locator('.kavori-session-ligne').getByText('Lucie Mabiala').waitFor();
    expect(await page.locator('.kavori-session-ligne').textContent()).toContain(
      'Lucie Mabiala (Lecteur)',
    );
    expect(
      await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).count(),
    ).toBe(0);
    expect(await page.getByRole('button', { name: 'Paramètres' }).count()).toBe(0);

    await page.setViewportSize({ width: 800, height: 800 });
    await page.getByRole('button', { name: 'Menu principal' }).click();
    const drawer = page.getByRole('navigation', { name: 'Menu principal' });
    await drawer.waitFor();
    for (const hidden of ['Paramètres', 'Équipe & Wi-Fi', 'Journal SHA-256']) {
      expect(await drawer.getByRole('button', { name: hidden }).count()).toBe(0);
    }
    expect(await drawer.getByRole('button', { name: 'À propos' }).count()).toBe(1);
  });
});

describe('phone layout', () => {
  it('shows the first three modules and Plus in the bottom bar, leaves it off secondary screens and hides it while typing', async () => {
    const app = await openApp({ server, viewport: { width: 390, height: 780 }, owner: OWNER_ID });
    try {
      const page = app.page;
      const bar = page.getByRole('navigation', { name: 'Navigation mobile' });
      expect(await bar.getByRole('button').allTextContents()).toEqual([
        'Tickets & Entrées',
        'Abonnements',
        'Tarifs & Zones',
        'Plus',
      ]);
      expect(
        await page.evaluate(() => document.documentElement.classList.contains('kavori-apk-phone')),
      ).toBe(true);
      await bar.getByRole('button', { name: 'Plus' }).click();
      const plus = page.getByRole('navigation', { name: 'Menu Plus' });
      expect(
        await plus
          .getByRole('button', { name: 'Caisse parking, salaires gardiens et résultat' })
          .count(),
      ).toBe(1);
      await plus.getByRole('button', { name: 'Paramètres' }).click();
      await page
        .locator('.kavori-barre-contextuelle')
        .getByRole('heading', { name: 'Paramètres' })
        .waitFor();
      expect(await bar.count()).toBe(0);
      await page
        .locator('.kavori-barre-contextuelle')
        .getByRole('button', { name: 'Accueil' })
        .click();
      await bar.waitFor();

      // Typing on a phone hides the bar for the on-screen keyboard; it comes back after leaving the field.
      await bar.getByRole('button', { name: 'Tickets & Entrées' }).click();
      const search = page.getByRole('searchbox', { name: /^Rechercher dans / });
      await search.focus();
      await bar.waitFor({ state: 'detached' });
      await search.blur();
      await bar.waitFor();
      expect(
        await page
          .locator('.kavori-titre')
          .evaluate((el) => el.scrollWidth <= el.clientWidth + 0.5),
      ).toBe(true);
      await page.getByRole('button', { name: 'Verrouiller la session' }).click();
      await page.getByLabel('Code PIN (6 chiffres) *').waitFor();
    } finally {
      await app.close();
    }
  });
});

describe('automatic lock', () => {
  it('locks after 15 minutes without input, not after 14 with a key press between', async () => {
    const app = await openApp({
      server,
      owner: OWNER_ID,
      beforeGoto: (page) => page.clock.install(),
    });
    try {
      const page = app.page;
      await page.clock.fastForward('14:00');
      await page.keyboard.press('Shift');
      await page.clock.fastForward('14:00');
      expect(await page.getByRole('heading', { name: /^Tableau de bord — / }).count()).toBe(1);
      await page.clock.fastForward('01:30');
      await page.getByText("Verrouillage automatique après 15 minutes d'inactivité.").waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem('kavori-session-uid'))).toBeNull();
    } finally {
      await app.close();
    }
  });
});
