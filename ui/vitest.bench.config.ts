import { browserRunConfig } from './vitest.browser.ts';

// Browser benchmarks live in ../bench: they print their figures.
export default browserRunConfig('bench/**/*.perf.ts', 900_000);
