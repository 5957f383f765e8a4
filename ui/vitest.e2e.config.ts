import { browserRunConfig } from './vitest.browser.ts';

// End-to-end tests live in ../e2e. The desktop window's files and the LAN files bind fixed local
// ports or the LAN server's: they take turns, beside the other files.
export default browserRunConfig('e2e/**/*.e2e.ts', 120_000, [
  'e2e/desktop/**/*.e2e.ts',
  'e2e/lan-*.e2e.ts',
]);
