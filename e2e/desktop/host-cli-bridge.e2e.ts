import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, type OpenedApp } from '../support/app';
import { hostCliBinary, hostFor, startHostCli, type HostCli } from '../support/host-bridge';

let app: OpenedApp;
let cli: HostCli;
let page: Page;

beforeAll(async () => {
  expect(existsSync(hostCliBinary), `${hostCliBinary} must be built`).toBe(true);
  cli = await startHostCli();
  app = await openApp({ beforeGoto: hostFor(cli) });
  page = app.page;
});

afterAll(async () => {
  await app?.close();
  await cli?.close();
});

function invoke(cmd: string, args: Record<string, unknown>) {
  return page.evaluate(
    ([c, a]) =>
      (
        window as unknown as {
          __KAVORI_HOST__: { invoke(c: string, a: unknown): Promise<string | null> };
        }
      ).__KAVORI_HOST__
        .invoke(c as string, a)
        .then(
          (result) => ({ result }),
          (error: unknown) => ({ error }),
        ),
    [cmd, args] as const,
  );
}

describe('kavori-host-cli as the page host', () => {
  it('saves a real file through the page object', async () => {
    const answer = await invoke('enregistrer_fichier_local', {
      dossierApp: 'KAVORI',
      nomFichier: 'caisse.csv',
      contenuBase64: btoa('date;montant\n'),
      ouvrirApres: false,
    });
    const path = join(cli.home, 'Documents', 'KAVORI', 'caisse.csv');
    expect(answer).toEqual({ result: path });
    expect(readFileSync(path, 'utf8')).toBe('date;montant\n');
  });

  it('rejects with the French text itself', async () => {
    expect(await invoke('ouvrir_url_externe', { url: 'http://wa.me/1' })).toEqual({
      error: "Ouverture refusée : seule l'ouverture de WhatsApp par l'utilisateur est autorisée.",
    });
    expect(await invoke('enregistrer_fichier_local', { dossierApp: 'K' })).toEqual({
      error: 'Commande enregistrer_fichier_local : argument manquant « nomFichier »',
    });
  });

  it('answers concurrent calls each with its own result', async () => {
    const results = await page.evaluate(() => {
      const host = (
        window as unknown as {
          __KAVORI_HOST__: { invoke(c: string, a: unknown): Promise<string | null> };
        }
      ).__KAVORI_HOST__;
      return Promise.all(
        [0, 1, 2, 3].map((i) =>
          host.invoke('enregistrer_fichier_local', {
            dossierApp: 'Lot',
            nomFichier: `f${i}.txt`,
            contenuBase64: btoa(`n${i}`),
            ouvrirApres: false,
          }),
        ),
      );
    });
    expect(results).toEqual(
      [0, 1, 2, 3].map((i) => join(cli.home, 'Documents', 'Lot', `f${i}.txt`)),
    );
  });

  it('is absent from pages of another origin', async () => {
    const other = await app.browser.context.newPage();
    await other.goto(app.server.url.replace('127.0.0.1', 'localhost'));
    expect(await other.evaluate(() => '__KAVORI_HOST__' in window)).toBe(false);
    await other.close();
  });
});
