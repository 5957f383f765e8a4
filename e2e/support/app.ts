import { pbkdf2Sync, randomBytes, randomUUID } from 'node:crypto';
import type { Page } from 'playwright-core';
import {
  distDir,
  launchBrowser,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from './browser';

export const OWNER_PIN = '246810';
/** The owner's identifiant when a test does not name one. */
export const OWNER_ID = 'proprietaire';

/** Completes the first-run assistant from step 1 and waits for the dashboard. */
export async function createOwner(
  page: Page,
  identifiant = OWNER_ID,
  pin = OWNER_PIN,
): Promise<void> {
  await page.getByText("Initialisation de l'appareil maître").waitFor();
  // The assistant proposes an identifiant: typed over, as a person replaces it.
  const identifiantField = page.getByLabel('Identifiant du Propriétaire *');
  await identifiantField.selectText();
  await identifiantField.pressSequentially(identifiant);
  await page.getByLabel('Code PIN personnel (6 chiffres) *').pressSequentially(pin);
  await page.getByLabel('Confirmer le code PIN *').pressSequentially(pin);
  await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();
  await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
}

/** Loads the samples from the dashboard and waits until module 1 counts its three tickets. */
export async function loadSamples(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Charger des exemples (5 modules)' }).click();
  await page.getByTestId('acces-module1').getByText('3').waitFor();
}

export interface OpenedApp {
  server: StaticServer;
  browser: LaunchedBrowser;
  page: Page;
  /** Closes the browser, then the server when the app served the pages itself. */
  close(): Promise<void>;
}

export interface OpenAppOptions {
  /** A server the test file shares; without one the pages are served for this app alone. */
  server?: StaticServer;
  /** The built pages to serve when no server is given. */
  root?: string;
  /** The page to open, relative to the server's address; the application when not given. */
  path?: string;
  viewport?: { width: number; height: number };
  /** Runs on the new page before it loads: routes, the host bridge, permissions, a clock. */
  beforeGoto?: (page: Page, server: StaticServer) => Promise<void>;
  /** Creates the owner account with this identifiant through the first-run assistant. */
  owner?: string;
  /** Then loads the samples (needs `owner`). */
  samples?: boolean;
  /** Draws scrollbars, which headless Chromium otherwise hides. */
  scrollbars?: boolean;
}

/**
 * Debian's Chromium with a fresh profile on the built pages, served over loopback: the page opened
 * and, as asked, the owner created and the samples loaded. What was started is stopped again when
 * a step fails.
 */
export async function openApp(options: OpenAppOptions = {}): Promise<OpenedApp> {
  const ownServer = options.server === undefined;
  const server = options.server ?? (await serveDist(options.root ?? distDir));
  let browser: LaunchedBrowser | undefined;
  const close = async () => {
    await browser?.close();
    if (ownServer) await server.close();
  };
  try {
    browser = await launchBrowser({
      ...(options.viewport ? { viewport: options.viewport } : {}),
      ...(options.scrollbars ? { scrollbars: true } : {}),
    });
    const page = await browser.context.newPage();
    await options.beforeGoto?.(page, server);
    await page.goto(`${server.url}${options.path ?? ''}`);
    if (options.owner !== undefined) await createOwner(page, options.owner);
    if (options.samples) await loadSamples(page);
    return { server, browser, page, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Reads a whole store with the page's own IndexedDB, as the application stored it. */
export function readStore(page: Page, store: string, index?: string): Promise<unknown[]> {
  return page.evaluate(
    ([storeName, indexName]) =>
      new Promise<unknown[]>((resolve, reject) => {
        const open = indexedDB.open('kavori_com_kavori_morvane');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const source = open.result.transaction(storeName!).objectStore(storeName!);
          const request = indexName ? source.index(indexName).getAll() : source.getAll();
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(request.error);
        };
      }),
    [store, index],
  );
}

/** Writes one record straight into a store, as another installation or a tamperer would. */
export function putRecord(page: Page, store: string, value: object): Promise<void> {
  return page.evaluate(
    ([storeName, record]) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('kavori_com_kavori_morvane');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction(storeName as string, 'readwrite');
          tx.objectStore(storeName as string).put(record);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [store, value] as const,
  );
}

/** Stores an active collaborator account with its PIN hashed as the application does. */
export function putAccount(
  page: Page,
  account: { identifiant: string; nomComplet: string; role: string; pin: string },
): Promise<void> {
  const sel = randomBytes(16);
  return putRecord(page, 'comptes', {
    id: randomUUID(),
    identifiant: account.identifiant,
    nom_affiche: account.identifiant,
    nom_complet: account.nomComplet,
    role: account.role,
    sel_hex: sel.toString('hex'),
    pin_hash_hex: pbkdf2Sync(account.pin, sel, 600_000, 32, 'sha256').toString('hex'),
    mot_de_passe_hash_hex: '0'.repeat(64),
    actif: true,
    premier_acces: false,
    cree_le: new Date().toISOString(),
  });
}
