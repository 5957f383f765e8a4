// The Windows installer under wine: a silent per-user installation into a fresh prefix, with its
// Start-menu entry and uninstaller, then the installed kavori-host-cli.exe saving a document into
// the prefix's Documents folder. The phone pages reaching the installed host are
// e2e/lan-phone.e2e.ts, run through it next (make windows-test).
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { startHostCli } from '../support/host-bridge';
import {
  documentsFolder,
  installFolder,
  installer,
  prefix,
  runWindowsProgram,
  startMenuEntry,
  wineHome,
} from './wine-prefix';

beforeAll(() => {
  expect(existsSync(installer), `${installer} must be built (make windows)`).toBe(true);
  expect(prefix).not.toBe('');
  rmSync(prefix, { recursive: true, force: true });
  rmSync(wineHome, { recursive: true, force: true });
  mkdirSync(wineHome, { recursive: true });
});

describe('the Windows installer', () => {
  it('installs silently for the user alone, with a Start-menu entry and an uninstaller', () => {
    const run = runWindowsProgram(installer, ['/S']);
    expect(run.status, run.output).toBe(0);
    for (const file of ['kavori.exe', 'kavori-host-cli.exe', 'kavori.ico', 'Desinstaller.exe']) {
      expect(existsSync(join(installFolder, file)), file).toBe(true);
    }
    expect(existsSync(startMenuEntry)).toBe(true);
    // Written under the user's own keys: no administrator rights were asked for.
    const userKeys = readFileSync(join(prefix, 'user.reg'), 'utf8');
    expect(userKeys).toContain(
      '[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\KAVORI Morvane Pro]',
    );
    expect(userKeys).toContain('"QuietUninstallString"=');
  });

  it('has the installed kavori-host-cli.exe save a document into the Documents folder', async () => {
    const cli = await startHostCli({
      home: wineHome,
      env: { WINEPREFIX: prefix },
      windowsProgram: join(installFolder, 'kavori-host-cli.exe'),
    });
    try {
      const saved = await cli.call('enregistrer_fichier_local', {
        dossierApp: 'Reçus été',
        nomFichier: 'Ticket n°1.txt',
        contenuBase64: 'QUJD',
        ouvrirApres: false,
      });
      expect(saved.ok, JSON.stringify(saved)).toBe(true);
      const path = saved.ok ? String(saved.result) : '';
      const inDocuments = /^C:\\users\\[^\\]+\\Documents\\(.+)$/.exec(path)?.[1] ?? '';
      expect(inDocuments, path).toMatch(/^[^\\]+\\Ticket n.1\.txt$/);
      expect(readFileSync(join(documentsFolder, ...inDocuments.split('\\')), 'latin1')).toBe('ABC');
      const refused = await cli.call('enregistrer_fichier_local', {
        dossierApp: 'KAVORI',
        nomFichier: '..\\..\\hors.txt',
        contenuBase64: 'QUJD',
        ouvrirApres: false,
      });
      if (refused.ok) {
        expect(String(refused.result)).toMatch(/\\Documents\\KAVORI\\[^\\]+$/);
      }
      expect(existsSync(join(documentsFolder, '..', 'hors.txt'))).toBe(false);
    } finally {
      await cli.close();
    }
  });
});
