/**
 * The wine prefix `make windows-test` installs the product into (KAVORI_WINDOWS_PREFIX), and the
 * places of a per-user installation inside it.
 */
import { spawnSync } from 'node:child_process';
import { userInfo } from 'node:os';
import { join } from 'node:path';

export const wine = '/usr/lib/wine/wine64';
export const installer = process.env['KAVORI_WINDOWS_INSTALLER'] ?? '';
export const prefix = process.env['KAVORI_WINDOWS_PREFIX'] ?? '';
/**
 * HOME while wine runs: a new prefix links its Documents folder (and a few others) into it, so it
 * lives as long as the prefix does, beside it.
 */
export const wineHome = `${prefix}-home`;

const user = join(prefix, 'drive_c', 'users', userInfo().username);
export const installFolder = join(user, 'AppData', 'Local', 'Programs', 'KAVORI Morvane Pro');
export const startMenuEntry = join(
  user,
  'AppData',
  'Roaming',
  'Microsoft',
  'Windows',
  'Start Menu',
  'Programs',
  'KAVORI Morvane Pro.lnk',
);
export const documentsFolder = join(user, 'Documents');
export const localAppData = join(user, 'AppData', 'Local');

export function wineEnvironment(): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: wineHome,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No Mono nor Gecko download prompt while the prefix is made.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
  };
}

/** Runs a Windows program to its end, then waits for wine to have written everything. */
export function runWindowsProgram(
  program: string,
  args: string[],
): { status: number | null; output: string } {
  const run = spawnSync(wine, [program, ...args], {
    env: wineEnvironment(),
    encoding: 'utf8',
    timeout: 240_000,
  });
  spawnSync('/usr/lib/wine/wineserver', ['-w'], { env: wineEnvironment(), timeout: 60_000 });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}
