// The page benchmarks' common start: the benchmark build served over loopback, Chromium, and one
// page opened on the named file, waited for until it exposes its hook to the driver.
import type { Page } from 'playwright-core';
import { join } from 'node:path';
import {
  launchBrowser,
  repoRoot,
  serveDist,
  type LaunchedBrowser,
  type StaticServer,
} from '../e2e/support/browser';

export interface BenchPage {
  page: Page;
  browser: LaunchedBrowser;
  server: StaticServer;
  /** Closes the browser, then the server. */
  close(): Promise<void>;
}

export interface BenchPageOptions {
  viewport?: { width: number; height: number };
  /** How long the page may take to expose its hook (a page that seeds records first is slow). */
  timeout?: number;
  /** Runs once the browser is up, before the page opens (e.g. to expose the host bridge). */
  beforeOpen?: (browser: LaunchedBrowser, server: StaticServer) => Promise<void>;
}

export async function openBenchPage(
  path: string,
  hook: string,
  options: BenchPageOptions = {},
): Promise<BenchPage> {
  const server = await serveDist(join(repoRoot, 'ui/dist-bench'));
  let browser: LaunchedBrowser | undefined;
  try {
    browser = await launchBrowser(options.viewport ? { viewport: options.viewport } : {});
    await options.beforeOpen?.(browser, server);
    const page = await browser.context.newPage();
    await page.goto(`${server.url}${path}`);
    await page.waitForFunction(
      (name) => name in window,
      hook,
      options.timeout === undefined ? {} : { timeout: options.timeout },
    );
    const opened = browser;
    return {
      page,
      browser: opened,
      server,
      async close() {
        await opened.close();
        await server.close();
      },
    };
  } catch (error) {
    await browser?.close();
    await server.close();
    throw error;
  }
}
