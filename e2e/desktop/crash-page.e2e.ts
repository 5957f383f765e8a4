// The desktop window when its web process dies: the page comes back by itself three times in a
// row, then a French page offers "Relancer", which brings the application back. WebDriver ends
// its session with the web process, so the window is run on its own and watched as a person
// would: through the screen (screenshots, keyboard) and the program's log.
import { spawn, type ChildProcess } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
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
  pressKeys,
  startPrivateScreen,
  toPng,
  windowsTitled,
  type Picture,
  type PrivateScreen,
} from './x11';

let home: string;
let display: PrivateScreen;
let program: ChildProcess | undefined;

beforeAll(async () => {
  expect(existsSync(kavoriBinary), `${kavoriBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-desktop-crash-'));
  display = await startPrivateScreen();
});

afterAll(() => {
  if (program?.exitCode === null) program.kill('SIGTERM');
  display?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

/** The web processes of this test's window (its HOME), by id. */
function webProcesses(): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!/^Name:\s*WebKitWebProces/m.test(readFileSync(`/proc/${entry}/status`, 'utf8')))
        continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

let log = '';

async function until<T>(probe: () => T | undefined, what: string): Promise<T> {
  for (let i = 0; i < 600; i++) {
    const value = probe();
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`attente dépassée : ${what}\n${log}`);
}

/** Share of the screen in exactly this colour. */
function share(picture: Picture, rgb: [number, number, number]): number {
  let count = 0;
  for (let i = 0; i < picture.rgb.length; i += 3) {
    if (picture.rgb[i] === rgb[0] && picture.rgb[i + 1] === rgb[1] && picture.rgb[i + 2] === rgb[2])
      count++;
  }
  return count / (picture.width * picture.height);
}

// The crash page's background and button; the application's page background.
const crashBackground: [number, number, number] = [0xf4, 0xf6, 0xfb];
const crashButton: [number, number, number] = [0x1d, 0x3f, 0x91];
const appBackground: [number, number, number] = [0xf6, 0xf7, 0xf9];
const white: [number, number, number] = [0xff, 0xff, 0xff];

describe('a web process that keeps crashing', () => {
  it('is replaced three times, then the crash page offers "Relancer", which works', async () => {
    program = spawn(kavoriBinary, [], { env: desktopEnvironment(home, { ...display.screen }) });
    program.stderr?.on('data', (chunk: Buffer) => (log += chunk.toString()));
    const count = (line: string) => log.split('\n').filter((l) => l === line).length;
    const appShown = 'Page affichée : kavori://app/index.html';
    const reloaded = "Le moteur d'affichage s'est arrêté : la page est rechargée.";

    const window = await until(
      () => windowsTitled(display.screen, 'KAVORI Morvane Pro')[0],
      'the window',
    );
    await until(() => (count(appShown) === 1 ? true : undefined), 'the first page');
    const killed: number[] = [];
    const crash = async () => {
      const pid = await until(
        () => webProcesses().find((p) => !killed.includes(p)),
        'a live web process',
      );
      killed.push(pid);
      process.kill(pid, 'SIGKILL');
    };

    for (let round = 1; round <= 3; round++) {
      await crash();
      await until(() => (count(reloaded) === round ? true : undefined), `reload ${round}`);
      await until(() => (count(appShown) === round + 1 ? true : undefined), `page ${round + 1}`);
    }

    await crash();
    await until(
      () =>
        log.includes(
          "Le moteur d'affichage s'est arrêté plusieurs fois de suite : la page « Relancer » est affichée.\n",
        ) && log.includes('Page affichée : kavori://app/relancer\n')
          ? true
          : undefined,
      'the crash page',
    );
    expect(count(reloaded)).toBe(3);
    const crashScreen = await until(() => {
      const picture = captureScreen(display.screen);
      return share(picture, crashBackground) > 0.3 && share(picture, crashButton) > 0.002
        ? picture
        : undefined;
    }, 'the crash page drawn');
    mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
    writeFileSync(join(repoRoot, 'test-results', 'desktop-crash-page.png'), toPng(crashScreen));

    // "Relancer" has the focus: Entrée starts the application again.
    pressKeys(display.screen, window, 'Return');
    await until(() => (count(appShown) === 5 ? true : undefined), 'the application again');
    const back = await until(() => {
      const picture = captureScreen(display.screen);
      // Past its loading line: the first screen's white card is drawn.
      return share(picture, appBackground) > 0.3 &&
        share(picture, white) > 0.05 &&
        share(picture, crashBackground) === 0
        ? picture
        : undefined;
    }, 'the application drawn');
    writeFileSync(join(repoRoot, 'test-results', 'desktop-after-relaunch.png'), toPng(back));
    expect(program.exitCode).toBeNull();
  });
});
