/**
 * A car leaves from a phone on the shop's Wi-Fi, every part real: the owner's page with
 * kavori-host-cli as its host bridge shares over the LAN server on the loopback; a guard's phone
 * joins, reads the park on its dashboard, and confirms "Sortie" of a parked ticket with a double
 * tap. The owner's database takes one ticket update and one cash receipt, both under the guard's
 * name, and the phone's park card counts the car out.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { AuditEntry } from '../ui/core/journal';
import { readStore } from './support/app';
import { LAN_NAME, retype } from './support/lan-phone';
import { openOwnerAndPhone, type OwnerAndPhone } from './support/owner-and-phone';
import { saveShot } from './support/shots';

let opened: OwnerAndPhone | undefined;
let owner: Page;
let phone: Page;

beforeAll(async () => {
  opened = await openOwnerAndPhone();
  ({ owner, phone } = opened);
});

afterAll(async () => {
  await opened?.close();
});

type Row = Record<string, unknown>;
const ownerRows = async (store: string) => (await readStore(owner, store)) as Row[];
const PLATE = 'BZ-4821-CG';

describe('a car leaving from a phone over the LAN', () => {
  it('updates the ticket once and posts one receipt on the owner’s device', async () => {
    await owner.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect.poll(async () => (await ownerRows('entrees_parking')).length).toBe(3);
    const before = (await ownerRows('entrees_parking')).find(
      (t) => t['immatriculation'] === PLATE,
    )!;
    const receiptsBefore = (await ownerRows('caisse_parking')).length;

    await owner
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: 'Équipe' })
      .click();
    await owner.getByLabel('Nom complet *').pressSequentially('Aimé Moukala');
    await owner.getByLabel('Identifiant *').pressSequentially('aime');
    await owner.getByLabel('Mot de passe *').pressSequentially('Départ#42');
    await owner.getByLabel('PIN (6 chiffres) *').pressSequentially('135790');
    await owner.getByRole('button', { name: 'Créer collaborateur & invitation 15 min' }).click();
    const message = owner.getByTestId('message-equipe');
    await message.filter({ hasText: /^Collaborateur créé/ }).waitFor();
    const code = /Invitation (\d{6})/.exec((await message.textContent()) ?? '')![1]!;
    await owner.getByTestId('btn-toggle-wifi').click();
    const badge = owner.getByTestId('badge-serveur-wifi');
    await expect.poll(() => badge.textContent()).toMatch(/^Actif · http:\/\/[\d.]+:\d+$/);
    const port = Number(new URL((await badge.textContent())!.replace('Actif · ', '')).port);

    await phone.goto(`http://${LAN_NAME}:${port}/rejoindre-equipe?invite=${code}`);
    await phone.getByRole('button', { name: "Valider le code d'invitation" }).click();
    await phone
      .getByLabel('Mot de passe initial (remis par le Propriétaire) *')
      .pressSequentially('Départ#42');
    await phone.getByLabel('Code PIN initial à 6 chiffres *').pressSequentially('135790');
    await phone
      .getByLabel('Nouveau mot de passe personnel (6+ car.) *')
      .pressSequentially('Perso€2026');
    await phone.getByLabel('Confirmer le nouveau mot de passe *').pressSequentially('Perso€2026');
    await phone.getByLabel('Nouveau PIN (6 chiffres) *').pressSequentially('864209');
    await phone.getByLabel('Confirmer le nouveau PIN *').pressSequentially('864209');
    await phone
      .getByRole('button', { name: "Enregistrer mes accès et ouvrir l'application" })
      .click();
    await phone
      .getByTestId('statut-wifi-secondaire')
      .getByText('Connecté au Wi-Fi équipe · Aimé Moukala (Opérateur)')
      .waitFor({ timeout: 90_000 });

    // The phone's dashboard reads the park from its snapshot: the pick-up is inside, in zone D.
    const zoneD = phone.getByTestId('parc-maintenant').getByTestId('zone-d');
    await expect.poll(() => zoneD.textContent(), { timeout: 15_000 }).toMatch(/^Zone D1/);
    await saveShot(phone, 'lan-phone-park-cards', { fullPage: true });

    await phone.getByTestId('acces-module1').click();
    await phone.getByRole('button', { name: `Actions pour ${PLATE}` }).click();
    await phone
      .getByRole('dialog', { name: `Actions pour ${PLATE}` })
      .getByRole('button', { name: 'Sortie', exact: true })
      .click();
    const dialog = phone.getByRole('dialog', { name: `Sortie du véhicule ${PLATE}` });
    const remaining = ((await dialog.getByTestId('sortie-reste').textContent()) ?? '').replace(
      /\D/g,
      '',
    );
    expect(Number(remaining)).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Airtel Money' }).click();
    await retype(phone.locator('#sortie-recu'), remaining);
    await expect.poll(() => dialog.getByTestId('sortie-monnaie').textContent()).toMatch(/^0 FCFA$/);
    await dialog.getByRole('button', { name: 'Confirmer la sortie' }).dblclick();
    await dialog.waitFor({ state: 'detached' });
    await phone.getByText(new RegExp(`^Sortie enregistrée : ${PLATE}`)).waitFor();

    // On the owner's device: the ticket changed once, one receipt for what was received.
    await expect
      .poll(
        async () =>
          (await ownerRows('entrees_parking')).find((t) => t['immatriculation'] === PLATE)?.[
            'statut'
          ],
        { timeout: 15_000 },
      )
      .toBe('Sorti & Réglé');
    const after = (await ownerRows('entrees_parking')).find((t) => t['immatriculation'] === PLATE)!;
    expect(after).toMatchObject({
      mode_paiement: 'Airtel Money',
      reste_a_payer: 0,
      version_enregistrement: Number(before['version_enregistrement']) + 1,
    });
    await expect
      .poll(async () => (await ownerRows('caisse_parking')).length, { timeout: 15_000 })
      .toBe(receiptsBefore + 1);
    const receipts = (await ownerRows('caisse_parking')).filter((r) =>
      String(r['libelle_operation']).includes(PLATE),
    );
    expect(receipts).toHaveLength(1);
    expect(receipts[0]).toMatchObject({
      type_operation: 'Recette tickets journaliers',
      mode_paiement: 'Airtel Money',
      montant_entree: Number(remaining),
    });
    expect(String(receipts[0]!['observations'])).toContain(String(before['id']));
    const journal = (await readStore(owner, 'journal')) as AuditEntry[];
    const byGuard = (target: string) =>
      journal.filter((e) => e.cible === target && e.utilisateur === 'aime');
    expect(byGuard(`entrees_parking:${String(before['id'])}`)).toHaveLength(1);
    expect(byGuard(`caisse_parking:${String(receipts[0]!['id'])}`)).toHaveLength(1);

    // Back on the phone's dashboard, the car is counted out: zone D, without places of its own,
    // leaves the card with its last car.
    await phone.getByRole('button', { name: 'Menu principal — Modules' }).click();
    await phone
      .getByRole('navigation', { name: 'Menu principal' })
      .getByRole('button', { name: 'Tableau de bord' })
      .click();
    await phone.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
    await phone.getByTestId('parc-maintenant').getByTestId('zone-c').waitFor();
    await expect.poll(() => zoneD.count(), { timeout: 15_000 }).toBe(0);
  });
});
