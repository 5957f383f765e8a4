import { browserRunConfig } from './vitest.browser.ts';

// The Windows installer and its programs under wine (make windows-test), in ../e2e/windows.
export default browserRunConfig('e2e/windows/**/*.wine.ts', 300_000);
