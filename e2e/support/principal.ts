/**
 * The principal device's side of the LAN tests: the owner's page on the real host, its page back
 * after a reload, its journal, what its host still holds, and a phone played by plain HTTP
 * requests to the loopback address.
 */
import { pbkdf2 } from 'node:crypto';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import type { AuditEntry } from '../../ui/core/journal';
import { OWNER_PIN, openApp, readStore } from './app';
import { type LaunchedBrowser, type StaticServer } from './browser';
import { hostFor, startHostCli, type HostCli } from './host-bridge';

export interface PrincipalDevice {
  server: StaticServer;
  /** The real host, kavori-host-cli, with the LAN server it runs. */
  host: HostCli;
  browser: LaunchedBrowser;
  /** The owner's page, signed in as "Direction" on a new organisation. */
  page: Page;
  /** Stops the LAN server, then closes the browser, the host and the page server. */
  close(): Promise<void>;
}

/**
 * The owner's page on a 1200 px screen, its bridge the real host (or what `bridge` makes of it),
 * every request to another address than 127.0.0.1 refused.
 */
export async function openPrincipalDevice(
  bridge: (host: HostCli) => HostCli = (host) => host,
): Promise<PrincipalDevice> {
  const host = await startHostCli();
  try {
    const { server, browser, page } = await openApp({
      viewport: { width: 1200, height: 900 },
      owner: 'Direction',
      async beforeGoto(opened, served) {
        await opened.context().route(
          (url) => url.hostname !== '127.0.0.1',
          (route) => route.abort(),
        );
        await hostFor(bridge(host))(opened, served);
      },
    });
    return {
      server,
      host,
      browser,
      page,
      async close() {
        await browser.close();
        await host.call('arreter_serveur_wifi').catch(() => undefined);
        await host.close();
        await server.close();
      },
    };
  } catch (error) {
    await host.close();
    throw error;
  }
}

const derive = promisify(pbkdf2);

/** A credential hash as a phone computes it, by Node's own PBKDF2 (600 000 rounds). */
export const nodeCredentialHash = async (secret: string, saltHex: string): Promise<string> =>
  (await derive(secret, Buffer.from(saltHex, 'hex'), 600_000, 32, 'sha256')).toString('hex');

/** After a reload: the dashboard, unlocking as `identifiant` when the page asks for it. */
export async function backToDashboard(page: Page, identifiant: string): Promise<void> {
  const dashboard = page.getByRole('heading', { name: /^Tableau de bord — / });
  const unlock = page.getByRole('form', { name: 'Déverrouillage' });
  await Promise.race([dashboard.waitFor(), unlock.waitFor()]);
  if (await unlock.isVisible()) {
    const account = unlock.locator('select');
    if ((await account.count()) > 0) await account.selectOption(identifiant);
    await unlock.getByLabel('Code PIN (6 chiffres) *').pressSequentially(OWNER_PIN);
    await unlock.getByRole('button', { name: "Déverrouiller l'application" }).click();
  }
  await dashboard.waitFor();
}

/** The journal in chain order. */
export async function journalOf(page: Page): Promise<AuditEntry[]> {
  return ((await readStore(page, 'journal')) as AuditEntry[]).sort(
    (a, b) => (a.sequence ?? 0) - (b.sequence ?? 0),
  );
}

/** The operations the host still hands over to the principal device. */
export async function pendingOnHost(host: HostCli): Promise<string[]> {
  const answer = await host.call('tirer_mutations_wifi');
  if (!answer.ok) throw new Error(answer.error);
  const pulled = JSON.parse(answer.result!) as { mutations: { op_uuid: string }[] };
  return pulled.mutations.map((m) => m.op_uuid);
}

export interface PhoneAnswer {
  status: number;
  json: Record<string, unknown>;
}

/** A phone's request: always to the loopback address, on the port the host bound. */
export async function phoneRequest(
  port: number,
  method: 'GET' | 'POST',
  path: string,
  body?: object,
  token?: string,
): Promise<PhoneAnswer> {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, json: (await response.json()) as Record<string, unknown> };
}
