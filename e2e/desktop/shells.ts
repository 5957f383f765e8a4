/**
 * The two window shells the window tests run against: the WebKitGTK window and the browser-app
 * shell (Chromium in application mode over the loopback bridge), with what differs between them.
 */
import {
  BrowserAppDriver,
  browserAppBinary,
  browserAppOrigin,
  browserAppProfile,
} from './browser-app';
import { DesktopDriver, kavoriBinary, type WindowDriver } from './webdriver';

export interface WindowShellUnderTest {
  name: string;
  binary: string;
  start(env: NodeJS.ProcessEnv): Promise<WindowDriver>;
  /** Where the page is once started. */
  startUrl: string;
  /** The web storage folder, relative to HOME. */
  storage: string;
  /** The shell itself keeps the window at least 360 × 560 (a browser window cannot be told to). */
  keepsMinimumSize: boolean;
  /** The shell itself refuses navigations away from the application's pages. */
  keepsNavigation: boolean;
  /** Name of the window's screenshot in test-results/. */
  screenshot: string;
}

export const windowShells: WindowShellUnderTest[] = [
  {
    name: 'WebKitGTK window',
    binary: kavoriBinary,
    start: (env) => DesktopDriver.start(env),
    startUrl: 'kavori://app/index.html',
    storage: '.local/share/kavori/com.kavori.morvane/webview',
    keepsMinimumSize: true,
    keepsNavigation: true,
    screenshot: 'desktop-window',
  },
  {
    name: 'browser-app shell',
    binary: browserAppBinary,
    start: (env) => BrowserAppDriver.start(env),
    startUrl: `${browserAppOrigin}/index.html`,
    storage: browserAppProfile,
    keepsMinimumSize: false,
    keepsNavigation: false,
    screenshot: 'browser-app-window',
  },
];
