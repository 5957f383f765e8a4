/**
 * Drives the browser-app shell: build/bin/kavori-browser-app under xvfb-run opens the UI in
 * Debian's Chromium in application mode. With KAVORI_TEST_AUTOMATION=1 the shell asks that browser
 * for a debugging port on 127.0.0.1, written in its profile's DevToolsActivePort file, and
 * Playwright attaches to the window there. Everything talks over 127.0.0.1.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { chromiumFlags } from '../support/browser';
import {
  buildDir,
  invokeScript,
  type WindowDriver,
  type WindowRect,
  type WindowSession,
} from './webdriver';

export const browserAppBinary = join(buildDir, 'bin', 'kavori-browser-app');
/** Fixed by the shell: the browser keeps IndexedDB by origin. */
export const browserAppOrigin = 'http://127.0.0.1:47840';
/** The browser's profile folder, relative to HOME (no LOCALAPPDATA in the test environment). */
export const browserAppProfile = '.local/share/kavori/com.kavori.morvane/navigateur';

/**
 * A stand-in for the system's chromium, first in PATH: Debian's own, with what running as root
 * without a GPU needs. The shell finds it as it would find the real one.
 */
function chromiumStandIn(home: string): string {
  const bin = join(home, 'navigateur-bin');
  mkdirSync(bin, { recursive: true });
  const flags = chromiumFlags.filter((flag) => flag !== '--headless').join(' ');
  writeFileSync(join(bin, 'chromium'), `#!/bin/sh\nexec /usr/bin/chromium ${flags} "$@"\n`, {
    mode: 0o755,
  });
  return bin;
}

async function waitFor<T>(what: string, probe: () => T | null | Promise<T | null>): Promise<T> {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const found = await probe();
    if (found !== null) return found;
    if (Date.now() > deadline) throw new Error(`attente dépassée : ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class BrowserAppDriver implements WindowDriver {
  private readonly sessions = new Set<BrowserAppSession>();

  private constructor(
    private readonly env: NodeJS.ProcessEnv,
    private readonly profile: string,
  ) {}

  static start(env: NodeJS.ProcessEnv): Promise<BrowserAppDriver> {
    const home = env['HOME'] ?? '';
    const path = `${chromiumStandIn(home)}:${env['PATH'] ?? '/usr/bin:/bin'}`;
    return Promise.resolve(
      new BrowserAppDriver({ ...env, PATH: path }, join(home, browserAppProfile)),
    );
  }

  async openApplication(): Promise<BrowserAppSession> {
    const portFile = join(this.profile, 'DevToolsActivePort');
    rmSync(portFile, { force: true });
    const child = spawn(
      'xvfb-run',
      ['-a', '-s', '-screen 0 1280x900x24 -nolisten tcp', browserAppBinary],
      { env: this.env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let log = '';
    child.stderr?.on('data', (chunk: Buffer) => (log += chunk.toString()));
    try {
      const port = await waitFor('DevToolsActivePort', () => {
        if (child.exitCode !== null) throw new Error(`the shell ended: ${log}`);
        if (!existsSync(portFile)) return null;
        const first = readFileSync(portFile, 'utf8').split('\n')[0] ?? '';
        return /^\d+$/.test(first) ? first : null;
      });
      const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
      const page = await waitFor('the application window', () => {
        const pages = browser.contexts().flatMap((context) => context.pages());
        return pages.find((p) => p.url().startsWith(browserAppOrigin)) ?? null;
      });
      const session = new BrowserAppSession(browser, page, child, () => log);
      this.sessions.add(session);
      return session;
    } catch (error) {
      stopGroup(child);
      throw error;
    }
  }

  stop(): void {
    for (const session of this.sessions) session.kill();
    this.sessions.clear();
  }
}

function stopGroup(child: ChildProcess): void {
  if (child.pid !== undefined && child.exitCode === null) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

export class BrowserAppSession implements WindowSession {
  constructor(
    private readonly browser: Browser,
    readonly page: Page,
    private readonly child: ChildProcess,
    readonly log: () => string,
  ) {}

  url(): Promise<string> {
    return Promise.resolve(this.page.url());
  }

  execute<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.page.evaluate(([source, values]) => new Function(source)(...values) as T, [
      body,
      args,
    ] as const);
  }

  executeAsync<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.page.evaluate(
      ([source, values]) =>
        new Promise<T>((resolve) => {
          new Function(source)(...values, resolve);
        }),
      [body, args] as const,
    );
  }

  invoke(
    cmd: string,
    args: Record<string, unknown>,
  ): Promise<{ result?: string | null; error?: unknown }> {
    return this.executeAsync(invokeScript, [cmd, args]);
  }

  windowRect(): Promise<WindowRect> {
    return this.page.evaluate(() => ({
      x: window.screenX,
      y: window.screenY,
      width: window.outerWidth,
      height: window.outerHeight,
    }));
  }

  screenshot(): Promise<Buffer> {
    return this.page.screenshot();
  }

  /** Closes the window as the user would; the browser, then the shell, end with it. */
  async close(): Promise<void> {
    const ended = new Promise<void>((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.once('exit', () => resolve());
    });
    await this.page.close();
    await Promise.race([ended, new Promise((r) => setTimeout(r, 30_000))]);
    await this.browser.close().catch(() => undefined);
    if (this.child.exitCode === null) {
      this.kill();
      throw new Error(`the shell did not end with its window: ${this.log()}`);
    }
  }

  kill(): void {
    stopGroup(this.child);
  }
}
