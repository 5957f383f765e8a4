import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import type { AuditEntry } from '../ui/core/journal';
import type { Invitation } from '../ui/security/team';
import { openApp, readStore, type OpenedApp } from './support/app';
import { serveDist, type StaticServer } from './support/browser';
import { saveShot } from './support/shots';
import { decodeQrText } from '../ui/test-support/zbar';

let server: StaticServer;
let origin: string;

beforeAll(async () => {
  server = await serveDist();
  origin = new URL(server.url).origin;
});

afterAll(async () => {
  await server?.close();
});

/**
 * Only the loopback server is reached: every other request is aborted before it leaves, and its
 * address noted (that is how the WhatsApp links that the screen opens are read).
 */
async function keepTrafficLocal(context: BrowserContext): Promise<string[]> {
  const blocked: string[] = [];
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => {
      blocked.push(route.request().url());
      return route.abort();
    },
  );
  return blocked;
}

/** The WhatsApp link opened by the next click on "Envoyer sur WhatsApp". */
async function openedWhatsAppLink(page: Page, blocked: string[]): Promise<URL> {
  const before = blocked.length;
  await block(page).getByRole('button', { name: 'Envoyer sur WhatsApp' }).click();
  await expect
    .poll(() => blocked.slice(before).find((u) => u.startsWith('https://wa.me/')))
    .toBeTruthy();
  return new URL(blocked.slice(before).find((u) => u.startsWith('https://wa.me/'))!);
}

const shot = (page: Page, name: string) => saveShot(page, name, { fullPage: true });

const message = (page: Page) => page.getByTestId('message-equipe');
const block = (page: Page) => page.getByTestId('bloc-invitation');
const memberRow = (page: Page, identifiant: string) =>
  page
    .getByRole('table', { name: "Membres de l'équipe" })
    .getByRole('row')
    .filter({
      has: page.getByRole('cell', { name: identifiant, exact: true }),
    });

async function openTeam(page: Page): Promise<void> {
  const sidebar = page.getByRole('navigation', { name: 'Navigation principale' });
  if (await sidebar.isVisible()) {
    await sidebar.getByRole('button', { name: 'Équipe' }).click();
  } else {
    await page.getByRole('button', { name: 'Menu principal' }).click();
    await page
      .getByRole('navigation', { name: 'Menu principal' })
      .getByRole('button', { name: 'Équipe & Wi-Fi' })
      .click();
  }
  await page
    .getByRole('heading', { name: 'Créer un collaborateur & générer son invitation (15 min)' })
    .waitFor();
}

/** Types the creation form key by key, as a person does, and submits it. */
async function createCollaborator(
  page: Page,
  person: {
    nom: string;
    identifiant: string;
    motDePasse: string;
    pin: string;
    role?: string;
    whatsapp?: string;
  },
): Promise<void> {
  await page.getByLabel('Nom complet *').pressSequentially(person.nom);
  await page.getByLabel('Identifiant *').pressSequentially(person.identifiant);
  await page.getByLabel('Mot de passe *').pressSequentially(person.motDePasse);
  await page.getByLabel('PIN (6 chiffres) *').pressSequentially(person.pin);
  if (person.role) await page.getByLabel('Rôle').selectOption(person.role);
  if (person.whatsapp !== undefined) {
    const number = page.getByLabel('N° WhatsApp');
    await number.click();
    await page.keyboard.press('End');
    await number.pressSequentially(person.whatsapp);
  }
  await page.getByRole('button', { name: 'Créer collaborateur & invitation 15 min' }).click();
}

/** The code shown in the invitation block once a message names it. */
async function shownCode(page: Page, pattern: RegExp): Promise<string> {
  await message(page).filter({ hasText: pattern }).waitFor();
  const code = pattern.exec((await message(page).textContent()) ?? '')?.[1];
  expect(code).toMatch(/^\d{6}$/);
  await block(page).getByText(`Code d'invitation 15 minutes : ${code}`).waitFor();
  return code!;
}

/**
 * Decodes the QR code from a screenshot of the invitation block's framed code, once the image is
 * drawn. The frame is centred first so that the sticky header cannot cover part of it.
 */
async function decodeBlock(page: Page): Promise<string | null> {
  const image = block(page).getByRole('img', { name: /^QR Code invitation \d{6}$/ });
  await expect
    .poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0))
    .toBe(true);
  const frame = block(page).locator('figure');
  await frame.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  return decodeQrText(await frame.screenshot());
}

/** The header button on wide screens, the main menu's entry on a phone. */
async function switchToDark(page: Page): Promise<void> {
  const headerButton = page.getByRole('button', { name: 'Changer de thème' });
  if (await headerButton.isVisible()) {
    await headerButton.click();
  } else {
    await page.getByRole('button', { name: 'Menu principal' }).click();
    await page
      .getByRole('navigation', { name: 'Menu principal' })
      .getByRole('button', { name: 'Mode sombre' })
      .click();
  }
  await expect
    .poll(() => page.evaluate(() => document.documentElement.dataset['theme']))
    .toBe('sombre');
}

const joinLinkOf = (code: string) => `${origin}/rejoindre-equipe?invite=${code}`;

describe('team screen on the desktop', () => {
  let app: OpenedApp;
  let page: Page;
  let blocked: string[];
  let firstCode = '';
  let secondCode = '';

  beforeAll(async () => {
    app = await openApp({
      server,
      viewport: { width: 1200, height: 900 },
      owner: 'Direction',
      async beforeGoto(opened) {
        blocked = await keepTrafficLocal(opened.context());
        await opened.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      },
    });
    page = app.page;
    await openTeam(page);
  });

  afterAll(async () => {
    await app?.close();
  });

  it('shows the owner as master, with no action', async () => {
    const owner = memberRow(page, 'Direction');
    await owner.waitFor();
    expect(await owner.getByRole('cell').allTextContents()).toEqual([
      'Direction',
      'Direction',
      'Propriétaire',
      '—',
      'Actif',
      'Maître',
    ]);
    expect(await owner.getByRole('button').count()).toBe(0);
    expect(await page.getByLabel('N° WhatsApp').inputValue()).toBe('+242 ');
    expect(await page.getByLabel('Nom Wi-Fi').inputValue()).toBe('Wi-Fi Équipe');
    expect(await page.getByLabel('Rôle').inputValue()).toBe('operateur');
  });

  it('refuses an incomplete form and a taken identifier', async () => {
    await createCollaborator(page, {
      nom: 'Léa Bouanga',
      identifiant: 'lea',
      motDePasse: 'abcde',
      pin: '135790',
    });
    await message(page)
      .getByText(
        "Saisissez le nom complet, l'identifiant, un mot de passe initial (6 caractères min.) et un PIN initial à 6 chiffres.",
      )
      .waitFor();
    await page.getByLabel('Nom complet *').fill('');
    await page.getByLabel('Identifiant *').fill('');
    await page.getByLabel('Mot de passe *').fill('');
    await page.getByLabel('PIN (6 chiffres) *').fill('');
    await createCollaborator(page, {
      nom: 'Autre',
      identifiant: ' direction',
      motDePasse: 'abcdef',
      pin: '135790',
    });
    await message(page).getByText('Cet identifiant existe déjà sur cet appareil.').waitFor();
    expect(await readStore(page, 'comptes')).toHaveLength(1);
    for (const label of [
      'Nom complet *',
      'Identifiant *',
      'Mot de passe *',
      'PIN (6 chiffres) *',
    ]) {
      await page.getByLabel(label).fill('');
    }
  });

  it('creates a collaborator and shows the invitation with a QR code that decodes to its link', async () => {
    await createCollaborator(page, {
      nom: 'Léa Bouanga',
      identifiant: 'Léa',
      motDePasse: 'Garé-1 é',
      pin: '1a3b5c790',
      role: 'gestionnaire',
      whatsapp: '06 555 44 33',
    });
    firstCode = await shownCode(
      page,
      /^Collaborateur créé \(premier accès protégé\)\. Invitation (\d{6}) valable 15 minutes prête\.$/,
    );
    await block(page)
      .getByText(`Lien exact : ${joinLinkOf(firstCode)}`)
      .waitFor();
    const text = await block(page).locator('pre').textContent();
    expect(text).toContain('Bonjour *Léa Bouanga*,');
    expect(text).toContain("Connectez votre appareil à Wi-Fi Équipe. L'appareil maître");
    expect(text).toContain(`${joinLinkOf(firstCode)}\nCode d'invitation : *${firstCode}*`);
    expect(text).toContain('votre identifiant *léa*');
    expect(await block(page).getByText('Scanner pour rejoindre').count()).toBe(1);
    expect(await decodeBlock(page)).toBe(joinLinkOf(firstCode));

    // Cleared: name, identifier, password, PIN; kept: role, number, Wi-Fi name.
    expect(await page.getByLabel('Nom complet *').inputValue()).toBe('');
    expect(await page.getByLabel('PIN (6 chiffres) *').inputValue()).toBe('');
    expect(await page.getByLabel('Rôle').inputValue()).toBe('gestionnaire');
    expect(await page.getByLabel('N° WhatsApp').inputValue()).toBe('+242 06 555 44 33');

    const row = memberRow(page, 'léa');
    expect(await row.getByRole('cell').allTextContents()).toEqual([
      'léa',
      'Léa Bouanga',
      'Gestionnaire',
      'À personnaliser',
      'Actif',
      'Inviter (15 min)Révoquer',
    ]);
    const accounts = (await readStore(page, 'comptes')) as Record<string, unknown>[];
    const lea = accounts.find((a) => a['identifiant'] === 'léa')!;
    expect(lea).toMatchObject({
      role: 'gestionnaire',
      premier_acces: true,
      telephone_whatsapp: '+242 06 555 44 33',
    });
    // The PIN field kept only digits: 135790.
    expect(JSON.stringify(lea)).not.toMatch(/135790|Garé-1/);
    await shot(page, 'equipe-1200-clair');
  });

  it('copies the exact link and the message', async () => {
    await block(page).getByRole('button', { name: 'Copier le lien' }).click();
    await message(page)
      .getByText("Lien d'invitation exact copié dans le presse-papiers.")
      .waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(joinLinkOf(firstCode));
    await block(page).getByRole('button', { name: "Copier l'invitation" }).click();
    await message(page).getByText("Message d'invitation copié dans le presse-papiers.").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      await block(page).locator('pre').textContent(),
    );
  });

  it('opens WhatsApp on the message, to the collaborator number', async () => {
    const url = await openedWhatsAppLink(page, blocked);
    expect(url.origin + url.pathname).toBe('https://wa.me/242065554433');
    expect(url.searchParams.get('text')).toBe(await block(page).locator('pre').textContent());
    await message(page)
      .getByText("WhatsApp s'est ouvert avec votre message : appuyez sur Envoyer dans WhatsApp.")
      .waitFor();
  });

  it('makes a second invitation, each stored, the display following the newest', async () => {
    await memberRow(page, 'léa').getByRole('button', { name: 'Inviter (15 min)' }).click();
    secondCode = await shownCode(
      page,
      /^Nouvelle invitation 15 minutes générée pour Léa Bouanga : code (\d{6})\.$/,
    );
    expect(secondCode).not.toBe(firstCode);
    expect(await decodeBlock(page)).toBe(joinLinkOf(secondCode));
    const [stored] = (await readStore(page, 'meta')).filter(
      (r) => (r as { cle: string }).cle === 'invitations_equipe',
    ) as { valeur: Invitation[] }[];
    expect(stored!.valeur.map((i) => [i.code, i.statut, i.identifiant])).toEqual([
      [secondCode, 'active', 'léa'],
      [firstCode, 'active', 'léa'],
    ]);
  });

  it('validates a typed code once', async () => {
    const field = page.getByLabel("Code d'invitation à vérifier");
    await field.pressSequentially(`${firstCode.slice(0, 3)} ${firstCode.slice(3)}`);
    expect(await field.inputValue()).toBe(firstCode);
    await page.getByRole('button', { name: "Valider l'invitation" }).click();
    await message(page)
      .getByText(
        `Invitation ${firstCode} vérifiée et validée pour Léa Bouanga (léa). Ce collaborateur peut se connecter.`,
      )
      .waitFor();
    expect(await field.inputValue()).toBe('');
    await field.pressSequentially(firstCode);
    await page.getByRole('button', { name: "Valider l'invitation" }).click();
    await message(page).getByText('Cette invitation a déjà été utilisée.').waitFor();
  });

  it('switches access off and on', async () => {
    const row = memberRow(page, 'léa');
    await row.getByRole('button', { name: 'Révoquer' }).click();
    await message(page).getByText('Accès de léa révoqué immédiatement.').waitFor();
    await row.getByText('Révoqué').waitFor();
    expect(await row.getByRole('button', { name: 'Inviter (15 min)' }).count()).toBe(0);
    await shot(page, 'equipe-1200-revoque');
    await row.getByRole('button', { name: 'Réactiver' }).click();
    await message(page).getByText('Compte léa réactivé.').waitFor();
    await row.getByText('Actif').waitFor();
    await row.getByRole('button', { name: 'Inviter (15 min)' }).waitFor();
    const accounts = (await readStore(page, 'comptes')) as Record<string, unknown>[];
    expect(accounts.find((a) => a['identifiant'] === 'léa')).toMatchObject({ actif: true });
  });

  it('lists every team act in the audit journal, its chain intact', async () => {
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Audit' })
      .click();
    await page.getByRole('button', { name: "Vérifier l'intégrité SHA-256" }).click();
    await page.getByText('Chaîne SHA-256 intacte (5 entrées).').waitFor();
    const rows = await page
      .locator('.kavori-table tbody tr')
      .evaluateAll((trs) =>
        trs.map((tr) => [...tr.querySelectorAll('td')].slice(1, 4).map((td) => td.textContent)),
      );
    expect(rows).toEqual([
      ['Direction', 'REACTIVATION_COLLAB', 'léa'],
      ['Direction', 'REVOCATION_COLLAB', 'léa'],
      ['léa', 'INVITATION_VALIDEE', firstCode],
      ['Direction', 'AJOUT_COLLABORATEUR', 'léa'],
      ['Direction', 'INITIALISATION', 'appareil_maitre'],
    ]);
    const entries = ((await readStore(page, 'journal')) as AuditEntry[]).sort(
      (a, b) => (a.sequence ?? 0) - (b.sequence ?? 0),
    );
    expect(entries.map((e) => e.details)).toEqual([
      'Mon Entreprise',
      'gestionnaire',
      '15min_ok',
      'gestionnaire',
      'gestionnaire',
    ]);
  });

  it('keeps the displayed invitation when coming back, and draws it in the dark theme', async () => {
    await openTeam(page);
    await block(page).getByText(`Code d'invitation 15 minutes : ${secondCode}`).waitFor();
    await switchToDark(page);
    expect(await decodeBlock(page)).toBe(joinLinkOf(secondCode));
    await shot(page, 'equipe-1200-sombre');
  });
});

describe('team screen on a phone without clipboard', () => {
  let app: OpenedApp;
  let page: Page;
  let blocked: string[];

  beforeAll(async () => {
    app = await openApp({
      server,
      viewport: { width: 390, height: 844 },
      owner: 'patron',
      async beforeGoto(opened) {
        blocked = await keepTrafficLocal(opened.context());
        // As on a page served over plain HTTP: no clipboard object at all.
        await opened.addInitScript(() => {
          Object.defineProperty(Navigator.prototype, 'clipboard', {
            get: () => undefined,
            configurable: true,
          });
        });
      },
    });
    page = app.page;
    await openTeam(page);
  });

  afterAll(async () => {
    await app?.close();
  });

  const selectedText = (field: Locator) =>
    field.evaluate((el: HTMLTextAreaElement) =>
      document.activeElement === el ? el.value.slice(el.selectionStart, el.selectionEnd) : null,
    );

  it('says the clipboard is missing and selects the text for a manual copy', async () => {
    await createCollaborator(page, {
      nom: 'Paul Mavoungou',
      identifiant: 'paul',
      motDePasse: 'motdepasse',
      pin: '246801',
    });
    const code = await shownCode(page, /Invitation (\d{6}) valable 15 minutes prête\.$/);
    expect(await decodeBlock(page)).toBe(joinLinkOf(code));

    await block(page).getByRole('button', { name: 'Copier le lien' }).click();
    await message(page)
      .getByText(
        'Presse-papiers indisponible sur cette page : le lien est sélectionné ci-dessous, copiez-le avec Ctrl+C.',
      )
      .waitFor();
    const manual = block(page).getByRole('textbox', { name: 'Texte à copier' });
    await expect.poll(() => selectedText(manual)).toBe(joinLinkOf(code));

    await block(page).getByRole('button', { name: "Copier l'invitation" }).click();
    await message(page)
      .getByText(/le message est sélectionné ci-dessous/)
      .waitFor();
    await expect
      .poll(() => selectedText(manual))
      .toBe(await block(page).locator('pre').textContent());
    await shot(page, 'equipe-390-clair');
  });

  it('opens WhatsApp with no destination when only the dialling code was left', async () => {
    const url = await openedWhatsAppLink(page, blocked);
    expect(url.origin + url.pathname).toBe('https://wa.me/');
    expect(url.searchParams.get('text')).toContain('Bonjour *Paul Mavoungou*,');
  });

  it('reads well in the dark theme', async () => {
    await switchToDark(page);
    await shot(page, 'equipe-390-sombre');
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - window.innerWidth,
    );
    expect(overflow).toBeLessThanOrEqual(0);
  });
});
