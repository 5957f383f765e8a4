import { defineConfig } from 'vitest/config';

// Unit tests: the logic modules in Node, IndexedDB through fake-indexeddb.
export default defineConfig({
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    environment: 'node',
    setupFiles: ['./test-setup.ts'],
  },
});
