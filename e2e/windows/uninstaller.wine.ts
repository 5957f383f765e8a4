// The uninstaller under wine, after installer.wine.ts and the phone pages: the program's files and
// its Start-menu entry go; the user's documents and data stay.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  documentsFolder,
  installFolder,
  localAppData,
  runWindowsProgram,
  startMenuEntry,
} from './wine-prefix';

beforeAll(() => {
  expect(existsSync(join(installFolder, 'Desinstaller.exe')), 'run installer.wine.ts first').toBe(
    true,
  );
});

describe('the Windows uninstaller', () => {
  it("removes the program and keeps the user's data", () => {
    const documents = readdirSync(documentsFolder);
    expect(documents.length).toBeGreaterThan(0);
    const data = existsSync(join(localAppData, 'KAVORI'))
      ? readdirSync(join(localAppData, 'KAVORI'))
      : [];
    // The uninstaller copies itself away and runs from there; wine is waited for to its end.
    const run = runWindowsProgram(join(installFolder, 'Desinstaller.exe'), ['/S']);
    expect(run.status, run.output).toBe(0);
    for (const file of ['kavori.exe', 'kavori-host-cli.exe', 'kavori.ico', 'Desinstaller.exe']) {
      expect(existsSync(join(installFolder, file)), file).toBe(false);
    }
    expect(existsSync(startMenuEntry)).toBe(false);
    expect(readdirSync(documentsFolder)).toEqual(documents);
    if (data.length > 0) expect(readdirSync(join(localAppData, 'KAVORI'))).toEqual(data);
  });
});
