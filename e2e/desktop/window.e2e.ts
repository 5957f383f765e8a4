import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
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
import { windowShells, type WindowShellUnderTest } from './shells';
import {
  desktopEnvironment,
  kavoriBinary,
  DesktopSession,
  type WindowDriver,
  type WindowSession,
} from './webdriver';

const refusal =
  "Ouverture refusée : seule l'ouverture de WhatsApp par l'utilisateur est autorisée.";

async function waitForPage(session: WindowSession): Promise<void> {
  // Generous: a loaded machine may take a while to boot the web process.
  for (let i = 0; i < 300; i++) {
    const ready = await session.execute<boolean>(
      "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
    );
    if (ready) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the UI did not render');
}

/** Processes of this test's application (its HOME), by id: the window process and its helpers. */
function processesOf(name: string): { pid: number; parent: number; env: Record<string, string> }[] {
  const found: { pid: number; parent: number; env: Record<string, string> }[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const comm = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? '';
      if (comm === '' || !name.startsWith(comm)) continue;
      const parent = Number(/^PPid:\s*(\d+)$/m.exec(status)?.[1] ?? 0);
      const env = Object.fromEntries(
        readFileSync(`/proc/${entry}/environ`, 'utf8')
          .split('\0')
          .filter(Boolean)
          .map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]),
      );
      found.push({ pid: Number(entry), parent, env });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

describe.each(windowShells)('the $name', (shell: WindowShellUnderTest) => {
  let home: string;
  let openedLog: string;
  let driver: WindowDriver;

  beforeAll(async () => {
    expect(existsSync(shell.binary), `${shell.binary} must be built`).toBe(true);
    home = mkdtempSync(join(tmpdir(), 'kavori-desktop-home-'));
    // A stand-in for xdg-open, first in PATH: it only records the arguments it was started with.
    const bin = join(home, 'bin');
    mkdirSync(bin);
    openedLog = join(home, 'xdg-open.log');
    writeFileSync(
      join(bin, 'xdg-open'),
      `#!/bin/sh\nprintf '%s|' "$#" "$@" >> '${openedLog}'\necho >> '${openedLog}'\n`,
      {
        mode: 0o755,
      },
    );
    driver = await shell.start(
      desktopEnvironment(home, {
        KAVORI_TEST_AUTOMATION: '1',
        PATH: `${bin}:${process.env['PATH'] ?? '/usr/bin:/bin'}`,
      }),
    );
  });

  afterAll(() => {
    driver?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  async function openedLines(count: number): Promise<string[]> {
    for (let i = 0; i < 100; i++) {
      const lines = existsSync(openedLog)
        ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean)
        : [];
      if (lines.length >= count) return lines;
      await new Promise((r) => setTimeout(r, 50));
    }
    return existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  async function withApplication<T>(run: (session: WindowSession) => Promise<T>): Promise<T> {
    const session = await driver.openApplication();
    try {
      return await run(session);
    } finally {
      await session.close();
    }
  }

  function windowProcesses() {
    return processesOf(shell.binary.slice(shell.binary.lastIndexOf('/') + 1)).filter(
      (p) => p.env['HOME'] === home,
    );
  }

  describe('its window', () => {
    it('opens the carried UI in a secure context, at 1200 × 800, never below 360 × 560', async () => {
      await withApplication(async (session) => {
        if (session instanceof DesktopSession) {
          expect(session.capabilities['browserName']).toBe('KAVORI Morvane Pro');
        }
        await waitForPage(session);
        expect(await session.url()).toBe(shell.startUrl);
        const facts = await session.execute<Record<string, unknown>>(`
        // A style sheet refused for its media type would be there with no rules.
        const styled = [...document.styleSheets].some((s) => s.cssRules.length > 0);
        return {
          host: typeof window.__KAVORI_HOST__?.invoke,
          secure: window.isSecureContext,
          subtle: typeof crypto.subtle?.digest,
          uuid: crypto.randomUUID().length,
          styles: styled,
          indexedDB: typeof indexedDB.open,
        };`);
        expect(facts).toEqual({
          host: 'function',
          secure: true,
          subtle: 'function',
          uuid: 36,
          styles: true,
          indexedDB: 'function',
        });

        const initial = await session.windowRect();
        expect([initial.width, initial.height]).toEqual([1200, 800]);
        if (shell.keepsMinimumSize && session instanceof DesktopSession) {
          const shrunk = await session.setWindowRect({ width: 200, height: 300 });
          expect(shrunk.width).toBeGreaterThanOrEqual(360);
          expect(shrunk.height).toBeGreaterThanOrEqual(560);
          await session.setWindowRect({ width: 1200, height: 800 });
        }

        mkdirSync(join(repoRoot, 'test-results'), { recursive: true });
        writeFileSync(
          join(repoRoot, 'test-results', `${shell.screenshot}.png`),
          await session.screenshot(),
        );
      });
    });

    it('round-trips the host commands through window.__KAVORI_HOST__', async () => {
      await withApplication(async (session) => {
        await waitForPage(session);
        const saved = await session.invoke('enregistrer_fichier_local', {
          dossierApp: 'KAVORI',
          nomFichier: 'Reçu n°1.txt',
          contenuBase64: 'QUJD\n',
          ouvrirApres: false,
        });
        const expectedPath = join(home, 'Documents', 'KAVORI', 'Re_u n_1.txt');
        expect(saved).toEqual({ result: expectedPath });
        expect(readFileSync(expectedPath, 'latin1')).toBe('ABC');

        const cases: [
          string,
          Record<string, unknown>,
          { result?: string | null; error?: unknown },
        ][] = [
          ['ouvrir_url_externe', { url: 'http://wa.me/33600000000' }, { error: refusal }],
          ['ouvrir_url_externe', { url: 'HTTPS://wa.me/33600000000' }, { error: refusal }],
          [
            'enregistrer_fichier_local',
            {
              dossierApp: 'KAVORI',
              nomFichier: 'x.pdf',
              contenuBase64: 'QUJ*',
              ouvrirApres: false,
            },
            { error: 'Caractère base64 invalide' },
          ],
          [
            'enregistrer_fichier_local',
            {
              dossierApp: 'KAVORI',
              nomFichier: 'x.pdf',
              contenuBase64: 'QUJD',
              ouvrirApres: 'oui',
            },
            {
              error:
                "Commande enregistrer_fichier_local : l'argument « ouvrirApres » doit être un booléen",
            },
          ],
          ['commande_absente', {}, { error: 'Commande inconnue : commande_absente' }],
        ];
        for (const [cmd, args, expected] of cases) {
          expect(await session.invoke(cmd, args), cmd).toEqual(expected);
        }
        expect(existsSync(join(home, 'Documents', 'KAVORI', 'x.pdf'))).toBe(false);

        // Several calls in flight at once each get their own answer.
        const many = await session.executeAsync<unknown[]>(`
        const done = arguments[arguments.length - 1];
        Promise.all(Array.from({ length: 8 }, (_, i) =>
          window.__KAVORI_HOST__.invoke('enregistrer_fichier_local', {
            dossierApp: 'Lot', nomFichier: 'f' + i + '.txt', contenuBase64: btoa('n' + i), ouvrirApres: false,
          }))).then(done, (e) => done(['échec', e]));`);
        expect(many).toEqual(
          Array.from({ length: 8 }, (_, i) => join(home, 'Documents', 'Lot', `f${i}.txt`)),
        );
        expect(readFileSync(join(home, 'Documents', 'Lot', 'f7.txt'), 'latin1')).toBe('n7');

        // Links and saved files open through xdg-open, started with one argument and no shell.
        const link = 'https://wa.me/33600000000?text=Bonjour%20%C3%A0%20vous%20;$(id)';
        expect(await session.invoke('ouvrir_url_externe', { url: link })).toEqual({ result: null });
        const opened = await session.invoke('enregistrer_fichier_local', {
          dossierApp: 'KAVORI',
          nomFichier: 'ouvrir.pdf',
          contenuBase64: 'QUJD',
          ouvrirApres: true,
        });
        expect(await openedLines(2)).toEqual([`1|${link}|`, `1|${String(opened.result)}|`]);

        // The invocation object cannot be replaced by page code.
        const kept = await session.execute<string>(
          "try { window.__KAVORI_HOST__ = { invoke: () => 1 }; } catch (e) {} return typeof window.__KAVORI_HOST__.invoke('x', {}).then;",
        );
        expect(kept).toBe('function');
      });
    });

    it('carries a large file through the bridge in pieces of 4 MiB of base64', async () => {
      await withApplication(async (session) => {
        await waitForPage(session);
        // 20 MB made in the page, sent as the file output sends a large file: one piece of
        // 3 MiB (4 MiB of base64) at a time.
        const sent = await session.executeAsync<{ path: unknown; sha256: string }>(
          `const done = arguments[arguments.length - 1];
         (async () => {
           const host = window.__KAVORI_HOST__;
           const bytes = new Uint8Array(20_000_000);
           for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
           const jeton = await host.invoke('commencer_fichier_local', { dossierApp: 'Sauvegardes', nomFichier: 'grande.json' });
           const piece = 3 * 1024 * 1024;
           for (let start = 0; start < bytes.length; start += piece) {
             let binary = '';
             const part = bytes.subarray(start, start + piece);
             for (let at = 0; at < part.length; at += 32768)
               binary += String.fromCharCode(...part.subarray(at, at + 32768));
             await host.invoke('ajouter_au_fichier_local', { jeton, index: start / piece, contenuBase64: btoa(binary) });
           }
           const path = await host.invoke('terminer_fichier_local', { jeton, ouvrirApres: false });
           const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
           return { path, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
         })().then(done, (e) => done({ path: 'échec : ' + e, sha256: '' }));`,
        );
        const expectedPath = join(home, 'Documents', 'Sauvegardes', 'grande.json');
        expect(sent.path).toBe(expectedPath);
        const written = readFileSync(expectedPath);
        expect(written.length).toBe(20_000_000);
        expect(createHash('sha256').update(written).digest('hex')).toBe(sent.sha256);
        expect(readdirSync(join(home, 'Documents', 'Sauvegardes'))).toEqual(['grande.json']);
      });
    });

    // A browser window follows the page's own navigations; the pages it reaches get no bridge.
    it.runIf(shell.keepsNavigation)(
      'never navigates away from kavori://app nor opens windows',
      async () => {
        await withApplication(async (session) => {
          await waitForPage(session);
          const opened = await session.execute<boolean>(
            "return window.open('kavori://app/index.html') === null;",
          );
          expect(opened).toBe(true);
          for (const target of [
            'http://127.0.0.1:9/',
            'file:///etc/hostname',
            'data:text/html,<p>x</p>',
          ]) {
            // The scheduled navigation asks the window for its decision before the page's next
            // tasks run, and the window answers at once: when the script's answer reaches the
            // driver, the decision has been taken.
            await session.executeAsync(
              `const done = arguments[arguments.length - 1];
           window.__kavoriMarque = arguments[0];
           location.href = arguments[0];
           setTimeout(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)), 0);`,
              [target],
            );
            expect(await session.url(), target).toBe('kavori://app/index.html');
            expect(await session.execute<string>('return window.__kavoriMarque;'), target).toBe(
              target,
            );
          }
          expect(
            await session.execute<string>('return typeof window.__KAVORI_HOST__.invoke;'),
          ).toBe('function');
        });
      },
    );

    it('keeps IndexedDB and local storage across a restart', async () => {
      const token = `persiste-${Date.now()}`;
      await withApplication(async (session) => {
        await waitForPage(session);
        const written = await session.executeAsync<string>(
          `const done = arguments[arguments.length - 1];
         localStorage.setItem('kavori-e2e-persistance', arguments[0]);
         sessionStorage.setItem('kavori-e2e-processus', 'premier');
         const open = indexedDB.open('kavori-e2e-persistance', 1);
         open.onupgradeneeded = () => open.result.createObjectStore('essais', { keyPath: 'id' });
         open.onerror = () => done('échec ouverture');
         open.onsuccess = () => {
           const tx = open.result.transaction('essais', 'readwrite');
           tx.objectStore('essais').put({ id: 'unique', valeur: arguments[0] });
           tx.oncomplete = () => { open.result.close(); done('écrit'); };
           tx.onerror = () => done('échec écriture');
         };`,
          [token],
        );
        expect(written).toBe('écrit');
      });

      const storage = join(home, shell.storage);
      expect(readdirSync(storage).length).toBeGreaterThan(0);

      await withApplication(async (session) => {
        await waitForPage(session);
        const read = await session.executeAsync<unknown>(
          `const done = arguments[arguments.length - 1];
         const local = localStorage.getItem('kavori-e2e-persistance');
         // Session storage dies with the process: proof that this is a new start.
         const previous = sessionStorage.getItem('kavori-e2e-processus');
         const open = indexedDB.open('kavori-e2e-persistance');
         open.onerror = () => done('échec ouverture');
         open.onsuccess = () => {
           const db = open.result;
           if (!db.objectStoreNames.contains('essais')) return done({ previous, local, idb: 'base vide' });
           const get = db.transaction('essais').objectStore('essais').get('unique');
           get.onsuccess = () => done({ previous, local, idb: get.result?.valeur ?? null });
           get.onerror = () => done('échec lecture');
         };`,
        );
        expect(read).toEqual({ previous: null, local: token, idb: token });
      });
    });
  });

  describe('one window per data folder', () => {
    it('a second launch brings the first window forward and ends', async () => {
      await withApplication(async (session) => {
        await waitForPage(session);
        const first = windowProcesses();
        expect(first).toHaveLength(1);
        const display = first[0]?.env['DISPLAY'] ?? '';
        expect(display).not.toBe('');
        const screen = { DISPLAY: display, XAUTHORITY: first[0]?.env['XAUTHORITY'] ?? '' };
        const second = spawn(shell.binary, [], { env: desktopEnvironment(home, screen) });
        let stderr = '';
        second.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
        const code = await new Promise<number | null>((resolve) => second.on('exit', resolve));
        expect(code).toBe(0);
        // The program's own lines (GTK may add its warnings).
        expect(stderr.split('\n').filter((line) => line.includes('KAVORI'))).toEqual([
          'KAVORI Morvane Pro est déjà ouvert : sa fenêtre passe au premier plan.',
        ]);
        expect(windowProcesses().map((p) => p.pid)).toEqual(first.map((p) => p.pid));
        // The first window goes on saving as before.
        const saved = await session.invoke('enregistrer_fichier_local', {
          dossierApp: 'KAVORI',
          nomFichier: 'apres-second-lancement.txt',
          contenuBase64: 'QUJD',
          ouvrirApres: false,
        });
        expect(saved).toEqual({
          result: join(home, 'Documents', 'KAVORI', 'apres-second-lancement.txt'),
        });
      });
    });
  });

  describe('the LAN server inside the desktop process', () => {
    it('is stopped at first start, then serves the carried UI over loopback while started', async () => {
      await withApplication(async (session) => {
        await waitForPage(session);
        const first = await session.invoke('etat_serveur_wifi', {});
        expect(JSON.parse(String(first.result))).toEqual({
          actif: false,
          ip: '127.0.0.1',
          port: 47820,
          url_base: '',
          sessions: [],
          revision: 1,
        });

        const started = await session.invoke('demarrer_serveur_wifi', {
          port: 47820,
          snapshotJson: '{',
        });
        const status = JSON.parse(String(started.result)) as {
          actif: boolean;
          port: number;
          url_base: string;
        };
        expect(status.actif).toBe(true);
        expect(status.url_base).toMatch(new RegExp(`^http://[0-9.]+:${status.port}$`));
        try {
          const page = await fetch(`http://127.0.0.1:${status.port}/`);
          expect(page.status).toBe(200);
          const html = await page.text();
          expect(html).toContain('<meta name="kavori-wifi-host" content="1" /></head>');
        } finally {
          expect(await session.invoke('arreter_serveur_wifi', {})).toEqual({ result: null });
        }
        const stopped = JSON.parse(
          String((await session.invoke('etat_serveur_wifi', {})).result),
        ) as {
          actif: boolean;
        };
        expect(stopped.actif).toBe(false);
      });
    });
  });
});

describe('the desktop program without a display', () => {
  let home: string;

  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), 'kavori-desktop-home-'));
  });

  afterAll(() => {
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('stops with the start-up error text', () => {
    const run = spawnSync(kavoriBinary, [], {
      env: desktopEnvironment(home),
      encoding: 'utf8',
      timeout: 30_000,
    });
    expect(run.status).toBe(1);
    expect(run.stderr).toContain("Erreur au démarrage de l'application KAVORI");
  });

  it('exits with code 101 when its window context cannot be made', () => {
    // The web view's data folder would have to live under a plain file.
    const blocker = join(home, 'pas-un-dossier');
    writeFileSync(blocker, '');
    const run = spawnSync(kavoriBinary, [], {
      env: desktopEnvironment(home, { XDG_DATA_HOME: blocker }),
      encoding: 'utf8',
      timeout: 30_000,
    });
    expect(run.status).toBe(101);
    expect(run.stderr).toContain('KAVORI Morvane Pro ne peut pas démarrer : le dossier de données');
    expect(run.stderr).toContain('ne peut pas être créé');
  });
});
