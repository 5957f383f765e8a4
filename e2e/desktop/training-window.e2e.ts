// Training in the real desktop window: enter training mode, pass an evaluation, save the
// certificate into the Documents folder through the host, and go back to the real books.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot } from '../support/browser';
import { DesktopDriver, desktopEnvironment, kavoriBinary, type DesktopSession } from './webdriver';

let home: string;
let driver: DesktopDriver;

beforeAll(async () => {
  expect(existsSync(kavoriBinary), `${kavoriBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-desktop-training-'));
  driver = await DesktopDriver.start(desktopEnvironment(home, { KAVORI_TEST_AUTOMATION: '1' }));
});

afterAll(() => {
  driver?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const M1 = 'Tickets journaliers, entrées et sorties de véhicules';
/** XPath of an element whose whole text is `text` (quotes allowed). */
const text = (tag: string, value: string) =>
  `//${tag}[normalize-space(.)=concat('${value.split("'").join(`', "'", '`)}', '')]`;
const field = (label: string) => `//label[starts-with(normalize-space(.), '${label}')]//input`;
const byTestId = (id: string) => `//*[@data-testid='${id}']`;

async function screenshot(session: DesktopSession, name: string): Promise<void> {
  mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
  writeFileSync(join(repoRoot, 'test-results', name), await session.screenshot());
}

describe('training in the desktop window', () => {
  it('enters training, passes an evaluation, saves the certificate and leaves training', async () => {
    const session = await driver.openApplication();
    try {
      await session.type(await session.waitFor(field('Code PIN personnel'), 'PIN'), '246810');
      await session.type(await session.waitFor(field('Confirmer le code PIN'), 'PIN'), '246810');
      await session.click(
        await session.waitFor(text('button', 'Créer le compte et démarrer'), 'create'),
      );
      await session.waitFor("//h2[starts-with(., 'Tableau de bord — ')]", 'dashboard');

      const nav = "//nav[@aria-label='Navigation principale']";
      await session.click(await session.waitFor(`${nav}${text('button', 'Formation')}`, 'menu'));
      await session.waitFor(byTestId('ecran-formation'), 'training screen');
      const card = `//article[.//strong[normalize-space(.)='${M1}']]`;
      await session.click(
        await session.waitFor(`${card}${text('button', "S'entraîner en mode formation")}`, 'train'),
      );
      const banner = "//div[contains(@class, 'kavori-banner-formation')]";
      await session.waitFor(
        `${banner}//span[normalize-space(.)='Mode formation — Données fictives isolées']`,
        'training banner',
      );

      await session.click(await session.waitFor(`${nav}${text('button', 'Formation')}`, 'menu'));
      await session.click(await session.waitFor(byTestId('evaluer-module1'), 'evaluate'));
      const quiz = byTestId('quiz-formation');
      // Right answers, question by question; one click on the second choice of the last one
      // first, then the right one, as a person changing their mind.
      const right = [0, 1, 1, 0, 1];
      for (const [i, option] of right.entries()) {
        const radios = await session.findAll(`${quiz}//fieldset[${i + 1}]//input[@type='radio']`);
        expect(radios.length, `question ${i + 1}`).toBe(3);
        if (i === 4) await session.click(radios[2]!);
        await session.click(radios[option]!);
      }
      await session.click(await session.waitFor(byTestId('soumettre-quiz-formation'), 'submit'));
      await session.waitFor(
        `//*[normalize-space(.)='Évaluation réussie pour « ${M1} » : 20/20 (5/5 bonnes réponses). Certificat officiel débloqué !']`,
        'passed',
      );

      await session.click(await session.waitFor(byTestId('certificat-module1'), 'certificate'));
      const dialog = "//*[@role='dialog' and @aria-label='Titre officiel KAVORI']";
      await session.waitFor(
        `${dialog}//*[normalize-space(.)='CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE']`,
        'certificate dialog',
      );
      // The logo, the signature and the stamp are carried pictures: each must be drawn.
      const drawn = () =>
        session.execute<boolean[]>(
          `return arguments[0].map((alt) => {
             const img = document.querySelector('[role=dialog] img[alt="' + alt + '"]');
             return !!img && img.complete && img.naturalWidth > 0;
           });`,
          [['Logo officiel KAVORI', 'Signature Manager KAVORI', 'Cachet officiel KAVORI']],
        );
      await expect.poll(drawn, { timeout: 20_000 }).toEqual([true, true, true]);
      const decoded = await session.executeAsync<string>(
        `const done = arguments[arguments.length - 1];
         Promise.all([...document.querySelectorAll('[role=dialog] img')].map((img) => img.decode()))
           .then(() => done('ok'), (e) => done(String(e)));`,
      );
      expect(decoded).toBe('ok');
      await screenshot(session, 'desktop-training-certificate.png');
      await session.click(await session.waitFor(byTestId('telecharger-titre-pdf'), 'download'));
      const folder = join(home, 'Documents', 'KAVORI Morvane Pro');
      const saved = await session.waitFor(
        `${dialog}//p[@role='status' and starts-with(normalize-space(.), 'Fichier enregistré dans : ${folder}/Certificat-KAVORI-CERT-MRV-MODULE1-')]`,
        'saved message',
      );
      expect(saved).not.toBe('');
      const files = readdirSync(folder);
      expect(files).toHaveLength(1);
      expect(files[0]).toMatch(/^Certificat-KAVORI-CERT-MRV-MODULE1-\d{4}\.pdf$/);
      const pdf = join(folder, files[0]!);
      expect(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })).toContain(
        'Page size:       595.28 x 841.89 pts (A4)',
      );
      const words = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).replace(
        /\s+/g,
        ' ',
      );
      expect(words).toContain('CERTIFICAT OFFICIEL DE RÉUSSITE DE MODULE');
      expect(words).toContain('Décerné à proprietaire');
      expect(words).toContain('avec la note vérifiée de 20/20 (seuil requis : 14/20).');
      await session.click(await session.waitFor(`${dialog}${text('button', 'Fermer')}`, 'close'));

      await session.click(
        await session.waitFor(
          `${banner}${text('button', 'Revenir au mode opérationnel')}`,
          'leave',
        ),
      );
      for (let i = 0; i < 100 && (await session.findAll(banner)).length > 0; i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      expect(await session.findAll(banner)).toEqual([]);
      await session.waitFor(byTestId('ecran-formation'), 'training screen, real books');
      await screenshot(session, 'desktop-training-left.png');
    } finally {
      await session.close();
    }
  });
});
