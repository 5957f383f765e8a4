// Files far larger than one bridge call, saved by the real host (kavori-host-cli) from a page in
// Chromium: the file output sends them in pieces, and the bytes on disk are the page's.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, type OpenedApp } from '../support/app';
import { benchDistDir } from '../support/browser';
import { hostCliBinary, hostFor, startHostCli, type HostCli } from '../support/host-bridge';

let app: OpenedApp;
let cli: HostCli;
let page: Page;

beforeAll(async () => {
  expect(existsSync(hostCliBinary), `${hostCliBinary} must be built`).toBe(true);
  cli = await startHostCli();
  app = await openApp({ root: benchDistDir, path: 'file-output.html', beforeGoto: hostFor(cli) });
  page = app.page;
  await page.waitForFunction(() => 'saveGenerated' in window);
});

afterAll(async () => {
  await app?.close();
  await cli?.close();
});

interface Saved {
  result: { ok: boolean; chemin?: string; message: string };
  steps: (number | undefined)[];
  sha256: string;
}

function saveGenerated(name: string, size: number, seed: number): Promise<Saved> {
  return page.evaluate(
    ([n, s, k]) =>
      (
        window as unknown as {
          saveGenerated(n: string, s: number, k: number): Promise<Saved>;
        }
      ).saveGenerated(n, s, k),
    [name, size, seed] as const,
  );
}

describe('files too large for one call', () => {
  it('reach the Documents folder whole, in pieces, with their progress', async () => {
    const folder = join(cli.home, 'Documents', 'KAVORI Morvane Pro');
    const cases: [string, string, number, number][] = [
      // Above the threshold: 40 MB in pieces of 3 MiB, the last one short; the name made safe
      // by the same rule as a file saved in one call.
      ['Sauvegarde été 2026.json', 'Sauvegarde _t_ 2026.json', 40_000_001, 7],
      // Below it, one call as before.
      ['petite.json', 'petite.json', 1_000_000, 11],
    ];
    for (const [name, savedName, size, seed] of cases) {
      const saved = await saveGenerated(name, size, seed);
      const path = join(folder, savedName);
      expect(saved.result, name).toEqual({
        ok: true,
        chemin: path,
        message: `Fichier enregistré dans : ${path}`,
      });
      const written = readFileSync(path);
      expect(written.length, name).toBe(size);
      expect(createHash('sha256').update(written).digest('hex'), name).toBe(saved.sha256);
      if (size > 8 * (1 << 20)) {
        expect(saved.steps.length).toBe(2 + Math.floor(size / (3 << 20)));
        expect(saved.steps[0]).toBe(0);
        expect(saved.steps.at(-1)).toBe(1);
        expect([...saved.steps].sort((a, b) => (a ?? 0) - (b ?? 0))).toEqual(saved.steps);
      } else {
        expect(saved.steps).toEqual([]);
      }
    }
    // No temporary file is left beside them.
    expect(readdirSync(folder).sort()).toEqual(['Sauvegarde _t_ 2026.json', 'petite.json']);
  });

  it('leave nothing behind when the host refuses a piece', async () => {
    const started = await cli.call('commencer_fichier_local', {
      dossierApp: 'Refus',
      nomFichier: 'coupé.json',
    });
    expect(started.ok).toBe(true);
    const token = started.ok ? String(started.result) : '';
    expect(
      await cli.call('ajouter_au_fichier_local', { jeton: token, index: 0, contenuBase64: 'QUJD' }),
    ).toEqual({
      ok: true,
      result: null,
    });
    expect(
      await cli.call('ajouter_au_fichier_local', { jeton: token, index: 1, contenuBase64: 'QU*D' }),
    ).toEqual({
      ok: false,
      error: 'Caractère base64 invalide',
    });
    expect(await cli.call('terminer_fichier_local', { jeton: token, ouvrirApres: false })).toEqual({
      ok: false,
      error: 'Enregistrement par morceaux inconnu ou déjà terminé',
    });
    expect(readdirSync(join(cli.home, 'Documents', 'Refus'))).toEqual([]);
  });
});
