import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

const alias = { 'playwright-core': `${here}node_modules/playwright-core/index.mjs` };

/**
 * Runs files from the repository root that drive Debian's Chromium (and the desktop window) for
 * real. Each file starts its own browser with its own profile and serves the pages on a free port.
 *
 * Without `own`, the files run one after another. With it, the other files (project `pages`) run
 * two at a time: most of a browser test's time is spent waiting on the page. The files `own` lists
 * (project `ports`), which bind fixed local ports or the LAN server's, run one after another; run
 * alone, vitest takes the projects in turn, and scripts/e2e.sh runs them side by side.
 */
export function browserRunConfig(include: string, timeoutMs: number, own: string[] = []) {
  const common = {
    environment: 'node' as const,
    fileParallelism: false,
    testTimeout: timeoutMs,
    hookTimeout: timeoutMs,
  };
  if (own.length === 0) {
    return defineConfig({
      root: `${here}..`,
      resolve: { alias },
      test: { include: [include], ...common },
    });
  }
  return defineConfig({
    root: `${here}..`,
    resolve: { alias },
    test: {
      maxWorkers: 2,
      projects: [
        {
          resolve: { alias },
          test: {
            name: 'pages',
            include: [include],
            exclude: own,
            ...common,
            fileParallelism: true,
          },
        },
        { resolve: { alias }, test: { name: 'ports', include: own, ...common } },
      ],
    },
  });
}
