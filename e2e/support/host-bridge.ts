/**
 * Runs the UI in Chromium against the real host commands: starts build/bin/kavori-host-cli and
 * exposes it to the page as its command-invocation object, `window.__KAVORI_HOST__`, with the
 * same contract as the desktop window (Promise of the result text or null, rejected with the
 * French error text).
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { BrowserContext, Page } from 'playwright-core';
import { repoRoot, type StaticServer } from './browser';

export const hostCliBinary = join(
  repoRoot,
  process.env['KAVORI_BUILD_DIR'] ?? 'build',
  'bin',
  'kavori-host-cli',
);

/**
 * Under `make windows-test`: the installed Windows kavori-host-cli.exe, run by wine in the prefix
 * it was installed into (WINEPREFIX), in place of the Linux build's.
 */
export const windowsHostCli = process.env['KAVORI_WINDOWS_HOST_CLI'];
const wine = '/usr/lib/wine/wine64';

export type HostAnswer = { ok: true; result: string | null } | { ok: false; error: string };

export interface HostCli {
  /** HOME of the host process: saved documents land under `${home}/Documents`. */
  readonly home: string;
  call(cmd: string, args?: Record<string, unknown>): Promise<HostAnswer>;
  close(): Promise<void>;
}

export interface HostCliOptions {
  /** HOME for the host; a fresh temporary folder (removed on close) when not given. */
  home?: string;
  /** Extra environment variables for the host process. */
  env?: Record<string, string>;
  /** A Windows kavori-host-cli.exe to run under wine instead (see `windowsHostCli`). */
  windowsProgram?: string;
}

export async function startHostCli(options: HostCliOptions = {}): Promise<HostCli> {
  const ownHome = options.home === undefined;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'kavori-host-home-'));
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('XDG_')) env[key] = value;
  }
  const windows = options.windowsProgram ?? windowsHostCli;
  const [program, programArgs] = windows === undefined ? [hostCliBinary, []] : [wine, [windows]];
  const child: ChildProcessWithoutNullStreams = spawn(program, programArgs, {
    env: { ...env, HOME: home, WINEDEBUG: '-all', ...options.env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const waiting: { resolve: (a: HostAnswer) => void; reject: (e: Error) => void }[] = [];
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const exited = new Promise<void>((resolve) => {
    child.once('exit', () => {
      for (const pending of waiting.splice(0)) {
        pending.reject(new Error(`kavori-host-cli ended before answering: ${stderr}`));
      }
      resolve();
    });
  });
  await new Promise<void>((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  // Answers come back one line per command, in the order the commands were sent.
  createInterface({ input: child.stdout }).on('line', (line) => {
    const pending = waiting.shift();
    if (pending === undefined) return;
    try {
      pending.resolve(JSON.parse(line) as HostAnswer);
    } catch (error) {
      pending.reject(
        new Error(`kavori-host-cli answered a non-JSON line: ${line} (${String(error)})`),
      );
    }
  });

  return {
    home,
    call(cmd, args = {}) {
      return new Promise<HostAnswer>((resolve, reject) => {
        if (child.exitCode !== null || child.stdin.destroyed) {
          reject(new Error('kavori-host-cli is not running'));
          return;
        }
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGTERM'), 5_000);
      await exited;
      clearTimeout(timer);
      if (ownHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

const bindingName = '__kavoriHostCliInvoke';

/**
 * Gives every page of `context` whose origin is `origin` (e.g. "http://127.0.0.1:4173") the
 * host object, backed by `cli`. Pages of other origins get neither the object nor the binding's
 * answers.
 */
export async function exposeHostCli(
  context: BrowserContext,
  cli: HostCli,
  origin: string,
): Promise<void> {
  await context.exposeBinding(bindingName, async (source, cmd: unknown, args: unknown) => {
    if (new URL(source.frame.url()).origin !== origin) {
      return { ok: false, error: 'Appel hôte refusé' } satisfies HostAnswer;
    }
    if (typeof cmd !== 'string') {
      return {
        ok: false,
        error: 'Commande hôte invalide : le nom doit être un texte',
      } satisfies HostAnswer;
    }
    return cli.call(cmd, (args ?? {}) as Record<string, unknown>);
  });
  await context.addInitScript(
    ({ binding, allowedOrigin }) => {
      if (window.top !== window || window.location.origin !== allowedOrigin) return;
      const call = (window as unknown as Record<string, unknown>)[binding] as (
        cmd: unknown,
        args: unknown,
      ) => Promise<{ ok: boolean; result?: string | null; error?: string }>;
      const invoke = (cmd: string, args?: Record<string, unknown>): Promise<string | null> =>
        call(cmd, args ?? {}).then((answer) => {
          if (answer.ok) return answer.result ?? null;
          throw answer.error;
        });
      Object.defineProperty(window, '__KAVORI_HOST__', {
        value: Object.freeze({ invoke }),
        writable: false,
        configurable: false,
        enumerable: false,
      });
    },
    { binding: bindingName, allowedOrigin: origin },
  );
}

/** A step for `openApp`'s `beforeGoto`: the page gets `cli` as its host on the server's origin. */
export const hostFor =
  (cli: HostCli) =>
  (page: Page, server: StaticServer): Promise<void> =>
    exposeHostCli(page.context(), cli, new URL(server.url).origin);
