import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

/**
 * Runs files from the repository root that drive Debian's Chromium (and the desktop window) for
 * real. Files run one after another: the machine has two cores and each file starts its own browser.
 */
export function browserRunConfig(include: string, timeoutMs: number) {
  return defineConfig({
    root: `${here}..`,
    resolve: {
      alias: { 'playwright-core': `${here}node_modules/playwright-core/index.mjs` },
    },
    test: {
      include: [include],
      environment: 'node',
      fileParallelism: false,
      testTimeout: timeoutMs,
      hookTimeout: timeoutMs,
    },
  });
}
