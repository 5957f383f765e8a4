// Lint rules for the UI, the end-to-end tests and the benchmarks. Run from the repository root by
// `make lint` (the paths below are relative to it).
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

export default tseslint.config(
  {
    ignores: ['**/node_modules/**', '**/dist/**', '**/dist-bench/**', 'build/**', 'build-*/**'],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.ts', '**/*.tsx'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
    },
  },
  {
    // The core (catalogue, database, record engine, journal, workspace) is the layer the others
    // build on: it never reaches up into them. Its tests may try it under the real roles.
    files: ['ui/core/**/*.ts', 'ui/core/**/*.tsx'],
    ignores: ['ui/core/**/*.test.ts', 'ui/core/**/*.test.tsx'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)(security|app|lan)(/|$)',
              message: 'The core does not depend on the screens and services built on it.',
            },
          ],
        },
      ],
    },
  },
);
