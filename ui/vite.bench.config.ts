import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// Pages that expose the engine to the benchmark driver; never part of the shipped UI.
export default defineConfig({
  root: `${here}../bench/pages`,
  base: './',
  publicDir: false,
  // The pages live outside ui/, so the packages they import directly are found in ui's install.
  resolve: { alias: { '@noble/hashes': `${here}node_modules/@noble/hashes` } },
  // The PDF worker loads its renderer on demand, which needs module workers.
  worker: { format: 'es' },
  build: {
    outDir: `${here}dist-bench`,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        engine: `${here}../bench/pages/engine.html`,
        workspace: `${here}../bench/pages/workspace-harness.html`,
        documents: `${here}../bench/pages/documents.html`,
        backup: `${here}../bench/pages/backup.html`,
        sync: `${here}../bench/pages/sync.html`,
        fileOutput: `${here}../bench/pages/file-output.html`,
        lanPrincipal: `${here}../bench/pages/lan-principal.html`,
        lanHash: `${here}../bench/pages/lan-hash.html`,
        lanPhone: `${here}../bench/pages/lan-phone.html`,
        park: `${here}../bench/pages/park.html`,
      },
    },
  },
});
