// Lint for the page, the tests and the benchmarks: ESLint's recommended rules, which find real
// faults (unused or undefined names, unreachable code), and no style rules.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/**', 'node_modules/**', '**/*.html'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  { files: ['page/**/*.js'], languageOptions: { globals: globals.browser } },
  { files: ['page/webrtc/file-disk-worker.js'], languageOptions: { globals: globals.worker } },
  // Tests and benchmarks run under node and hand functions to the browsers they drive.
  { files: ['tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
