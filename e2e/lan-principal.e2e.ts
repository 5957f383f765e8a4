// LAN sharing from the principal device: the real LAN server run by kavori-host-cli, the owner's UI
// in Chromium with that host as its bridge, and a phone played by plain HTTP requests from the test
// to 127.0.0.1 (join by code, first sign-in, a ticket changed). Nothing leaves the loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { readStore } from './support/app';
import type { HostCli } from './support/host-bridge';
import {
  backToDashboard,
  journalOf,
  nodeCredentialHash as hash,
  openPrincipalDevice,
  pendingOnHost as pendingOf,
  phoneRequest,
  type PrincipalDevice,
} from './support/principal';
import { saveShot } from './support/shots';

let principal: PrincipalDevice;
let host: HostCli;
let page: Page;
let port = 0;

beforeAll(async () => {
  principal = await openPrincipalDevice();
  ({ host, page } = principal);
});

afterAll(async () => {
  await principal?.close();
});

const shot = (name: string) => saveShot(page, name, { fullPage: true });

const message = () => page.getByTestId('message-equipe');
const badge = () => page.getByTestId('badge-serveur-wifi');
const toggle = () => page.getByTestId('btn-toggle-wifi');
const devices = () => page.getByRole('table', { name: 'Appareils connectés' });

async function openTeam(): Promise<void> {
  await page
    .getByRole('navigation', { name: 'Navigation principale' })
    .getByRole('button', { name: 'Équipe' })
    .click();
  await page.getByRole('heading', { name: 'Partage Wi-Fi local multi-appareils' }).waitFor();
}

/** The theme as the header's button leaves it, on a wide screen (screenshots are taken in both). */
async function setTheme(theme: 'clair' | 'sombre'): Promise<void> {
  const current = () => page.evaluate(() => document.documentElement.dataset['theme']);
  if ((await current()) === theme) return;
  await page.getByRole('button', { name: 'Changer de thème' }).click();
  await expect.poll(current).toBe(theme);
}

const journal = () => journalOf(page);
const pendingOnHost = () => pendingOf(host);
const phone = (method: 'GET' | 'POST', path: string, body?: object, token?: string) =>
  phoneRequest(port, method, path, body, token);

const ticket = (id: string, op: string, conducteur: string) => ({
  op_uuid: op,
  type: 'upsert',
  table: 'entrees_parking',
  record: {
    id,
    numero_ticket: `ENT-2026-${id.slice(-4)}`,
    date_entree: '14/12/2026',
    immatriculation: 'BZ-4821-CG',
    type_vehicule: 'Voiture tourisme',
    conducteur,
    zone_place: 'Zone C — Passage journalier',
    quantite: 1,
    prix_unitaire: 1000,
    montant_total: 1000,
    montant_verse: 1000,
    reste_a_payer: 0,
    mode_paiement: 'Espèces',
    statut: 'Stationné (en cours)',
  } as Record<string, unknown>,
  cree_le: new Date().toISOString(),
});

describe('LAN sharing from the principal device', () => {
  let code = '';
  let token = '';
  let newSalt = '';

  it('starts sharing with its badge, message and audit entry', async () => {
    await openTeam();
    await expect.poll(() => badge().textContent()).toBe('Serveur Wi-Fi arrêté');
    await shot('partage-1200-arrete-clair');
    await page.getByLabel('Nom complet *').pressSequentially('Aimé Moukala');
    await page.getByLabel('Identifiant *').pressSequentially('aime');
    await page.getByLabel('Mot de passe *').pressSequentially('Départ#42');
    await page.getByLabel('PIN (6 chiffres) *').pressSequentially('135790');
    await page.getByRole('button', { name: 'Créer collaborateur & invitation 15 min' }).click();
    await message()
      .filter({ hasText: /^Collaborateur créé/ })
      .waitFor();
    code = /Invitation (\d{6})/.exec((await message().textContent()) ?? '')![1]!;

    // A person may click twice: one start only.
    await toggle().dblclick();
    await expect.poll(() => badge().textContent()).toMatch(/^Actif · http:\/\/[\d.]+:\d+$/);
    const urlBase = (await badge().textContent())!.replace('Actif · ', '');
    port = Number(new URL(urlBase).port);
    await expect
      .poll(() => message().textContent())
      .toBe(
        `Partage Wi-Fi local actif sur ${urlBase}. Vos collaborateurs peuvent scanner le QR Code ou ouvrir le lien d'invitation.`,
      );
    expect(await toggle().textContent()).toContain('Arrêter le partage Wi-Fi');
    // The displayed invitation now links to the server's address.
    await page.getByText(`Lien exact : ${urlBase}/rejoindre-equipe?invite=${code}`).waitFor();
    const starts = (await journal()).filter((e) => e.action === 'DEMARRAGE_WIFI_LOCAL');
    expect(starts.map((e) => [e.utilisateur, e.cible, e.details])).toEqual([
      ['Direction', urlBase, 'actif'],
    ]);
    await page.getByText('Appareils secondaires connectés (0)').waitFor();
    await shot('partage-1200-actif-clair');
  });

  it('takes a phone’s first sign-in and its ticket, journaled under the collaborator', async () => {
    const joined = await phone('POST', '/api/wifi/rejoindre', { code });
    expect(joined.status).toBe(200);
    const salt = String(joined.json['sel_hex']);
    newSalt = 'a1'.repeat(16);
    const login = await phone('POST', '/api/wifi/login', {
      identifiant: 'aime',
      pin_hash_hex: await hash('135790', salt),
      mot_de_passe_hash_hex: await hash('Départ#42', salt),
      code_invite: code,
      nouveau_sel_hex: newSalt,
      nouveau_pin_hash_hex: await hash('864209', newSalt),
      nouveau_mdp_hash_hex: await hash('Perso€2026', newSalt),
      device_label: 'Android · Chrome',
    });
    expect(login.status, JSON.stringify(login.json)).toBe(200);
    token = String(login.json['token']);

    const sent = await phone(
      'POST',
      '/api/wifi/mutate',
      ticket('t-phone-0001', 'op-phone-1', 'Mme Ngoma'),
      token,
    );
    expect(sent.status).toBe(200);

    await expect
      .poll(async () => (await readStore(page, 'entrees_parking')).length, { timeout: 10_000 })
      .toBe(1);
    const [stored] = (await readStore(page, 'entrees_parking')) as Record<string, unknown>[];
    expect(stored).toMatchObject({
      id: 't-phone-0001',
      conducteur: 'Mme Ngoma',
      op_uuid: 'op-phone-1',
    });
    const entry = (await journal()).find((e) => e.cible === 'entrees_parking:t-phone-0001');
    expect(entry).toMatchObject({ utilisateur: 'aime', action: 'CREATION' });

    // The first access reached the owner's accounts: the member is now personalised.
    await page
      .getByRole('table', { name: "Membres de l'équipe" })
      .getByRole('row')
      .filter({ hasText: 'aime' })
      .getByText('Personnalisé')
      .waitFor();
    const accounts = (await readStore(page, 'comptes')) as Record<string, unknown>[];
    expect(accounts.find((a) => a['identifiant'] === 'aime')).toMatchObject({
      sel_hex: newSalt,
      premier_acces: false,
    });
    // Applied and acknowledged: nothing is left pending on the host.
    expect(await pendingOnHost()).toEqual([]);
  });

  it('refuses forged records with the field named, and stores none of them', async () => {
    const forged: [string, Record<string, unknown>, string][] = [
      ['a count in words', { quantite: 'deux' }, 'Champ « Jours / Tranches » : nombre attendu.'],
      [
        'an impossible date',
        { date_entree: '99/99/2026' },
        'Champ « Date entrée » : Le mois doit être compris entre 01 et 12.',
      ],
      [
        'a status not offered',
        { statut: 'Inventé' },
        'Champ « État véhicule » : valeur hors de la liste proposée.',
      ],
      [
        'a driver name of 600 characters',
        { conducteur: 'x'.repeat(600) },
        'Champ « Conducteur / Propriétaire » : texte trop long (500 caractères au plus).',
      ],
      [
        'a driver name of 100 000 characters',
        { conducteur: 'x'.repeat(100_000) },
        'Fiche trop volumineuse (64 Kio au plus).',
      ],
      ['an unknown member', { pirate: true }, 'Champ inconnu « pirate » pour ce registre.'],
    ];
    for (const [name, over, erreur] of forged) {
      const sent = ticket('t-forge-0001', `op-forge-${name}`, 'Mme Forge');
      sent.record = { ...sent.record, ...over };
      expect(await phone('POST', '/api/wifi/mutate', sent, token), name).toEqual({
        status: 400,
        json: { ok: false, erreur },
      });
    }
    // Nothing was accepted: nothing waits for the owner, and the phones never see them.
    expect(await pendingOnHost()).toEqual([]);
    const read = await phone('GET', '/api/wifi/snapshot', undefined, token);
    const tickets = (read.json['tables'] as Record<string, { id: string }[]>)['entrees_parking'];
    expect(tickets!.map((t) => t.id)).toEqual(['t-phone-0001']);
  });

  it('lists the connected device and revokes it', async () => {
    const row = devices().getByRole('row').filter({ hasText: 'Aimé Moukala (aime)' });
    await row.waitFor();
    expect(await row.locator('td').allTextContents()).toEqual([
      'Aimé Moukala (aime)',
      'Opérateur',
      'Android · Chrome',
      expect.stringMatching(/^\d{2}:\d{2}:\d{2}$/),
      'Révoquer cet appareil',
    ]);
    await shot('partage-1200-appareil-clair');
    await row.getByRole('button', { name: 'Révoquer cet appareil' }).dblclick();
    await expect
      .poll(() => message().textContent())
      .toBe('Appareil « aime (Android · Chrome) » déconnecté et révoqué immédiatement.');
    await page.getByText('Appareils secondaires connectés (0)').waitFor();
    const revocations = (await journal()).filter((e) => e.action === 'REVOCATION_APPAREIL_WIFI');
    expect(revocations).toHaveLength(1);
    expect(revocations[0]).toMatchObject({
      utilisateur: 'Direction',
      cible: 'aime (Android · Chrome)',
    });
    expect(revocations[0]!.details).toMatch(/^[0-9a-f]{10}$/);
    const refused = await phone('GET', '/api/wifi/snapshot', undefined, token);
    expect(refused).toEqual({
      status: 401,
      json: { ok: false, erreur: 'Session révoquée par le Propriétaire.' },
    });
  });

  it('loses nothing when the page dies between a pull and its apply', async () => {
    const login = await phone('POST', '/api/wifi/login', {
      identifiant: 'aime',
      pin_hash_hex: await hash('864209', newSalt),
      mot_de_passe_hash_hex: await hash('Perso€2026', newSalt),
      device_label: 'Tablette',
    });
    expect(login.status).toBe(200);
    token = String(login.json['token']);

    // The page goes away; a pull is made (as the page would) and never applied.
    await page.goto('about:blank');
    const sent = await phone(
      'POST',
      '/api/wifi/mutate',
      ticket('t-phone-0002', 'op-phone-2', 'M. Okemba'),
      token,
    );
    expect(sent.status).toBe(200);
    expect(await pendingOnHost()).toEqual(['op-phone-2']);
    expect(await pendingOnHost()).toEqual(['op-phone-2']);

    await page.goto(principal.server.url);
    // Sharing goes on behind the lock: the change is applied whether or not the owner unlocks.
    await expect
      .poll(async () => (await readStore(page, 'entrees_parking')).length, { timeout: 10_000 })
      .toBe(2);
    await backToDashboard(page, 'Direction');
    await expect.poll(() => pendingOnHost(), { timeout: 10_000 }).toEqual([]);
    const creations = (await journal()).filter((e) => e.cible === 'entrees_parking:t-phone-0002');
    expect(creations.map((e) => [e.utilisateur, e.action])).toEqual([['aime', 'CREATION']]);
    const stored = ((await readStore(page, 'entrees_parking')) as Record<string, unknown>[]).find(
      (r) => r['id'] === 't-phone-0002',
    );
    expect(stored).toMatchObject({ conducteur: 'M. Okemba', version_enregistrement: 1 });
  });

  it('sends an organisation change to the server alone, within a step', async () => {
    const before = await phone('GET', '/api/wifi/info');
    const revision = Number(before.json['revision']);
    await page.getByRole('button', { name: 'Paramètres' }).first().click();
    const name = page.getByLabel('Entreprise *');
    await name.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await name.pressSequentially('Parc du Plateau — Mfoa');
    await page.getByRole('button', { name: "Enregistrer l'identité" }).click();
    await expect
      .poll(async () => (await phone('GET', '/api/wifi/info')).json['structure_nom'], {
        timeout: 10_000,
      })
      .toBe('Parc du Plateau — Mfoa');
    // What changed since: the organisation only, no record sent again.
    const since = await phone('GET', `/api/wifi/snapshot?depuis=${revision}`, undefined, token);
    expect(since.status).toBe(200);
    expect(since.json).toMatchObject({
      partiel: true,
      structure: { nomOrganisme: 'Parc du Plateau — Mfoa' },
      tables: {},
      supprimes: [],
    });
  });

  it('publishes a snapshot of several megabytes in pieces after a reload', async () => {
    // Tickets written straight into the database: the reloaded page publishes them whole, in
    // pieces of about a megabyte, and the server puts the pieces back together.
    const count = 3000;
    await page.evaluate(
      (n) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('kavori_com_kavori_morvane');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction('entrees_parking', 'readwrite');
            for (let i = 0; i < n; i += 1) {
              tx.objectStore('entrees_parking').put({
                id: `t-lot-${String(i).padStart(5, '0')}`,
                op_uuid: `op-lot-${i}`,
                version_enregistrement: 1,
                immatriculation: `LT-${i}-CG`,
                conducteur: `Conducteur n° ${i} — « relève »`,
                observations: 'Véhicule contrôlé à l’entrée ; '.repeat(30),
                cree_le: '2026-12-01T08:00:00.000Z',
                modifie_le: '2026-12-01T08:00:00.000Z',
                est_exemple: false,
                est_formation: false,
              });
            }
            tx.oncomplete = () => {
              open.result.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      count,
    );
    await page.reload();
    const tickets = async () => {
      const answer = await phone('GET', '/api/wifi/snapshot', undefined, token);
      const tables = answer.json['tables'] as Record<string, Record<string, unknown>[]>;
      return tables['entrees_parking']!.filter((r) => String(r['id']).startsWith('t-lot-'));
    };
    await expect.poll(async () => (await tickets()).length, { timeout: 30_000 }).toBe(count);
    const last = (await tickets()).find((r) => r['id'] === 't-lot-02999');
    expect(last).toMatchObject({ conducteur: 'Conducteur n° 2999 — « relève »' });
    expect(JSON.stringify(await tickets()).length).toBeGreaterThan(2_000_000);
    await backToDashboard(page, 'Direction');
  });

  it('stops sharing with its message and audit entry', async () => {
    await openTeam();
    await expect.poll(() => badge().textContent()).toMatch(/^Actif · /);
    await page.setViewportSize({ width: 390, height: 844 });
    await shot('partage-390-actif-clair');
    await page.setViewportSize({ width: 1200, height: 900 });
    await setTheme('sombre');
    await shot('partage-1200-actif-sombre');
    await page.setViewportSize({ width: 390, height: 844 });
    await shot('partage-390-actif-sombre');
    await page.setViewportSize({ width: 1200, height: 900 });
    await setTheme('clair');

    await toggle().click();
    await expect.poll(() => badge().textContent()).toBe('Serveur Wi-Fi arrêté');
    await expect
      .poll(() => message().textContent())
      .toBe('Partage Wi-Fi local arrêté. Aucun appareil secondaire ne peut plus se connecter.');
    const stops = (await journal()).filter((e) => e.action === 'ARRET_WIFI_LOCAL');
    expect(stops.map((e) => [e.utilisateur, e.cible, e.details])).toEqual([
      ['Direction', 'serveur_lan', 'arrete'],
    ]);
    await expect(phone('GET', '/api/wifi/info')).rejects.toThrow();
  });
});
