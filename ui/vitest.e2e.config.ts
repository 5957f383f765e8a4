import { browserRunConfig } from './vitest.browser.ts';

// End-to-end tests live in ../e2e.
export default browserRunConfig('e2e/**/*.e2e.ts', 120_000);
