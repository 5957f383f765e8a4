/**
 * Phones on the shop's Wi-Fi, with every part real: the LAN server runs inside kavori-host-cli
 * over loopback, and Chromium opens it under a LAN name (mapped to 127.0.0.1 by the resolver),
 * so the page is not a secure context — no Web Crypto, no crypto.randomUUID — as on a real
 * network. The principal device's side is played through the host commands: publish a snapshot,
 * pull what the phones changed, stop and start the server, revoke a session.
 */
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { MODULES } from '../ui/core/catalogue';
import { readStore } from './support/app';
import { startHostCli, type HostCli } from './support/host-bridge';
import { LAN_NAME, launchLanBrowser, newPhone, retype, ticketSheetText } from './support/lan-phone';
import { saveShot, shotsDir } from './support/shots';

const INVITE = '482913';

const hash = (secret: string, sel: string) =>
  pbkdf2Sync(secret, Buffer.from(sel, 'hex'), 600_000, 32, 'sha256').toString('hex');

interface Person {
  id: string;
  identifiant: string;
  nom_complet: string;
  role: string;
  motDePasse: string;
  pin: string;
  premier_acces: boolean;
}
const amine: Person = {
  id: 'c-amine',
  identifiant: 'amine',
  nom_complet: 'Amine Koné',
  role: 'operateur',
  motDePasse: 'Initial-01',
  pin: '135790',
  premier_acces: true,
};
const chloe: Person = {
  id: 'c-chloe',
  identifiant: 'chloe',
  nom_complet: 'Chloé Mbemba',
  role: 'gestionnaire',
  motDePasse: 'Chloé-Perso1',
  pin: '246802',
  premier_acces: false,
};
const lea: Person = {
  id: 'c-lea',
  identifiant: 'lea',
  nom_complet: 'Léa Ngouabi',
  role: 'lecteur',
  motDePasse: 'Lecture-2026',
  pin: '112358',
  premier_acces: false,
};

function account(p: Person) {
  const sel = randomBytes(16).toString('hex');
  return {
    id: p.id,
    identifiant: p.identifiant,
    nom_affiche: p.nom_complet,
    nom_complet: p.nom_complet,
    role: p.role,
    sel_hex: sel,
    pin_hash_hex: hash(p.pin, sel),
    mot_de_passe_hash_hex: hash(p.motDePasse, sel),
    actif: true,
    premier_acces: p.premier_acces,
    cree_le: '2026-12-01T08:00:00.000Z',
  };
}

const tickets = MODULES[0]!.exemples.map((values, i) => ({
  ...values,
  id: `ticket-${i + 1}`,
  op_uuid: `op-seed-${i + 1}`,
  version_enregistrement: 1,
  cree_le: '2026-12-01T08:00:00.000Z',
  modifie_le: '2026-12-01T08:00:00.000Z',
  est_exemple: false,
  est_formation: false,
}));

let snapshot: string;
let cli: HostCli;
let port: number;
let browser: Browser;
const contexts: BrowserContext[] = [];

async function call(cmd: string, args: Record<string, unknown> = {}): Promise<string | null> {
  const answer = await cli.call(cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.result;
}

async function startServer(wanted: number): Promise<number> {
  const status = JSON.parse(
    String(await call('demarrer_serveur_wifi', { port: wanted, snapshotJson: snapshot })),
  ) as { actif: boolean; port: number };
  expect(status.actif).toBe(true);
  return status.port;
}

interface Pulled {
  mutations: {
    op_uuid: string;
    type: string;
    table: string;
    record?: Record<string, unknown>;
    utilisateur: string;
  }[];
  comptes_maj: Record<string, unknown>[] | null;
  comptes_generation: number;
  invitations_generation: number;
}
/** Every mutation handed over, each once: pulled, then acknowledged as the principal does. */
const pulled: Pulled['mutations'] = [];
async function pull(): Promise<Pulled> {
  const result = JSON.parse(String(await call('tirer_mutations_wifi'))) as Pulled;
  pulled.push(...result.mutations);
  await call('acquitter_mutations_wifi', {
    op_uuids: result.mutations.map((m) => m.op_uuid),
    comptes_generation: result.comptes_generation,
    invitations_generation: result.invitations_generation,
  });
  return result;
}

/** Pulls, then every change handed over so far whose record names this driver. */
async function pulledWithDriver(driver: string): Promise<Pulled['mutations']> {
  await pull();
  return pulled.filter((m) => m.record?.['conducteur'] === driver);
}

async function phone(): Promise<Page> {
  const page = await newPhone(browser);
  contexts.push(page.context());
  return page;
}

const shot = (page: Page, name: string) => saveShot(page, name);

/** Takes the same screenshot in the light and the dark theme, without leaving the screen. */
async function shotBothThemes(page: Page, name: string): Promise<void> {
  if (!shotsDir()) return;
  const before = await page.evaluate(() => document.documentElement.dataset['theme'] ?? 'clair');
  for (const theme of ['clair', 'sombre'] as const) {
    await page.evaluate((t) => {
      document.documentElement.dataset['theme'] = t;
    }, theme);
    await shot(page, `${name}-390-${theme}`);
  }
  await page.evaluate((t) => {
    document.documentElement.dataset['theme'] = t;
  }, before);
}

const banner = (page: Page) => page.getByTestId('statut-wifi-secondaire');
const joinError = (page: Page) => page.getByTestId('erreur-rejoindre');

async function signInDirect(page: Page, p: Person): Promise<void> {
  await page.goto(`http://${LAN_NAME}:${port}/`);
  await page.getByTestId('onglet-connexion-directe').click();
  await page.getByLabel('Identifiant collaborateur *').pressSequentially(p.identifiant);
  await page.getByLabel('Mot de passe personnel *').pressSequentially(p.motDePasse);
  await page.getByLabel('Code PIN personnel à 6 chiffres *').pressSequentially(p.pin);
  await page.getByRole('button', { name: "Se connecter à l'équipe" }).click();
  await banner(page)
    .getByText(`Connecté au Wi-Fi équipe · ${p.nom_complet}`)
    .waitFor({ timeout: 60_000 });
}

async function openTickets(page: Page): Promise<void> {
  await page.getByTestId('acces-module1').click();
  await page.getByRole('heading', { name: MODULES[0]!.nom }).waitFor();
}

/** Opens the edit form of a ticket through its row's action sheet, as on a phone. */
async function editTicket(page: Page, plate: string): Promise<void> {
  await page.getByRole('button', { name: `Actions pour ${plate}` }).click();
  await page.getByRole('button', { name: "Modifier l'enregistrement" }).click();
  await page.locator('[data-cle=conducteur] input').waitFor();
}

async function typeDriver(page: Page, name: string): Promise<void> {
  await retype(page.locator('[data-cle=conducteur] input'), name);
}

/** Fills the open new-ticket form, key by key. */
async function typeNewTicket(page: Page, plate: string, driver: string): Promise<void> {
  for (const [cle, typed] of [
    ['immatriculation', plate],
    ['conducteur', driver],
    ['quantite', '1'],
    ['prix_unitaire', '1000'],
    ['montant_verse', '1000'],
  ] as const) {
    await page.locator(`[data-cle=${cle}] input`).pressSequentially(typed);
  }
}

/** The owner revokes every open session of an account, as the Équipe screen does. */
async function revokeSessionsOf(identifiant: string): Promise<void> {
  const status = JSON.parse(String(await call('etat_serveur_wifi'))) as {
    sessions: { token: string; identifiant: string }[];
  };
  const tokens = status.sessions.filter((s) => s.identifiant === identifiant).map((s) => s.token);
  expect(tokens.length).toBeGreaterThan(0);
  for (const token of tokens) await call('revoquer_session_wifi', { token });
}

beforeAll(async () => {
  snapshot = JSON.stringify({
    app_nom: 'KAVORI Morvane Pro',
    app_version: '1.0.1',
    identifiant_paquet: 'com.kavori.morvane',
    structure: { nomOrganisme: 'Parking Océan Pointe-Noire', devise: 'FCFA', paysCode: 'CG' },
    comptes: [amine, chloe, lea].map(account),
    invitations: [
      {
        code: INVITE,
        collaborateur_id: amine.id,
        identifiant: amine.identifiant,
        statut: 'active',
        cree_le: new Date().toISOString(),
        expire_le_ms: Date.now() + 15 * 60_000,
      },
    ],
    tables: { entrees_parking: tickets },
    tombstones: [],
  });
  cli = await startHostCli();
  port = await startServer(47_900 + Math.floor(Math.random() * 500));
  browser = await launchLanBrowser();
});

afterAll(async () => {
  for (const context of contexts) await context.close().catch(() => undefined);
  await browser?.close();
  await cli?.call('arreter_serveur_wifi').catch(() => undefined);
  await cli?.close();
});

describe('a phone on the LAN', () => {
  let amineOnPhone: Page;

  it('joins with an invitation code and personalises its first access, hashing in JavaScript', async () => {
    const page = (amineOnPhone = await phone());
    await page.goto(`http://${LAN_NAME}:${port}/rejoindre-equipe?invite=${INVITE}`);
    await page.getByTestId('ecran-rejoindre-equipe').waitFor();
    expect(
      await page.evaluate(() => ({ secure: window.isSecureContext, subtle: typeof crypto.subtle })),
    ).toEqual({ secure: false, subtle: 'undefined' });
    await expect(page.getByLabel("Code d'invitation à 6 chiffres *").inputValue()).resolves.toBe(
      INVITE,
    );
    await shotBothThemes(page, 'rejoindre-invitation');
    if (shotsDir()) {
      // The same screen on a computer of the team.
      const wide = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      contexts.push(wide);
      const computer = await wide.newPage();
      await computer.goto(`http://${LAN_NAME}:${port}/rejoindre-equipe?invite=${INVITE}`);
      await computer.getByTestId('ecran-rejoindre-equipe').waitFor();
      for (const theme of ['clair', 'sombre'] as const) {
        await computer.evaluate((t) => {
          document.documentElement.dataset['theme'] = t;
        }, theme);
        await saveShot(computer, `rejoindre-invitation-1200-${theme}`);
      }
    }

    await page.getByRole('button', { name: "Valider le code d'invitation" }).dblclick();
    await expect
      .poll(() => page.getByTestId('info-rejoindre').textContent())
      .toBe(
        'Invitation validée pour Amine Koné. Connectez-vous et personnalisez immédiatement votre mot de passe et votre PIN.',
      );
    await page.getByTestId('bloc-personnalisation-premier-acces').waitFor();
    expect(await page.getByLabel('Identifiant collaborateur *').inputValue()).toBe('amine');

    await page
      .getByLabel('Mot de passe initial (remis par le Propriétaire) *')
      .pressSequentially(amine.motDePasse);
    await page.getByLabel('Code PIN initial à 6 chiffres *').pressSequentially(amine.pin);
    // The initial password kept as the new one is refused before anything is sent.
    await page
      .getByLabel('Nouveau mot de passe personnel (6+ car.) *')
      .pressSequentially(amine.motDePasse);
    await page
      .getByLabel('Confirmer le nouveau mot de passe *')
      .pressSequentially(amine.motDePasse);
    await page.getByLabel('Nouveau PIN (6 chiffres) *').pressSequentially('97531a9');
    await page.getByLabel('Confirmer le nouveau PIN *').pressSequentially('975319');
    await page
      .getByRole('button', { name: "Enregistrer mes accès et ouvrir l'application" })
      .click();
    await expect
      .poll(() => joinError(page).textContent())
      .toBe('Choisissez un mot de passe différent du mot de passe initial.');
    await shotBothThemes(page, 'rejoindre-premier-acces');

    const nouveau = 'Garé-à-Brazza1';
    for (const label of [
      'Nouveau mot de passe personnel (6+ car.) *',
      'Confirmer le nouveau mot de passe *',
    ]) {
      await retype(page.getByLabel(label), nouveau);
    }
    await page
      .getByRole('button', { name: "Enregistrer mes accès et ouvrir l'application" })
      .click();
    await page.getByRole('button', { name: 'Authentification sécurisée...' }).waitFor();
    await banner(page)
      .getByText('Connecté au Wi-Fi équipe · Amine Koné (Opérateur)')
      .waitFor({ timeout: 90_000 });
    await page
      .getByRole('heading', { name: 'Tableau de bord — Parking Océan Pointe-Noire' })
      .waitFor();
    await expect(page.getByTestId('mode-collaborateur').textContent()).resolves.toContain(
      'Wi-Fi synchronisé',
    );
    await expect(page.getByTestId('total-enregistrements').textContent()).resolves.toContain('3');

    // The hashes were computed off the page, in workers loaded from the LAN server.
    expect(
      await page.evaluate(
        () =>
          performance.getEntriesByType('resource').filter((e) => e.name.includes('pbkdf2-worker'))
            .length,
      ),
    ).toBeGreaterThan(0);
    // The hashes computed by the page are the ones the principal device will check.
    const { comptes_maj } = await pull();
    const stored = comptes_maj?.find((c) => c['identifiant'] === 'amine');
    expect(stored?.['premier_acces']).toBe(false);
    expect(stored?.['pin_hash_hex']).toBe(hash('975319', String(stored?.['sel_hex'])));
    expect(stored?.['mot_de_passe_hash_hex']).toBe(hash(nouveau, String(stored?.['sel_hex'])));

    // Polls after the first snapshot ask only for what changed, and get a short answer.
    const partial = await page.waitForResponse(
      (r) => r.url().includes('/api/wifi/snapshot?depuis='),
      { timeout: 15_000 },
    );
    const answer = (await partial.json()) as { partiel?: boolean; tables?: object };
    expect(answer.partiel).toBe(true);
    expect(answer.tables).toEqual({});

    // A reload of the tab keeps the session.
    await page.reload();
    await banner(page).getByText('Connecté au Wi-Fi équipe · Amine Koné').waitFor();
    await shotBothThemes(page, 'banniere-connecte');
  });

  it('sends an edited ticket to the server, once even when saved twice', async () => {
    const page = amineOnPhone;
    await openTickets(page);
    await editTicket(page, 'PN-9104-CG');
    await typeDriver(page, 'Mme Josiane Kimbembé-Ngoma');
    await page.getByRole('button', { name: 'Mettre à jour' }).dblclick();
    await page.getByText('Modifications enregistrées.').waitFor();
    await expect
      .poll(() => ticketSheetText(page, 'PN-9104-CG'))
      .toContain('Mme Josiane Kimbembé-Ngoma');
    await expect
      .poll(() => pulledWithDriver('Mme Josiane Kimbembé-Ngoma'))
      .toEqual([
        expect.objectContaining({
          type: 'upsert',
          table: 'entrees_parking',
          utilisateur: 'amine',
          record: expect.objectContaining({ id: 'ticket-2', version_enregistrement: 2 }),
        }),
      ]);
  });

  it("refuses an operator's change to the accounts, sent with the phone's own session", async () => {
    const page = amineOnPhone;
    const answer = await page.evaluate(async (tokenKey) => {
      const response = await fetch('/api/wifi/mutate', {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Authorization: `Bearer ${sessionStorage.getItem(tokenKey) ?? ''}`,
        },
        body: JSON.stringify({
          op_uuid: 'c0ffee00-0000-4000-8000-000000000001',
          type: 'upsert',
          table: 'comptes',
          record: { id: 'c-amine', identifiant: 'amine', role: 'proprietaire', statut: 'actif' },
        }),
      });
      return { status: response.status, body: (await response.json()) as unknown };
    }, 'kavori-wifi-secondary-token');
    expect(answer).toEqual({
      status: 400,
      body: {
        ok: false,
        erreur: 'Table non autorisée : seules les fiches des cinq modules peuvent être modifiées.',
      },
    });
    const after = await pull();
    expect(after.mutations.filter((m) => m.table === 'comptes')).toEqual([]);
    expect(pulled.filter((m) => m.table === 'comptes')).toEqual([]);
  });

  it('keeps working while the server is stopped and replays the queue when it is back', async () => {
    const page = amineOnPhone;
    await call('arreter_serveur_wifi');
    await editTicket(page, 'BZ-4821-CG');
    await typeDriver(page, 'M. Hervé Tsiba — sortie à 18 h');
    await page.getByRole('button', { name: 'Mettre à jour' }).click();
    await page
      .getByText(
        'Hors ligne : opération mise en brouillon local et sera synchronisée au retour du Wi-Fi.',
      )
      .waitFor();
    await banner(page).getByText('Hors ligne (brouillons locaux actifs)').waitFor();
    await expect(page.getByTestId('compteur-brouillons-wifi').textContent()).resolves.toBe(
      ' · 1 opération(s) en attente',
    );
    await expect
      .poll(() => ticketSheetText(page, 'BZ-4821-CG'))
      .toContain('M. Hervé Tsiba — sortie à 18 h');
    await shotBothThemes(page, 'banniere-hors-ligne');
    await page.getByTestId('compteur-brouillons-wifi').waitFor();

    expect(await startServer(port)).toBe(port);
    await banner(page).getByText('Connecté au Wi-Fi équipe').waitFor({ timeout: 20_000 });
    await page.getByTestId('compteur-brouillons-wifi').waitFor({ state: 'detached' });
    await expect
      .poll(() => pulledWithDriver('M. Hervé Tsiba — sortie à 18 h'))
      .toEqual([
        expect.objectContaining({
          utilisateur: 'amine',
          record: expect.objectContaining({ id: 'ticket-1' }),
        }),
      ]);
  });

  let chloeOnPhone: Page;

  it('shows the conflict dialog when two phones change the same ticket', async () => {
    const other = (chloeOnPhone = await phone());
    await signInDirect(other, chloe);
    await openTickets(other);
    await editTicket(amineOnPhone, 'MT-2055-CG');
    await editTicket(other, 'MT-2055-CG');
    await typeDriver(amineOnPhone, 'Prince Ebaka (casque rendu)');
    await amineOnPhone.getByRole('button', { name: 'Mettre à jour' }).click();
    await amineOnPhone.getByText('Modifications enregistrées.').waitFor();
    await typeDriver(other, 'Prince Ébaka — vu par Chloé');
    await other.getByRole('button', { name: 'Mettre à jour' }).click();
    const dialog = other.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });
    await dialog.waitFor();
    await dialog.getByText('Conflit Wi-Fi (HTTP 409)').waitFor();
    await dialog.getByText('Prince Ebaka (casque rendu)').waitFor();
    const refusal = other.getByText(
      'Conflit de version détecté (HTTP 409) : choisissez la version à conserver.',
    );
    await refusal.waitFor();
    await dialog.getByRole('button', { name: 'Garder ma version locale' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The refusal sent the user to the dialog; once it is settled, its message is over.
    await expect.poll(() => refusal.count()).toBe(0);
    // The kept version reaches the server, and the first phone at its next poll.
    await expect
      .poll(() => ticketSheetText(amineOnPhone, 'MT-2055-CG'), { timeout: 20_000 })
      .toContain('Prince Ébaka — vu par Chloé');
    expect(pulled.length).toBeGreaterThan(0);
    await expect
      .poll(() => pulledWithDriver('Prince Ébaka — vu par Chloé'))
      .toEqual([expect.objectContaining({ utilisateur: 'chloe' })]);
  });

  it('offers a reader no write control', async () => {
    const page = await phone();
    await signInDirect(page, lea);
    await banner(page).getByText('Léa Ngouabi (Lecteur)').waitFor();
    await openTickets(page);
    await page.getByRole('button', { name: 'Actions pour PN-9104-CG' }).waitFor();
    expect(await page.getByRole('button', { name: /^Ajouter / }).count()).toBe(0);
    await page.getByRole('button', { name: 'Actions pour PN-9104-CG' }).click();
    const sheet = page.getByRole('dialog', { name: 'Actions pour PN-9104-CG' });
    await sheet.getByRole('button', { name: 'Ouvrir la fiche détaillée' }).waitFor();
    expect(await sheet.getByRole('button', { name: "Modifier l'enregistrement" }).count()).toBe(0);
    expect(await sheet.getByRole('button', { name: 'Supprimer' }).count()).toBe(0);
  });

  it('trains in its own database and sends nothing', async () => {
    const page = amineOnPhone;
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).click();
    await page.getByText('Mode formation — Données fictives isolées').waitFor();
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await typeNewTicket(page, 'FX-0001-CG', 'Élève Gardien Ébo');
    const before = pulled.length;
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await page.getByText('Enregistrement créé avec succès.').waitFor();
    const local = (await readStore(page, 'entrees_parking')) as Record<string, unknown>[];
    expect(local).toEqual([
      expect.objectContaining({ conducteur: 'Élève Gardien Ébo', est_formation: true }),
    ]);
    await pull();
    expect(pulled.length).toBe(before);
    await page.getByRole('button', { name: 'Revenir au mode opérationnel' }).click();
    await page.getByRole('button', { name: 'Actions pour PN-9104-CG' }).waitFor();
    expect(await page.getByRole('button', { name: 'Actions pour FX-0001-CG' }).count()).toBe(0);
  });

  it('keeps a change that met a newer version while replaying, until it is discarded', async () => {
    const page = amineOnPhone;
    await page.context().setOffline(true);
    await editTicket(page, 'MT-2055-CG');
    await typeDriver(page, 'Prince Ebaka (hors ligne)');
    await page.getByRole('button', { name: 'Mettre à jour' }).click();
    await page.getByTestId('compteur-brouillons-wifi').waitFor();
    await editTicket(chloeOnPhone, 'MT-2055-CG');
    await typeDriver(chloeOnPhone, 'Prince Ebaka (au guichet)');
    await chloeOnPhone.getByRole('button', { name: 'Mettre à jour' }).click();
    await chloeOnPhone.getByText('Modifications enregistrées.').waitFor();

    await page.context().setOffline(false);
    const dialog = page.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });
    await dialog.waitFor({ timeout: 20_000 });
    await dialog.getByRole('button', { name: 'Reporter' }).click();
    await page.getByTestId('compteur-brouillons-wifi').waitFor({ state: 'detached' });
    const kept = page.getByTestId('btn-refusees-wifi');
    await expect.poll(() => kept.textContent()).toBe('1 opération(s) non synchronisée(s)');
    await kept.click();
    const list = page.getByRole('dialog', { name: 'Opérations non synchronisées' });
    await list.getByText('Conflit de version : cette fiche a été modifiée ailleurs.').waitFor();
    await list.getByRole('button', { name: 'Retirer' }).click();
    await kept.waitFor({ state: 'detached' });
    expect(
      await page.evaluate(() =>
        JSON.parse(localStorage.getItem('kavori-wifi-offline-queue') ?? '[]'),
      ),
    ).toEqual([]);
    await expect
      .poll(() => ticketSheetText(page, 'MT-2055-CG'), { timeout: 20_000 })
      .toContain('Prince Ebaka (au guichet)');
  });

  /**
   * Reloads the page while the Wi-Fi drops: the page and its files come from the server, which
   * is stopped (through kavori-host-cli) as the page's first request to the API leaves, so that
   * request and every later one meet a server that does not answer.
   */
  async function reloadAsTheServerStops(page: Page): Promise<void> {
    let stopped = false;
    await page.route('**/api/wifi/info', async (route) => {
      if (!stopped) {
        stopped = true;
        await call('arreter_serveur_wifi');
      }
      await route.continue();
    });
    await page.reload();
    await expect.poll(() => stopped).toBe(true);
    // A request still in the handler when it goes is let through by Playwright itself; the
    // handler's own `continue` then has nothing left to do.
    await page.unrouteAll({ behavior: 'ignoreErrors' });
  }

  it('stays signed in when reloaded while the server is silent, and replays its queue once it answers', async () => {
    const page = amineOnPhone;
    await reloadAsTheServerStops(page);
    // Signed in and offline: the session and the account kept by the tab, no join screen.
    await banner(page)
      .getByText('Hors ligne (brouillons locaux actifs) · Amine Koné (Opérateur)')
      .waitFor({ timeout: 20_000 });
    expect(await page.getByTestId('ecran-rejoindre-equipe').count()).toBe(0);
    await page
      .getByRole('heading', { name: 'Tableau de bord — Parking Océan Pointe-Noire' })
      .waitFor();
    await shotBothThemes(page, 'recharge-hors-ligne');

    await openTickets(page);
    await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
    await typeNewTicket(page, 'KV-7730-CG', 'Mme Ossété — clé déposée à l’accueil');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await page
      .getByText(
        'Hors ligne : opération mise en brouillon local et sera synchronisée au retour du Wi-Fi.',
      )
      .waitFor();
    await expect(page.getByTestId('compteur-brouillons-wifi').textContent()).resolves.toBe(
      ' · 1 opération(s) en attente',
    );

    expect(await startServer(port)).toBe(port);
    await banner(page).getByText('Connecté au Wi-Fi équipe').waitFor({ timeout: 30_000 });
    await page.getByTestId('compteur-brouillons-wifi').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Actions pour KV-7730-CG' }).waitFor();
    await page.getByRole('button', { name: 'Actions pour BZ-4821-CG' }).waitFor();
    await expect
      .poll(() => pulledWithDriver('Mme Ossété — clé déposée à l’accueil'))
      .toEqual([expect.objectContaining({ utilisateur: 'amine' })]);
  });

  it('reloaded while the server is silent, is signed out once it answers if the owner revoked it meanwhile', async () => {
    const page = await phone();
    await signInDirect(page, lea);
    await reloadAsTheServerStops(page);
    await banner(page)
      .getByText('Hors ligne (brouillons locaux actifs) · Léa Ngouabi')
      .waitFor({ timeout: 20_000 });
    await revokeSessionsOf('lea');
    expect(await startServer(port)).toBe(port);
    await page.getByTestId('ecran-rejoindre-equipe').waitFor({ timeout: 30_000 });
    // A start keeps only the sessions still valid, so the server no longer knows this one.
    await expect.poll(() => joinError(page).textContent()).toBe('Session inconnue ou expirée.');
    expect(
      await page.evaluate(() => sessionStorage.getItem('kavori-wifi-secondary-token')),
    ).toBeNull();
  });

  it('is signed out when the owner revokes the device', async () => {
    await revokeSessionsOf('amine');
    await amineOnPhone.getByTestId('ecran-rejoindre-equipe').waitFor({ timeout: 20_000 });
    await expect
      .poll(() => joinError(amineOnPhone).textContent())
      .toBe('Session révoquée par le Propriétaire.');
  });
});
