/** Screenshots to look at, written only when KAVORI_SHOTS_DIR names a folder. */
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';

/** The folder screenshots go to, or undefined when none are wanted. */
export const shotsDir = (): string | undefined => process.env['KAVORI_SHOTS_DIR'] || undefined;

/** `name`.png of the viewport, or of the whole page from its top with `fullPage`. */
export async function saveShot(
  page: Page,
  name: string,
  { fullPage = false }: { fullPage?: boolean } = {},
): Promise<void> {
  const dir = shotsDir();
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  if (fullPage) await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage });
}
