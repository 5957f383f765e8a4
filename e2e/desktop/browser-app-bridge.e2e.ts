// The browser-app shell's bridge is an HTTP endpoint on 127.0.0.1: only its own window may call
// the host through it. Another local page, a caller without the launch's secret and a request
// under another host name (DNS rebinding) are refused and change nothing; the LAN server never
// answers host commands; a port already taken stops the shell with a French message.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, request, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type LaunchedBrowser } from '../support/browser';
import {
  BrowserAppDriver,
  browserAppBinary,
  browserAppOrigin,
  type BrowserAppSession,
} from './browser-app';
import { desktopEnvironment } from './webdriver';

const refusal = { ok: false, error: 'Appel hôte refusé' };

let home: string;

beforeAll(() => {
  expect(existsSync(browserAppBinary), `${browserAppBinary} must be built`).toBe(true);
  home = mkdtempSync(join(tmpdir(), 'kavori-browser-app-'));
});

afterAll(() => {
  if (home) rmSync(home, { recursive: true, force: true });
});

function saveArgs(name: string): string {
  return JSON.stringify({
    cmd: 'enregistrer_fichier_local',
    args: { dossierApp: 'Sondes', nomFichier: name, contenuBase64: 'QUJD', ouvrirApres: false },
  });
}

/** One POST with exactly these headers, as any local program could send it. */
function post(
  port: number,
  path: string,
  headers: Record<string, string>,
  body: string,
): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const sent = request(
      {
        host: '127.0.0.1',
        port,
        path,
        method: 'POST',
        headers: { ...headers, 'Content-Length': Buffer.byteLength(body) },
      },
      (answer) => {
        let text = '';
        answer.on('data', (chunk: Buffer) => (text += chunk.toString()));
        answer.on('end', () => resolve({ status: answer.statusCode ?? 0, body: text }));
      },
    );
    sent.on('error', reject);
    sent.end(body);
  });
}

describe('the browser-app shell bridge', () => {
  let driver: BrowserAppDriver;
  let session: BrowserAppSession;
  let secret: string;

  beforeAll(async () => {
    driver = await BrowserAppDriver.start(
      desktopEnvironment(home, { KAVORI_TEST_AUTOMATION: '1' }),
    );
    session = await driver.openApplication();
    await session.page.waitForFunction(() => '__KAVORI_HOST__' in window);
    // The page has put the secret away and taken it out of its address.
    secret = await session.execute<string>(
      "return sessionStorage.getItem('kavori-pont-secret') || '';",
    );
    expect(secret).toMatch(/^[0-9a-f]{64}$/);
    expect(await session.url()).toBe(`${browserAppOrigin}/index.html`);
  });

  afterAll(async () => {
    await session?.close();
    driver?.stop();
  });

  const documents = () => join(home, 'Documents', 'Sondes');

  it('answers its own window, and nobody without the secret, the host name and the origin', async () => {
    const good = { Host: '127.0.0.1:47840', Origin: browserAppOrigin, 'X-Kavori-Secret': secret };
    const cases: [string, Record<string, string>][] = [
      ['wrong secret', { ...good, 'X-Kavori-Secret': 'f'.repeat(64) }],
      ['no secret', { Host: good.Host, Origin: good.Origin }],
      ['forged host', { ...good, Host: 'rebind.exemple:47840' }],
      ['another local page', { ...good, Origin: 'http://127.0.0.1:8080' }],
      ['no origin', { Host: good.Host, 'X-Kavori-Secret': secret }],
    ];
    for (const [why, headers] of cases) {
      const answer = await post(47840, '/__kavori__/invoke', headers, saveArgs(`${why}.txt`));
      expect([why, answer.status, JSON.parse(answer.body)]).toEqual([why, 403, refusal]);
    }
    expect(existsSync(documents())).toBe(false);

    // The same request with everything right is the window's own call.
    const own = await post(47840, '/__kavori__/invoke', good, saveArgs('propre.txt'));
    expect(JSON.parse(own.body)).toEqual({ ok: true, result: join(documents(), 'propre.txt') });
    const fromPage = await session.invoke('enregistrer_fichier_local', {
      dossierApp: 'Sondes',
      nomFichier: 'fenetre.txt',
      contenuBase64: 'QUJD',
      ouvrirApres: false,
    });
    expect(fromPage).toEqual({ result: join(documents(), 'fenetre.txt') });
  });

  it('gives another page open on this computer nothing, even with the secret', async () => {
    let browser: LaunchedBrowser | undefined;
    const page: Server = createServer((_, answer) => {
      answer.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      answer.end('<!doctype html><title>autre page</title>');
    });
    await new Promise<void>((resolve) => page.listen(0, '127.0.0.1', resolve));
    try {
      const address = page.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      browser = await launchBrowser();
      const tab = await browser.context.newPage();
      await tab.goto(`http://127.0.0.1:${port}/`);
      const tries = await tab.evaluate(
        async ([secretText, body]) => {
          const attempt = (init: RequestInit) =>
            fetch('http://127.0.0.1:47840/__kavori__/invoke', { method: 'POST', body, ...init })
              .then((r) => `réponse ${r.status}`)
              .catch(() => 'bloqué');
          return {
            withSecret: await attempt({ headers: { 'X-Kavori-Secret': secretText } }),
            simple: await attempt({ mode: 'no-cors' }),
            page: await fetch('http://127.0.0.1:47840/index.html')
              .then((r) => r.text())
              .catch(() => 'bloqué'),
          };
        },
        [secret, saveArgs('autre-page.txt')] as const,
      );
      // The secret header needs the bridge's consent, which it never gives; the plain request
      // goes out but is refused for its origin.
      expect(tries).toEqual({ withSecret: 'bloqué', simple: 'réponse 0', page: 'bloqué' });
      expect(existsSync(join(documents(), 'autre-page.txt'))).toBe(false);
    } finally {
      await browser?.close();
      await new Promise((resolve) => page.close(resolve));
    }
  });

  it('has the LAN server answer no host command', async () => {
    const started = await session.invoke('demarrer_serveur_wifi', {
      port: 47820,
      snapshotJson: '{',
    });
    const status = JSON.parse(String(started.result)) as { port: number };
    try {
      const lan = `127.0.0.1:${status.port}`;
      const answer = await post(
        status.port,
        '/__kavori__/invoke',
        { Host: lan, Origin: `http://${lan}`, 'X-Kavori-Secret': secret },
        saveArgs('par-le-wifi.txt'),
      );
      expect(answer.status).toBe(405);
      expect(existsSync(join(documents(), 'par-le-wifi.txt'))).toBe(false);
    } finally {
      expect(await session.invoke('arreter_serveur_wifi', {})).toEqual({ result: null });
    }
  });
});

describe('the browser-app shell on a port already taken', () => {
  it('stops with a French message naming the port, before any window', async () => {
    const squatter = createServer((_, answer) => answer.end('autre programme'));
    await new Promise<void>((resolve) => squatter.listen(47840, '127.0.0.1', resolve));
    try {
      const run = spawnSync(browserAppBinary, [], {
        env: desktopEnvironment(home),
        encoding: 'utf8',
        timeout: 30_000,
      });
      expect(run.status).toBe(1);
      expect(run.stderr).toContain(
        'KAVORI Morvane Pro ne peut pas ouvrir sa fenêtre : le port local 47840 de cet ' +
          'ordinateur est déjà utilisé par un autre programme',
      );
    } finally {
      await new Promise((resolve) => squatter.close(resolve));
    }
  });
});
