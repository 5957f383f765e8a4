import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// Browser benchmarks live in ../bench: they drive Debian's Chromium and print their figures.
// Files run one after another: the machine has two cores and each file starts its own browser.
export default defineConfig({
  root: `${here}..`,
  resolve: {
    alias: { 'playwright-core': `${here}node_modules/playwright-core/index.mjs` },
  },
  test: {
    include: ['bench/**/*.perf.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 900_000,
  },
});
