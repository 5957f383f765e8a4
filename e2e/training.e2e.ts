// Training mode, the evaluation, the certificate download and the help screen in the real
// application, in Chromium.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seriousViolations } from './support/accessibility';
import { OWNER_ID, openApp, putAccount, readStore, type OpenedApp } from './support/app';

let app: OpenedApp;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), 'kavori-e2e-formation-'));
const shots = process.env['KAVORI_SCREENSHOTS'] ?? join(folder, 'captures');
mkdirSync(shots, { recursive: true });

const M1 = 'Tickets journaliers, entrées et sorties de véhicules';

beforeAll(async () => {
  app = await openApp({ viewport: { width: 1200, height: 800 }, owner: OWNER_ID, samples: true });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
});

const menu = (name: string) =>
  page.getByRole('navigation', { name: 'Navigation principale' }).getByRole('button', { name });
const total = () => page.getByTestId('total-enregistrements').locator('strong').textContent();
const rows = () => page.locator('.kavori-table tbody tr[data-id]').count();

/** Answers the open evaluation: right for the first `correct` questions, wrong for the rest. */
async function answer(correct: number, upTo = 5) {
  const quiz = page.getByTestId('quiz-formation');
  const rightOption = [0, 1, 1, 0, 1];
  for (let i = 0; i < upTo; i += 1) {
    const group = quiz.getByRole('group', { name: new RegExp(`^Question ${i + 1}/5 — `) });
    const option = i < correct ? rightOption[i]! : (rightOption[i]! + 1) % 3;
    await group.getByRole('radio').nth(option).click();
  }
}

it('keeps a training record apart from the dashboard and counts it on the training screen', async () => {
  const before = await total();
  await page.getByTestId('acces-module1').click();
  await page.getByRole('button', { name: 'Ajouter Ticket stationnement' }).click();
  await page.getByRole('button', { name: "S'entraîner sur ce formulaire" }).click();
  const banner = page.locator('.kavori-banner-formation');
  await banner.getByText('Mode formation — Données fictives isolées').waitFor();
  await page.getByRole('button', { name: 'Créer le premier élément' }).click();
  await page.locator('#f-immatriculation').pressSequentially('BZ-ÉCOLE-01');
  await page.locator('#f-conducteur').pressSequentially('Stagiaire Ngoma');
  await page.locator('#f-quantite').pressSequentially('1');
  await page.locator('#f-prix_unitaire').pressSequentially('500');
  await page.locator('#f-montant_verse').pressSequentially('500');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByText('Enregistrement créé avec succès.').waitFor();
  await expect.poll(rows).toBe(1);
  const stored = (await readStore(page, 'entrees_parking')) as Record<string, unknown>[];
  expect(stored.find((r) => r['immatriculation'] === 'BZ-ÉCOLE-01')).toMatchObject({
    est_formation: true,
  });

  await menu('Accueil').click();
  await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
  await expect.poll(total).toBe(before);
  await expect.poll(() => page.getByTestId('acces-module1').textContent()).toContain('3');

  await menu('Formation').click();
  const screen = page.getByTestId('ecran-formation');
  await screen
    .getByRole('heading', { name: 'Formation officielle — KAVORI Morvane Pro' })
    .waitFor();
  await screen
    .getByText(
      'Apprenant : proprietaire · Progression : 0 module(s) réussi(s) sur 5 (seuil de réussite : 14/20).',
    )
    .waitFor();
  await screen
    .locator('article', { hasText: M1 })
    .getByText(
      "Exercice guidé sur « Ticket stationnement » · Fiches d'entraînement créées : 1 · Note : À évaluer",
    )
    .waitFor();
});

it('refuses an incomplete evaluation, then scores, keeps the best and unlocks the certificate', async () => {
  const screen = page.getByTestId('ecran-formation');
  const card = screen.locator('article', { hasText: M1 });
  await card.getByText('À commencer').waitFor();

  await page.getByTestId('evaluer-module1').click();
  await page.getByRole('heading', { name: `Évaluation vérifiée — ${M1} (notée sur 20)` }).waitFor();
  await answer(5, 3);
  await page.getByTestId('soumettre-quiz-formation').click();
  await screen
    .getByText("Répondez à l'ensemble des 5 questions avant de valider votre évaluation.")
    .waitFor();
  expect(await readStore(page, 'formation')).toEqual([]);
  expect(await page.getByTestId('quiz-formation').count()).toBe(1);

  // q1 and q4 right only: 8/20.
  await page.getByRole('button', { name: 'Annuler' }).click();
  await page.getByTestId('evaluer-module1').click();
  const quiz = page.getByTestId('quiz-formation');
  for (const [i, option] of [0, 2, 2, 0, 2].entries()) {
    await quiz
      .getByRole('group', { name: new RegExp(`^Question ${i + 1}/5 — `) })
      .getByRole('radio')
      .nth(option)
      .click();
  }
  await page.getByTestId('soumettre-quiz-formation').click();
  await screen.getByText(/^Note obtenue : 8\/20 \(2\/5\)\./).waitFor();
  await card.getByText('À reprendre').waitFor();
  const first = (await readStore(page, 'formation')) as Record<string, unknown>[];
  expect(first).toHaveLength(1);
  expect(first[0]).toMatchObject({ note: 8, etat: 'en_cours' });
  expect(String(first[0]!['reference'])).toMatch(/^CERT-MRV-MODULE1-\d{4}$/);

  await page.getByTestId('evaluer-module1').click();
  await answer(4);
  await page.getByTestId('soumettre-quiz-formation').dblclick();
  await screen
    .getByText(
      `Évaluation réussie pour « ${M1} » : 16/20 (4/5 bonnes réponses). Certificat officiel débloqué !`,
    )
    .waitFor();
  await card.getByText('Réussi', { exact: true }).waitFor();
  await card.getByText(/Note : 16\/20$/).waitFor();
  const passed = ((await readStore(page, 'formation')) as Record<string, unknown>[])[0]!;
  expect(passed).toMatchObject({
    id: 'proprietaire::module1',
    note: 16,
    etat: 'reussi',
    reference: first[0]!['reference'],
  });
  expect(String(passed['date_reussite'])).toMatch(/^\d\d\/\d\d\/\d{4}$/);
  await screen
    .getByText(
      'Apprenant : proprietaire · Progression : 1 module(s) réussi(s) sur 5 (seuil de réussite : 14/20).',
    )
    .waitFor();
});

it('shows the certificate and downloads it as an A4 PDF', async () => {
  await page.getByTestId('certificat-module1').click();
  const dialog = page.getByRole('dialog', { name: 'Titre officiel KAVORI' });
  await dialog.getByText('CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE').waitFor();
  await dialog
    .getByText(
      `KAVORI certifie que proprietaire a réussi le module « ${M1} » de KAVORI Morvane Pro avec la note vérifiée de 16/20.`,
    )
    .waitFor();
  for (const alt of [
    'Logo officiel KAVORI',
    'Signature Manager KAVORI',
    'Cachet officiel KAVORI',
  ]) {
    const picture = dialog.getByAltText(alt);
    await picture.scrollIntoViewIfNeeded();
    await expect
      .poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0))
      .toBe(true);
  }
  await page.screenshot({ path: join(shots, 'certificat-1200.png') });
  expect(await seriousViolations(page)).toEqual([]);

  const reference = String(
    ((await readStore(page, 'formation')) as Record<string, unknown>[])[0]!['reference'],
  );
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByTestId('telecharger-titre-pdf').click(),
  ]);
  expect(download.suggestedFilename()).toBe(`Certificat-KAVORI-${reference}.pdf`);
  const path = join(folder, download.suggestedFilename());
  await download.saveAs(path);
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  expect(info).toContain('Page size:       595.28 x 841.89 pts (A4)');
  const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  expect(text).toContain('CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE');
  expect(text).toContain('Décerné à proprietaire');
  expect(text).toContain('avec la note vérifiée de 16/20 (seuil requis : 14/20).');
  await dialog.getByText(`Fichier « Certificat-KAVORI-${reference}.pdf » téléchargé.`).waitFor();

  await dialog.getByRole('button', { name: 'Fermer' }).click();
  await page
    .getByTestId('ecran-formation')
    .getByText(`Fichier « Certificat-KAVORI-${reference}.pdf » téléchargé.`)
    .waitFor();
});

it('leaves training mode from the banner and shows only the real records', async () => {
  await page.getByRole('button', { name: 'Revenir au mode opérationnel' }).click();
  await expect.poll(() => page.locator('.kavori-banner-formation').count()).toBe(0);
  await page.getByTestId('ecran-formation').waitFor();
  await menu(M1).click();
  await page.getByRole('heading', { name: M1 }).waitFor();
  await expect.poll(rows).toBe(3);
  expect(await page.getByText('BZ-ÉCOLE-01').count()).toBe(0);
});

it('guides through each module and always opens on the getting-started topic', async () => {
  await menu('Aide').click();
  const help = page.getByTestId('ecran-aide');
  await help
    .getByRole('heading', { name: 'Aide interactive hors ligne — KAVORI Morvane Pro' })
    .waitFor();
  await help
    .getByRole('heading', { name: '1. Travail 100 % hors ligne et données locales' })
    .waitFor();
  await help.getByRole('button', { name: 'Tickets & Entrées' }).click();
  await help.getByRole('heading', { name: `Module : ${M1}` }).waitFor();
  await help.getByText(/^Renseignez les champs obligatoires : N° ticket, Date entrée, /).waitFor();
  await help.getByRole('button', { name: `Ouvrir ${M1}` }).click();
  await page.getByRole('heading', { name: M1 }).waitFor();

  await menu('Aide').click();
  await help.getByRole('heading', { name: '2. Sauvegardes chiffrées et sécurité' }).waitFor();
  expect(
    await help.getByRole('button', { name: 'Prise en main' }).getAttribute('aria-pressed'),
  ).toBe('true');
  await help.getByRole('button', { name: 'Ouvrir la Formation' }).click();
  await page.getByTestId('ecran-formation').waitFor();
});

it('brings the evaluation of the last module into view with the focus on its title', async () => {
  await menu('Formation').click();
  await page.getByTestId('ecran-formation').waitFor();
  for (const width of [1200, 390]) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.getByTestId('evaluer-module5').click();
    const title = page.getByRole('heading', { name: /^Évaluation vérifiée — / });
    await expect.poll(() => title.evaluate((h) => document.activeElement === h)).toBe(true);
    const box = await title.boundingBox();
    expect(box, `${width} px`).toBeTruthy();
    expect(box!.y, `${width} px`).toBeGreaterThanOrEqual(0);
    expect(box!.y + box!.height, `${width} px`).toBeLessThanOrEqual(800);
    await page.getByTestId('quiz-formation').getByRole('button', { name: 'Annuler' }).click();
  }
  await page.setViewportSize({ width: 1200, height: 800 });
});

it('opens the diploma once every module is passed, with a new reference each time', async () => {
  await menu('Formation').click();
  const screen = page.getByTestId('ecran-formation');
  expect(await screen.getByText('Diplôme officiel KAVORI de fin de formation acquis').count()).toBe(
    0,
  );
  for (const id of ['module2', 'module3', 'module4', 'module5']) {
    await page.getByTestId(`evaluer-${id}`).click();
    await answer(5);
    await page.getByTestId('soumettre-quiz-formation').click();
    await page.getByTestId(`certificat-${id}`).waitFor();
  }
  await screen.getByText('Tous les 5 modules ont atteint le seuil de 14/20.').waitFor();
  const references: string[] = [];
  for (let opening = 0; opening < 2; opening += 1) {
    if (opening === 1) {
      // The reference comes from the clock's last four digits: let it move on.
      const first = Number(references[0]!.slice(-4));
      await expect.poll(() => Date.now() % 10_000 !== first).toBe(true);
    }
    await screen.getByRole('button', { name: 'Ouvrir le diplôme officiel KAVORI' }).click();
    const dialog = page.getByRole('dialog', { name: 'Titre officiel KAVORI' });
    await dialog.getByText('DIPLÔME OFFICIEL KAVORI DE FIN DE FORMATION').waitFor();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByTestId('telecharger-titre-pdf').click(),
    ]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^Diplome-KAVORI-DIPL-MRV-\d{4}\.pdf$/);
    references.push(name.slice('Diplome-KAVORI-'.length, -'.pdf'.length));
    await dialog.getByText(`Fichier « ${name} » téléchargé.`).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
  }
  expect(references[0]).not.toBe(references[1]);
});

it('fits the training and help screens at 1200 px and 390 px in both themes', async () => {
  const found: string[] = [];
  for (const theme of ['clair', 'sombre']) {
    for (const width of [1200, 390]) {
      await page.setViewportSize({ width, height: 860 });
      for (const [entry, short, testId] of [
        ['Formation', 'Formation', 'ecran-formation'],
        ['Aide interactive', 'Aide', 'ecran-aide'],
      ] as const) {
        if (width > 700) {
          await menu(short).click();
        } else {
          await page.getByRole('button', { name: 'Menu principal' }).click();
          await page
            .getByRole('navigation', { name: 'Menu principal' })
            .getByRole('button', { name: entry })
            .click();
        }
        await page.getByTestId(testId).waitFor();
        expect(
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        ).toBe(true);
        await page.screenshot({
          path: join(shots, `${testId}-${width}-${theme}.png`),
          fullPage: true,
        });
        found.push(...(await seriousViolations(page)).map((v) => `${testId} ${theme}: ${v}`));
        // The evaluation form and a module guide, too.
        const inner =
          testId === 'ecran-formation'
            ? page.getByTestId('evaluer-module1')
            : page.getByRole('button', { name: 'Tickets & Entrées' });
        await inner.click();
        await page.getByTestId(testId).getByRole('heading').nth(1).waitFor();
        expect(
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        ).toBe(true);
        await page.screenshot({
          path: join(shots, `${testId}-detail-${width}-${theme}.png`),
          fullPage: true,
        });
        found.push(...(await seriousViolations(page)).map((v) => `${testId} ${theme}: ${v}`));
        if (testId === 'ecran-formation')
          await page.getByRole('button', { name: 'Annuler' }).click();
      }
    }
    await page.setViewportSize({ width: 1200, height: 860 });
    await page.getByRole('button', { name: 'Changer de thème' }).click();
  }
  expect(found).toEqual([]);
});

it('lets a reader pass an evaluation but neither create nor change a training record', async () => {
  await putAccount(page, {
    identifiant: 'lucie',
    nomComplet: 'Lucie Mabiala',
    role: 'lecteur',
    pin: '135790',
  });
  await page.setViewportSize({ width: 1200, height: 860 });
  await page.getByRole('button', { name: 'Verrouiller la session' }).click();
  await page.getByLabel('Compte *').selectOption('lucie');
  await page.getByLabel('Code PIN (6 chiffres) *').pressSequentially('135790');
  await page.getByRole('button', { name: "Déverrouiller l'application" }).click();
  await page.locator('.kavori-session-ligne').getByText('Lucie Mabiala').waitFor();
  const trainingRecords = async () =>
    ((await readStore(page, 'entrees_parking')) as Record<string, unknown>[]).filter(
      (r) => r['est_formation'] === true,
    );
  const before = await trainingRecords();
  expect(before).toHaveLength(1);

  await menu('Formation').click();
  const screen = page.getByTestId('ecran-formation');
  await screen.getByText(/^Apprenant : Lucie Mabiala · Progression : 0 module/).waitFor();
  await page.getByTestId('evaluer-module1').click();
  await answer(5);
  await page.getByTestId('soumettre-quiz-formation').click();
  await screen.getByText(/^Évaluation réussie pour « .* » : 20\/20/).waitFor();
  const rows = (await readStore(page, 'formation')) as Record<string, unknown>[];
  expect(rows.find((r) => r['id'] === 'Lucie Mabiala::module1')).toMatchObject({
    note: 20,
    etat: 'reussi',
  });

  await screen
    .locator('article', { hasText: M1 })
    .getByRole('button', { name: "S'entraîner en mode formation" })
    .click();
  await page.locator('.kavori-banner-formation').waitFor();
  await page.getByText('1 élément · Lecture seule').waitFor();
  await page.getByText('BZ-ÉCOLE-01').waitFor();
  for (const name of ['Ajouter Ticket stationnement', 'Modifier', 'Importer CSV']) {
    expect(await page.getByRole('button', { name, exact: true }).count()).toBe(0);
  }
  // The record view offers no change either.
  await page.getByRole('button', { name: 'Ouvrir', exact: true }).click();
  await page.getByRole('heading', { name: /^Fiche Ticket stationnement/ }).waitFor();
  expect(await page.getByRole('button', { name: 'Modifier', exact: true }).count()).toBe(0);
  expect(await page.getByRole('button', { name: 'Supprimer', exact: true }).count()).toBe(0);
  expect(await trainingRecords()).toEqual(before);
});
