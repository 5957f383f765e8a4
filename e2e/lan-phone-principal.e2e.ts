/**
 * The owner's page and a phone's page together, every part real: the owner's UI in Chromium with
 * kavori-host-cli as its host bridge starts sharing from the team screen; a phone (its own
 * context, opening the server under a LAN name so that it is not a secure context) joins with
 * the invitation, personalises its first access and edits a ticket; the owner's database takes
 * the change with an audit entry naming the collaborator, and the owner's next change reaches
 * the phone through its polls.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { AuditEntry } from '../ui/core/journal';
import { readStore } from './support/app';
import { LAN_NAME, retype, ticketSheetText } from './support/lan-phone';
import { openOwnerAndPhone, type OwnerAndPhone } from './support/owner-and-phone';

let opened: OwnerAndPhone | undefined;
let owner: Page;
let phone: Page;
let port = 0;

beforeAll(async () => {
  opened = await openOwnerAndPhone();
  ({ owner, phone } = opened);
});

afterAll(async () => {
  await opened?.close();
});

const ownerTickets = async () =>
  (await readStore(owner, 'entrees_parking')) as Record<string, unknown>[];

describe('the owner and a phone', () => {
  let code = '';

  it('shares from the team screen', async () => {
    await owner.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
    await expect.poll(async () => (await ownerTickets()).length).toBe(3);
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
    code = /Invitation (\d{6})/.exec((await message.textContent()) ?? '')![1]!;
    await owner.getByTestId('btn-toggle-wifi').click();
    const badge = owner.getByTestId('badge-serveur-wifi');
    await expect.poll(() => badge.textContent()).toMatch(/^Actif · http:\/\/[\d.]+:\d+$/);
    port = Number(new URL((await badge.textContent())!.replace('Actif · ', '')).port);
  });

  it('takes the phone in and applies its change under the collaborator’s name', async () => {
    await phone.goto(`http://${LAN_NAME}:${port}/rejoindre-equipe?invite=${code}`);
    await phone.getByRole('button', { name: "Valider le code d'invitation" }).click();
    await phone.getByTestId('bloc-personnalisation-premier-acces').waitFor();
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
    await expect
      .poll(() => phone.getByTestId('total-enregistrements').textContent(), { timeout: 15_000 })
      .toContain('15');

    await phone.getByTestId('acces-module1').click();
    await phone.getByRole('button', { name: 'Actions pour PN-9104-CG' }).click();
    await phone.getByRole('button', { name: "Modifier l'enregistrement" }).click();
    await retype(
      phone.locator('[data-cle=conducteur] input'),
      'Mme Josiane Kimbembé — clés au poste',
    );
    await phone.getByRole('button', { name: 'Mettre à jour' }).click();
    await phone.getByText('Modifications enregistrées.').waitFor();

    await expect
      .poll(
        async () =>
          (await ownerTickets()).find((t) => t['immatriculation'] === 'PN-9104-CG')?.['conducteur'],
        { timeout: 15_000 },
      )
      .toBe('Mme Josiane Kimbembé — clés au poste');
    const ticket = (await ownerTickets()).find((t) => t['immatriculation'] === 'PN-9104-CG')!;
    const entries = (await readStore(owner, 'journal')) as AuditEntry[];
    expect(
      entries.find(
        (e) => e.cible === `entrees_parking:${String(ticket['id'])}` && e.utilisateur === 'aime',
      ),
    ).toBeTruthy();
  });

  it('shows the phone a change made on the owner’s page at its next poll', async () => {
    await owner
      .getByRole('navigation', { name: 'Navigation principale' })
      .getByRole('button', { name: /Tickets/ })
      .first()
      .click();
    // The row's own edit button sits past the table's visible width: the record view has one.
    await owner
      .locator('tr[data-id]')
      .filter({ hasText: 'MT-2055-CG' })
      .getByRole('button', { name: /^Ouvrir/ })
      .click();
    await owner.getByRole('button', { name: 'Modifier', exact: true }).click();
    await retype(owner.locator('[data-cle=conducteur] input'), 'M. Noël Ngakosso (relève)');
    await owner.getByRole('button', { name: 'Mettre à jour' }).click();
    await owner.getByText('Modifications enregistrées.').waitFor();

    await expect
      .poll(() => ticketSheetText(phone, 'MT-2055-CG'), { timeout: 20_000 })
      .toContain('M. Noël Ngakosso (relève)');
  });
});
