// A phone's change that the LAN server accepted against its copy, while the owner had changed the
// same ticket on the principal device in the seconds before that copy was brought up to date: the
// principal keeps the phone's change instead of writing it over the owner's, shows both in the
// conflict dialog (also after a reload), and writes the one the owner chooses. The real LAN server
// runs in kavori-host-cli; the phone is played by HTTP requests from the test to 127.0.0.1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { putAccount, readStore } from './support/app';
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

const ID = 'ex-module1-1';
const OWNER_TEXT = 'M. Ayessa (poste maître)';
const PHONE_TEXT = 'Mme Tchicaya (téléphone)';

let principal: PrincipalDevice;
let host: HostCli;
let page: Page;
let port = 0;
let token = '';
/** Set just before the owner saves: the phone's change to send before that save is published. */
let beforeOwnerPublication: (() => Promise<void>) | undefined;

beforeAll(async () => {
  // The page's real host, with one hook: the publication carrying the owner's change waits until
  // the phone's change has reached the server, as it would when the phone is a little faster.
  principal = await openPrincipalDevice((real) => ({
    home: real.home,
    close: () => real.close(),
    async call(cmd, args = {}) {
      const publication = cmd === 'maj_partielle_snapshot_wifi' || cmd === 'maj_snapshot_wifi';
      const text = String(args['changementsJson'] ?? args['snapshotJson'] ?? '');
      if (publication && beforeOwnerPublication && text.includes(OWNER_TEXT)) {
        const send = beforeOwnerPublication;
        beforeOwnerPublication = undefined;
        await send();
      }
      return real.call(cmd, args);
    },
  }));
  ({ host, page } = principal);
});

afterAll(async () => {
  await principal?.close();
});

const shot = (name: string) => saveShot(page, name);

const phone = (method: 'GET' | 'POST', path: string, body?: object) =>
  phoneRequest(port, method, path, body, token);

/** The ticket as the server's copy holds it, which is what the phone sees. */
async function phoneTicket(): Promise<Record<string, unknown>> {
  const snapshot = await phone('GET', '/api/wifi/snapshot');
  const tables = snapshot.json['tables'] as Record<string, Record<string, unknown>[]>;
  return tables['entrees_parking']!.find((r) => r['id'] === ID)!;
}

const stored = async () =>
  ((await readStore(page, 'entrees_parking')) as Record<string, unknown>[]).find(
    (r) => r['id'] === ID,
  )!;

const journal = () => journalOf(page);
const pendingOnHost = () => pendingOf(host);

const keptNotice = () =>
  page.getByText(
    "Modifications d'appareils secondaires en conflit avec les vôtres (1) : rien n'a été écrasé, elles attendent votre choix.",
  );

async function openTeam(): Promise<void> {
  await page
    .getByRole('navigation', { name: 'Navigation principale' })
    .getByRole('button', { name: 'Équipe' })
    .click();
  await page.getByRole('heading', { name: 'Partage Wi-Fi local multi-appareils' }).waitFor();
}

const dialog = () => page.getByRole('dialog', { name: 'Résolution de conflit de synchronisation' });

async function setTheme(theme: 'clair' | 'sombre'): Promise<void> {
  const current = () => page.evaluate(() => document.documentElement.dataset['theme']);
  if ((await current()) === theme) return;
  await page.evaluate((t) => localStorage.setItem('kavori-theme', t), theme);
  await page.evaluate((t) => {
    document.documentElement.dataset['theme'] = t;
  }, theme);
  await expect.poll(current).toBe(theme);
}

async function expectConflictShown(): Promise<void> {
  const sheet = dialog();
  await sheet.getByRole('heading', { name: 'Conflit de synchronisation (1 restant)' }).waitFor();
  await sheet.getByText('Conflit Wi-Fi (HTTP 409)').waitFor();
  await sheet
    .getByText('Version distante envoyée par aime depuis un appareil secondaire.')
    .waitFor();
  const row = sheet.getByRole('row', { name: /Conducteur \/ Propriétaire/ });
  expect(await row.locator('td').allTextContents()).toEqual([OWNER_TEXT, PHONE_TEXT]);
  await sheet.getByRole('columnheader', { name: 'Ma version locale (v2)' }).waitFor();
  await sheet.getByRole('columnheader', { name: 'Version distante / Maître (v2)' }).waitFor();
}

describe('a phone’s change made over an older copy of a ticket the owner just changed', () => {
  it('is kept, not written over the owner’s change, and the server gets the owner’s again', async () => {
    await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await page.getByTestId('acces-module1').getByText('3').waitFor();
    await putAccount(page, {
      identifiant: 'aime',
      nomComplet: 'Aimé Moukala',
      role: 'gestionnaire',
      pin: '135790',
    });
    await openTeam();
    await page.getByTestId('btn-toggle-wifi').click();
    const badge = page.getByTestId('badge-serveur-wifi');
    await expect.poll(() => badge.textContent()).toMatch(/^Actif · http:\/\/[\d.]+:\d+$/);
    port = Number(new URL((await badge.textContent())!.replace('Actif · ', '')).port);

    const salt = await phone('GET', '/api/wifi/salt?identifiant=aime');
    const login = await phone('POST', '/api/wifi/login', {
      identifiant: 'aime',
      pin_hash_hex: await hash('135790', String(salt.json['sel_hex'])),
      mot_de_passe_hash_hex: '0'.repeat(64),
      device_label: 'Android · Chrome',
    });
    expect(login.status, JSON.stringify(login.json)).toBe(200);
    token = String(login.json['token']);
    const seen = await phoneTicket();
    expect(seen['version_enregistrement']).toBe(1);

    // The phone edits the version 1 it has; its change reaches the server after the owner saved
    // version 2 here, and before that save was published.
    let accepted: { status: number; json: Record<string, unknown> } | undefined;
    beforeOwnerPublication = async () => {
      accepted = await phone('POST', '/api/wifi/mutate', {
        op_uuid: 'op-tel-1',
        type: 'upsert',
        table: 'entrees_parking',
        record: { ...seen, conducteur: PHONE_TEXT },
        base_version: 1,
        cree_le: new Date().toISOString(),
      });
    };
    await page
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: /Tickets/ })
      .first()
      .click();
    await page.locator(`tr[data-id="${ID}"]`).getByRole('button', { name: 'Modifier' }).click();
    const driver = page.locator('#f-conducteur');
    await driver.clear();
    await driver.pressSequentially(OWNER_TEXT);
    await page.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
    await page.getByText('Modifications enregistrées.').waitFor();

    // The server checked the phone's change against its copy, still at version 1: accepted.
    await expect.poll(() => accepted?.status, { timeout: 10_000 }).toBe(200);
    await expectConflictShown();
    expect(await stored()).toMatchObject({ conducteur: OWNER_TEXT, version_enregistrement: 2 });
    // Kept and acknowledged: the server hands it over no more.
    await expect.poll(() => pendingOnHost(), { timeout: 10_000 }).toEqual([]);
    const kept = (await journal()).filter((e) => e.action === 'CONFLIT_WIFI_EN_ATTENTE');
    expect(kept.map((e) => [e.utilisateur, e.cible, e.details])).toEqual([
      ['aime', `entrees_parking:${ID}`, 'op_uuid=op-tel-1'],
    ]);
    // The server's copy, which showed the phone's change, has the owner's record again.
    await expect
      .poll(async () => (await phoneTicket())['conducteur'], { timeout: 10_000 })
      .toBe(OWNER_TEXT);

    // Postponed, it stays listed on the sharing card, which shows it again.
    await dialog().getByRole('button', { name: 'Reporter' }).click();
    await expect.poll(() => dialog().count()).toBe(0);
    await openTeam();
    await keptNotice().waitFor();
    await page.setViewportSize({ width: 390, height: 844 });
    await keptNotice().scrollIntoViewIfNeeded();
    await shot('partage-conflit-390-clair');
    await page.setViewportSize({ width: 1200, height: 900 });
    await keptNotice().scrollIntoViewIfNeeded();
    await shot('partage-conflit-1200-clair');
    await page.getByRole('button', { name: 'Comparer les versions' }).click();
    await expectConflictShown();
  });

  it('is still there after a reload, and the owner’s choice is written once', async () => {
    await page.reload();
    await backToDashboard(page, 'Direction');
    await expectConflictShown();
    for (const theme of ['clair', 'sombre'] as const) {
      await setTheme(theme);
      for (const width of [1200, 390]) {
        await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
        await shot(`conflit-wifi-maitre-${width}-${theme}`);
      }
    }
    await page.setViewportSize({ width: 1200, height: 900 });
    await setTheme('clair');

    const entries = (await journal()).length;
    // A person may click twice: the choice is written once.
    await dialog().getByRole('button', { name: 'Prendre la version distante' }).dblclick();
    await expect.poll(() => dialog().count()).toBe(0);
    // The record is named as a person knows it.
    await page
      .getByText('Conflit résolu sur TKT-MRV-001 — BZ-4821-CG (version distante appliquée).')
      .waitFor();
    expect(await stored()).toMatchObject({ conducteur: PHONE_TEXT, version_enregistrement: 3 });
    const written = (await journal()).slice(entries);
    expect(written.map((e) => [e.utilisateur, e.action, e.cible, e.details])).toEqual([
      ['Direction', 'CONFLIT_RESOLU_DISTANT', `entrees_parking:${ID}`, 'version=3'],
    ]);
    await expect
      .poll(async () => (await phoneTicket())['conducteur'], { timeout: 10_000 })
      .toBe(PHONE_TEXT);
    expect((await phoneTicket())['version_enregistrement']).toBe(3);

    await openTeam();
    await expect.poll(() => keptNotice().count()).toBe(0);
    // Settled: nothing is kept any more for a later start.
    const meta = (await readStore(page, 'meta')) as { cle: string; valeur: unknown }[];
    expect(meta.find((row) => row.cle === 'conflits_wifi')?.valeur).toEqual([]);
  });
});
