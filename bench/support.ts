// What every page benchmark shares: the benchmark build served over loopback in Chromium, one page
// opened on the named file and waited for until it exposes its hook to the driver; and the
// machine's load, printed beside the figures that depend on it.
import { cpus, loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import { openApp, type OpenedApp } from '../e2e/support/app';
import { benchDistDir, type StaticServer } from '../e2e/support/browser';

export type BenchPage = OpenedApp;

export interface BenchPageOptions {
  viewport?: { width: number; height: number };
  /** How long the page may take to expose its hook (a page that seeds records first is slow). */
  timeout?: number;
  /** Runs on the new page before it loads (e.g. to expose the host bridge). */
  beforeGoto?: (page: Page, server: StaticServer) => Promise<void>;
}

export async function openBenchPage(
  path: string,
  hook: string,
  options: BenchPageOptions = {},
): Promise<BenchPage> {
  const opened = await openApp({
    root: benchDistDir,
    path,
    viewport: options.viewport,
    beforeGoto: options.beforeGoto,
  });
  try {
    await opened.page.waitForFunction(
      (name) => name in window,
      hook,
      options.timeout === undefined ? {} : { timeout: options.timeout },
    );
    return opened;
  } catch (error) {
    await opened.close();
    throw error;
  }
}

/**
 * The machine's load averages over 1, 5 and 15 minutes and its processor count: figures measured
 * in wall-clock time also wait for a processor when other work runs.
 */
export const machineLoad = (): string =>
  `charge ${loadavg()
    .map((l) => l.toFixed(2))
    .join(' / ')} sur ${cpus().length} cœurs`;
