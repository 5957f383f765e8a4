// The rooms of the UI and the way their imports may run, checked by `make lint` (run from the
// repository root). Layers, from the bottom: platform < core < components < features < app.
// A feature is a folder with its logic at its root and its components and hooks in views/.
const FEATURE = '(workspace|documents|security|training|lan/principal|lan/secondary)';

module.exports = {
  forbidden: [
    {
      name: 'no-circular-imports',
      severity: 'error',
      comment:
        'Modules import each other in a circle: move what both need into a module below them.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'platform-is-the-bottom-layer',
      severity: 'error',
      comment:
        'ui/platform/ holds what the page needs from its surroundings; it imports nothing of the application above it.',
      from: { path: '^ui/platform/' },
      to: { path: '^ui/(?!platform/|node_modules/)[^/]+/' },
    },
    {
      name: 'core-imports-only-platform',
      severity: 'error',
      comment:
        'ui/core/ is the DOM-free engine: it may import ui/platform/ and itself, never components, features or the app.',
      from: { path: '^ui/core/' },
      to: { path: '^ui/(?!core/|platform/|node_modules/)[^/]+/' },
    },
    {
      name: 'core-has-no-views',
      severity: 'error',
      comment:
        'ui/core/ is DOM-free logic: it imports no preact and no .tsx file. Put views in a feature’s views/.',
      from: { path: '^ui/core/' },
      to: { path: '(\\.tsx$|(^|/)node_modules/preact/)' },
    },
    {
      name: 'core-is-plain-typescript',
      severity: 'error',
      comment:
        'ui/core/ holds no components: a .tsx file belongs in a feature’s views/ or in ui/components/.',
      from: {},
      to: { path: '^ui/core/.+\\.tsx$' },
    },
    {
      name: 'components-are-shared-pieces',
      severity: 'error',
      comment:
        'ui/components/ holds view pieces every feature may use; it imports core and platform only, never a feature or the app.',
      from: { path: '^ui/components/' },
      to: { path: '^ui/(?!components/|core/|platform/|node_modules/)[^/]+/' },
    },
    {
      name: 'features-never-import-the-app',
      severity: 'error',
      comment:
        'A feature is composed by ui/app/; it never imports it. Receive what you need as a property.',
      from: { path: `^ui/${FEATURE}/` },
      to: { path: '^ui/app/' },
    },
    {
      name: 'features-never-import-another-features-views',
      severity: 'error',
      comment:
        'A feature may use another feature’s logic, never its views: ui/app/screens.tsx hands a screen the pieces of other features it shows.',
      from: { path: `^ui/${FEATURE}/` },
      to: { path: `^ui/${FEATURE}/views/`, pathNot: '^ui/$1/views/' },
    },
    {
      name: 'feature-logic-has-no-views',
      severity: 'error',
      comment:
        'A feature’s logic (its folder’s root) does not import views: components and hooks belong in its views/.',
      from: { path: `^ui/${FEATURE}/[^/]+\\.ts$`, pathNot: '\\.test\\.ts$' },
      to: { path: `(^ui/${FEATURE}/views/|^ui/components/|\\.tsx$)` },
    },
    {
      name: 'unit-tests-stay-out-of-end-to-end-support',
      severity: 'error',
      comment:
        'A unit test runs in Node: it never imports the end-to-end support (browsers, servers).',
      from: { path: '^ui/.+\\.test\\.tsx?$' },
      to: { path: '^e2e/' },
    },
    {
      name: 'no-orphan-modules',
      severity: 'error',
      comment: 'This module is imported by nothing and imports nothing: remove it or use it.',
      from: {
        orphan: true,
        pathNot: [
          '\\.d\\.ts$',
          '(^|/)[^/]+\\.config\\.[cm]?[jt]s$',
          '^ui/\\.dependency-cruiser\\.cjs$',
          '^ui/eslint\\.config\\.js$',
          '^ui/test-setup\\.ts$',
        ],
      },
      to: {},
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '(^|/)(dist|dist-bench)/' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: require('node:path').join(__dirname, 'tsconfig.json') },
    enhancedResolveOptions: {
      exportsFields: ['exports'],
      conditionNames: ['import', 'require', 'node', 'default', 'types'],
      extensions: ['.ts', '.tsx', '.js', '.mjs', '.cjs', '.json'],
    },
    reporterOptions: { text: { highlightFocused: true } },
  },
};
