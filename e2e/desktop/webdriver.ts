/**
 * Drives the real desktop window: WebKitWebDriver (Debian's webkit2gtk-driver) under xvfb-run
 * starts build/bin/kavori, which lets itself be automated only because the test environment
 * sets KAVORI_TEST_AUTOMATION=1. Everything talks over 127.0.0.1.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { repoRoot } from '../support/browser';

export const buildDir = join(repoRoot, process.env['KAVORI_BUILD_DIR'] ?? 'build');
export const kavoriBinary = join(buildDir, 'bin', 'kavori');

/** The environment the application sees: a throw-away HOME and nothing of the caller's XDG setup. */
export function desktopEnvironment(
  home: string,
  extra: Record<string, string> = {},
): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (key.startsWith('XDG_') || key === 'DISPLAY' || key === 'WAYLAND_DISPLAY') continue;
    if (key === 'DBUS_SESSION_BUS_ADDRESS') continue;
    env[key] = value;
  }
  return { ...env, HOME: home, LANG: 'fr_FR.UTF-8', ...extra };
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

interface WebDriverAnswer<T> {
  value: T;
}

export class WebDriverError extends Error {}

/** What the window tests need from a window shell, whichever it is. */
export interface WindowSession {
  url(): Promise<string>;
  execute<T>(body: string, args?: unknown[]): Promise<T>;
  executeAsync<T>(body: string, args?: unknown[]): Promise<T>;
  invoke(
    cmd: string,
    args: Record<string, unknown>,
  ): Promise<{ result?: string | null; error?: unknown }>;
  windowRect(): Promise<WindowRect>;
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

export interface WindowDriver {
  openApplication(): Promise<WindowSession>;
  stop(): void;
}

/** Calls a host command through the page's own `window.__KAVORI_HOST__` (an async script). */
export const invokeScript = `const done = arguments[arguments.length - 1];
  window.__KAVORI_HOST__.invoke(arguments[0], arguments[1]).then(
    (result) => done({ result }),
    (error) => done({ error }));`;

export class DesktopDriver implements WindowDriver {
  private constructor(
    private readonly process: ChildProcess,
    private readonly base: string,
  ) {}

  /** Starts the driver on a private X display with `env` passed down to the application. */
  static async start(env: NodeJS.ProcessEnv): Promise<DesktopDriver> {
    const port = await freePort();
    const child = spawn(
      'xvfb-run',
      [
        '-a',
        '-s',
        '-screen 0 1280x900x24 -nolisten tcp',
        'WebKitWebDriver',
        `--port=${port}`,
        '--host=local',
      ],
      { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let errors = '';
    child.stderr?.on('data', (chunk: Buffer) => {
      errors += chunk.toString();
    });
    const driver = new DesktopDriver(child, `http://127.0.0.1:${port}`);
    const deadline = Date.now() + 30_000;
    for (;;) {
      try {
        const status = await driver.request<{ ready: boolean }>('GET', '/status');
        if (status.ready) return driver;
      } catch {
        // not listening yet
      }
      if (child.exitCode !== null || Date.now() > deadline) {
        driver.stop();
        throw new Error(`WebKitWebDriver did not start: ${errors}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async request<T>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<T> {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = (await response.json()) as WebDriverAnswer<T>;
    if (!response.ok)
      throw new WebDriverError(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** Starts the application and returns its session. */
  async openApplication(): Promise<DesktopSession> {
    const created = await this.request<{
      sessionId: string;
      capabilities: Record<string, unknown>;
    }>('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: kavoriBinary, args: [] } },
      },
    });
    return new DesktopSession(this, `/session/${created.sessionId}`, created.capabilities);
  }

  stop(): void {
    if (this.process.pid !== undefined && this.process.exitCode === null) {
      try {
        process.kill(-this.process.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class DesktopSession implements WindowSession {
  constructor(
    private readonly driver: DesktopDriver,
    private readonly path: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  url(): Promise<string> {
    return this.driver.request('GET', `${this.path}/url`);
  }

  title(): Promise<string> {
    return this.driver.request('GET', `${this.path}/title`);
  }

  windowRect(): Promise<WindowRect> {
    return this.driver.request('GET', `${this.path}/window/rect`);
  }

  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.driver.request('POST', `${this.path}/window/rect`, rect);
  }

  /** Runs `body` (a function body) in the page, with `args` as `arguments`. */
  execute<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.driver.request('POST', `${this.path}/execute/sync`, { script: body, args });
  }

  /** Runs `body` in the page; it ends by calling `arguments[arguments.length - 1](value)`. */
  executeAsync<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.driver.request('POST', `${this.path}/execute/async`, { script: body, args });
  }

  /** Calls a host command through the page's own `window.__KAVORI_HOST__`. */
  invoke(
    cmd: string,
    args: Record<string, unknown>,
  ): Promise<{ result?: string | null; error?: unknown }> {
    return this.executeAsync(invokeScript, [cmd, args]);
  }

  /** Elements found by XPath, in document order (their WebDriver references). */
  async findAll(xpath: string): Promise<string[]> {
    const found = await this.driver.request<Record<string, string>[]>(
      'POST',
      `${this.path}/elements`,
      { using: 'xpath', value: xpath },
    );
    return found.map((element) => Object.values(element)[0] ?? '');
  }

  /** The first element found by XPath, once there is one. */
  async waitFor(xpath: string, what: string): Promise<string> {
    for (let i = 0; i < 600; i++) {
      const [element] = await this.findAll(xpath);
      if (element !== undefined) return element;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`attente dépassée : ${what}`);
  }

  /** Clicks an element as a pointer would (scrolled into view, at its centre). */
  async click(element: string): Promise<void> {
    await this.driver.request('POST', `${this.path}/element/${element}/click`, {});
  }

  /** Types into an element key by key, as the keyboard would. */
  async type(element: string, text: string): Promise<void> {
    await this.driver.request('POST', `${this.path}/element/${element}/value`, { text });
  }

  /** PNG bytes of the window's page. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(
      await this.driver.request<string>('GET', `${this.path}/screenshot`),
      'base64',
    );
  }

  /** Ends the session, which closes the window and so ends the application. */
  async close(): Promise<void> {
    await this.driver.request('DELETE', this.path);
  }
}
