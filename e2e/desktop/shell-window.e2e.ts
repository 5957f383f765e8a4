// The application shell in the real desktop window: first run, samples, lock and unlock, and the
// data and lock state after the program is closed and started again.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { windowShells } from './shells';
import { desktopEnvironment, type WindowDriver, type WindowSession } from './webdriver';

// Page-side helpers: the driver only runs scripts, so typing goes through the native value setter
// and an input event, as a keyboard would.
const helpers = `
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  const labelled = (label) => {
    const l = [...document.querySelectorAll('label')].find((e) => e.firstChild && e.firstChild.textContent.trim() === label);
    return l && l.querySelector('input, select, textarea');
  };
  const type = (label, value) => {
    const input = labelled(label);
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  };
  const click = (text) => {
    const button = byText('button', text) || document.querySelector('[aria-label="' + text + '"]');
    if (!button || button.disabled) return false;
    button.click();
    return true;
  };
`;

async function until<T>(
  session: WindowSession,
  script: string,
  what: string,
  tries = 300,
): Promise<T> {
  for (let i = 0; i < tries; i++) {
    const value = await session.execute<T | null>(`${helpers}\n${script}`);
    if (value !== null && value !== false && value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`attente dépassée : ${what}`);
}

const heading = `return [...document.querySelectorAll('h2')].map((h) => h.textContent).find((t) => t.startsWith('Tableau de bord — ')) || null;`;
const total = `const t = document.querySelector('[data-testid="total-enregistrements"] strong'); return t ? t.textContent : null;`;

describe.each(windowShells)('the application shell in the $name', (shell) => {
  let home: string;
  let driver: WindowDriver;

  beforeAll(async () => {
    expect(existsSync(shell.binary), `${shell.binary} must be built`).toBe(true);
    home = mkdtempSync(join(tmpdir(), 'kavori-desktop-shell-'));
    driver = await shell.start(desktopEnvironment(home, { KAVORI_TEST_AUTOMATION: '1' }));
  });

  afterAll(() => {
    driver?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('creates the owner, keeps the records and asks for the PIN after a restart', async () => {
    let session = await driver.openApplication();
    try {
      await until(
        session,
        `return type('Code PIN personnel (6 chiffres) *', '246810');`,
        'assistant',
      );
      await until(session, `return type('Confirmer le code PIN *', '246810');`, 'confirmation');
      await until(session, `return click('Créer le compte et démarrer');`, 'create button');
      expect(await until(session, heading, 'dashboard')).toBe('Tableau de bord — Mon Entreprise');
      await until(session, `return click('Charger des exemples (5 modules)');`, 'samples button');
      await until(
        session,
        `${total.replace('return t ?', 'return t && t.textContent === "15" ?')}`,
        '15 records',
      );

      await until(session, `return click('Verrouiller la session');`, 'lock button');
      await until(
        session,
        `return byText('p', 'Session verrouillée manuellement.') ? true : null;`,
        'lock screen',
      );
      await until(session, `return type('Code PIN (6 chiffres) *', '246810');`, 'PIN field');
      await until(session, `return click("Déverrouiller l'application");`, 'unlock button');
      await until(session, heading, 'dashboard after unlock');
    } finally {
      await session.close();
    }

    session = await driver.openApplication();
    try {
      await until(
        session,
        `return byText('p', 'Saisissez votre code PIN à 6 chiffres pour accéder à vos données locales.') ? true : null;`,
        'unlock screen after restart',
      );
      await until(session, `return type('Code PIN (6 chiffres) *', '246810');`, 'PIN field');
      await until(session, `return click("Déverrouiller l'application");`, 'unlock button');
      expect(await until(session, total, 'counts')).toBe('15');
    } finally {
      await session.close();
    }
  });
});
