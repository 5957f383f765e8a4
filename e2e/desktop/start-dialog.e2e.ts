// The desktop program on a screen, when it cannot start: the person sees a French dialog, and
// the program ends once it is closed.
import { spawn } from 'node:child_process';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot } from '../support/browser';
import { desktopEnvironment, kavoriBinary } from './webdriver';
import {
  captureScreen,
  colourCount,
  crop,
  pressKeys,
  startPrivateScreen,
  toPng,
  waitForWindow,
  windowGeometry,
  type PrivateScreen,
} from './x11';

let home: string;
let display: PrivateScreen;
// The superuser writes anywhere: the program then runs under the "nobody" account, as a
// person's own account would.
const asRoot = process.getuid?.() === 0;
const nobody = 65534;

beforeAll(async () => {
  expect(existsSync(kavoriBinary), `${kavoriBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-desktop-dialog-'));
  display = await startPrivateScreen({ anyLocalClient: asRoot });
});

afterAll(() => {
  display?.stop();
  if (home) {
    const dataFolder = join(home, '.local/share/kavori/com.kavori.morvane/webview');
    if (existsSync(dataFolder)) chmodSync(dataFolder, 0o700);
    rmSync(home, { recursive: true, force: true });
  }
});

function chownTree(path: string, parts: string[]): void {
  let current = path;
  chownSync(current, nobody, nobody);
  for (const part of parts) {
    current = join(current, part);
    chownSync(current, nobody, nobody);
  }
}

describe('a data folder that cannot be written', () => {
  it('shows the French dialog, and the program ends with code 101 once it is closed', async () => {
    const parts = ['.local', 'share', 'kavori', 'com.kavori.morvane', 'webview'];
    const dataFolder = join(home, ...parts);
    mkdirSync(dataFolder, { recursive: true });
    if (asRoot) chownTree(home, parts);
    chmodSync(dataFolder, 0o500);

    const env = desktopEnvironment(home, { ...display.screen });
    const program = asRoot
      ? spawn(
          'setpriv',
          ['--reuid', String(nobody), '--regid', String(nobody), '--clear-groups', kavoriBinary],
          { env },
        )
      : spawn(kavoriBinary, [], { env });
    let stderr = '';
    program.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const ended = new Promise<number | null>((resolve) => program.on('exit', resolve));

    const dialog = await waitForWindow(display.screen, 'KAVORI Morvane Pro', 'the dialog');
    const text = `KAVORI Morvane Pro ne peut pas démarrer : le dossier de données ${dataFolder} n'est pas accessible en écriture (Permission refusée).`;
    expect(stderr).toContain(text);
    // The dialog is drawn (text, icon, button) and waits for the person.
    const area = windowGeometry(display.screen, dialog);
    const picture = crop(captureScreen(display.screen), area);
    mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
    writeFileSync(join(repoRoot, 'test-results', 'desktop-start-dialog.png'), toPng(picture));
    expect(area.width).toBeGreaterThan(200);
    expect(colourCount(picture)).toBeGreaterThan(20);
    expect(program.exitCode).toBeNull();

    pressKeys(display.screen, dialog, 'Return');
    expect(await ended).toBe(101);
  });
});
