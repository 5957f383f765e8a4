// A second launch while the first window is hung (its process stopped, as a frozen program is):
// the person is asked, in French, whether to wait for it or to close it; closing it lets the new
// launch become the window.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
  windowsTitled,
  type PrivateScreen,
} from './x11';

const mainTitle = 'KAVORI Morvane Pro';
const questionTitle = 'KAVORI Morvane Pro ne répond pas';

let home: string;
let display: PrivateScreen;
const started: ChildProcess[] = [];

interface Launch {
  child: ChildProcess;
  stderr: () => string;
  ended: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

function launch(): Launch {
  const child = spawn(kavoriBinary, [], { env: desktopEnvironment(home, { ...display.screen }) });
  started.push(child);
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const ended = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  );
  return { child, stderr: () => stderr, ended };
}

// The program's own lines (GTK may add its warnings).
function ownLines(text: string): string[] {
  return text.split('\n').filter((line) => line.includes('KAVORI'));
}

function lockHolder(): string {
  return readFileSync(
    join(home, '.local/share/kavori/com.kavori.morvane/webview/kavori.lock'),
    'utf8',
  ).trim();
}

async function waitUntil(what: string, done: () => boolean, log?: Launch): Promise<void> {
  try {
    await expect.poll(done, { timeout: 60_000 }).toBe(true);
  } catch {
    throw new Error(`${what}: not reached${log ? `; its log: ${log.stderr()}` : ''}`);
  }
}

beforeAll(async () => {
  expect(existsSync(kavoriBinary), `${kavoriBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-desktop-hung-'));
  display = await startPrivateScreen();
});

afterAll(() => {
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null && child.pid !== undefined) {
      process.kill(child.pid, 'SIGKILL');
    }
  }
  display?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('a second launch while the first window is hung', () => {
  let first: Launch;

  it('asks the person; waiting lets the first window come forward once it answers', async () => {
    first = launch();
    await waitForWindow(display.screen, mainTitle, 'the first window');
    await waitUntil('the first window holds the data folder', () => {
      try {
        return lockHolder() === String(first.child.pid);
      } catch {
        return false;
      }
    });
    process.kill(first.child.pid ?? 0, 'SIGSTOP');

    const second = launch();
    const question = await waitForWindow(display.screen, questionTitle, 'the question');
    expect(ownLines(second.stderr())).toEqual([
      'KAVORI Morvane Pro est déjà ouvert mais ne répond pas.',
    ]);
    // The question is drawn (text, icon, two buttons) and waits for the person.
    const area = windowGeometry(display.screen, question);
    const picture = crop(captureScreen(display.screen), area);
    mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
    writeFileSync(join(repoRoot, 'test-results', 'desktop-hung-window.png'), toPng(picture));
    expect(area.width).toBeGreaterThan(300);
    expect(colourCount(picture)).toBeGreaterThan(20);
    expect(second.child.exitCode).toBeNull();

    // "Attendre", then the first window runs again.
    pressKeys(display.screen, question, 'alt+a');
    await waitUntil(
      'the question is gone',
      () => windowsTitled(display.screen, questionTitle).length === 0,
    );
    process.kill(first.child.pid ?? 0, 'SIGCONT');
    expect(await second.ended).toEqual({ code: 0, signal: null });
    expect(ownLines(second.stderr())).toEqual([
      'KAVORI Morvane Pro est déjà ouvert mais ne répond pas.',
      'KAVORI Morvane Pro est déjà ouvert : sa fenêtre passe au premier plan.',
    ]);
    expect(first.child.exitCode).toBeNull();
  });

  it('closing the hung window lets the new launch become the window', async () => {
    process.kill(first.child.pid ?? 0, 'SIGSTOP');
    const third = launch();
    const question = await waitForWindow(display.screen, questionTitle, 'the question');
    pressKeys(display.screen, question, 'alt+f');

    const firstEnd = await first.ended;
    expect(firstEnd.signal === 'SIGTERM' || firstEnd.signal === 'SIGKILL').toBe(true);
    await waitUntil(
      'the new launch holds the data folder',
      () => {
        try {
          return lockHolder() === String(third.child.pid);
        } catch {
          return false;
        }
      },
      third,
    );
    await waitForWindow(display.screen, mainTitle, 'the new window');
    expect(third.child.exitCode).toBeNull();
    expect(ownLines(third.stderr())).toEqual([
      'KAVORI Morvane Pro est déjà ouvert mais ne répond pas.',
      "KAVORI Morvane Pro : l'application ouverte qui ne répondait pas a été fermée.",
    ]);

    // The new window is the one a later launch brings forward.
    const fourth = launch();
    expect(await fourth.ended).toEqual({ code: 0, signal: null });
    expect(ownLines(fourth.stderr())).toEqual([
      'KAVORI Morvane Pro est déjà ouvert : sa fenêtre passe au premier plan.',
    ]);
    expect(third.child.exitCode).toBeNull();
  });
});
