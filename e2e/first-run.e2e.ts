// The first-run assistant typed key by key: the business name is on the first step, and a refused
// PIN brings the person back to that step with the message beside the field it is about.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { OWNER_PIN, openApp } from './support/app';
import { serveDist, type StaticServer } from './support/browser';
import { saveShot } from './support/shots';

let server: StaticServer;

beforeAll(async () => {
  server = await serveDist();
});

afterAll(async () => {
  await server?.close();
});

it.each([
  [
    'a PIN too short',
    '24681',
    '24681',
    'Code PIN personnel (6 chiffres) *',
    /exactement 6 chiffres/,
  ],
  ['a confirmation that differs', OWNER_PIN, '246801', 'Confirmer le code PIN *', /PIN/],
])('%s shows beside its field, on its step', async (_, pin, confirmation, label, message) => {
  const app = await openApp({ server, viewport: { width: 390, height: 844 } });
  try {
    const page = app.page;
    await page.getByText("Initialisation de l'appareil maître").waitFor();
    const identifiant = page.getByLabel('Identifiant du Propriétaire *');
    await identifiant.click();
    await identifiant.pressSequentially('Mâ Direction');
    await page.getByLabel('Nom de votre structure').pressSequentially('Parc Ébène & Fils');
    await page.getByLabel('Code PIN personnel (6 chiffres) *').pressSequentially(pin);
    await page.getByLabel('Confirmer le code PIN *').pressSequentially(confirmation);
    await page.getByRole('button', { name: 'Configurer ma structure' }).click();
    await page.getByLabel('Ville de signature').waitFor();
    await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();

    // Back on the first step, the message is the field's own description, and the field has
    // the focus.
    const field = page.getByLabel(label);
    await field.waitFor();
    await expect.poll(() => field.getAttribute('aria-invalid')).toBe('true');
    const described = await field.getAttribute('aria-describedby');
    const error = page.locator(`[id="${described}"]`);
    expect(await error.textContent()).toMatch(message);
    expect(await page.getByRole('alert').count()).toBe(1);
    await expect.poll(() => field.evaluate((input) => input === document.activeElement)).toBe(true);
    // Under the field, not under the form.
    const [fieldBox, errorBox] = await Promise.all([field.boundingBox(), error.boundingBox()]);
    expect(errorBox!.y).toBeGreaterThanOrEqual(fieldBox!.y + fieldBox!.height - 1);
    expect(errorBox!.y - (fieldBox!.y + fieldBox!.height)).toBeLessThan(40);

    for (const theme of ['clair', 'sombre']) {
      await page.evaluate((t) => (document.documentElement.dataset['theme'] = t), theme);
      await saveShot(page, `assistant-erreur-${pin.length}-${theme}`, { fullPage: true });
    }

    // Corrected, the owner is created with the business name typed on the first step.
    for (const name of ['Code PIN personnel (6 chiffres) *', 'Confirmer le code PIN *']) {
      await page.getByLabel(name).selectText();
      await page.getByLabel(name).pressSequentially(OWNER_PIN);
    }
    await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();
    await page.getByRole('heading', { name: 'Tableau de bord — Parc Ébène & Fils' }).waitFor();
  } finally {
    await app.close();
  }
});
