import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// End-to-end tests live in ../e2e and drive Debian's Chromium (and the desktop window) for real.
// Files run one after another: the machine has two cores and each file starts its own browser.
export default defineConfig({
  root: `${here}..`,
  resolve: {
    alias: { 'playwright-core': `${here}node_modules/playwright-core/index.mjs` },
  },
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
