/**
 * The owner's page and a phone's page on one LAN, every part real: the owner's UI in Chromium
 * with kavori-host-cli as its host bridge (an owner account made, nothing shared yet) and a phone
 * context of its own that reaches only the LAN name.
 */
import type { Browser, Page } from 'playwright-core';
import { createOwner } from './app';
import { serveDist, type StaticServer } from './browser';
import { exposeHostCli, startHostCli, type HostCli } from './host-bridge';
import { launchLanBrowser, newPhone } from './lan-phone';

export interface OwnerAndPhone {
  server: StaticServer;
  host: HostCli;
  browser: Browser;
  owner: Page;
  phone: Page;
  /** Stops sharing if it runs, then closes everything. */
  close(): Promise<void>;
}

export async function openOwnerAndPhone(): Promise<OwnerAndPhone> {
  const server = await serveDist();
  const host = await startHostCli();
  const browser = await launchLanBrowser();
  const ownerContext = await browser.newContext({
    viewport: { width: 1200, height: 900 },
    locale: 'fr-FR',
  });
  await ownerContext.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => route.abort(),
  );
  await exposeHostCli(ownerContext, host, new URL(server.url).origin);
  const owner = await ownerContext.newPage();
  await owner.goto(server.url);
  await createOwner(owner, 'Direction');
  const phone = await newPhone(browser);
  return {
    server,
    host,
    browser,
    owner,
    phone,
    async close() {
      await browser.close();
      await host.call('arreter_serveur_wifi').catch(() => undefined);
      await host.close();
      await server.close();
    },
  };
}
