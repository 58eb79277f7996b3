// The lint check of the page's JavaScript (emulator/web/page) and of its
// tests (tests/web_page), run by the test command. ESLint and its rule sets
// are npm packages that scripts/setup.sh installs into the build tree
// (pinned by emulator/web/package-lock.json), never into the sources, so
// they are taken from there: VESKAR_WEB_VENDOR_DIR when set, else set-up's
// build/web/node_modules.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const modules = process.env.VESKAR_WEB_VENDOR_DIR
  ? pathToFileURL(`${process.env.VESKAR_WEB_VENDOR_DIR}/`)
  : new URL('build/web/node_modules/', import.meta.url);
const require = createRequire(modules);
const js = require('@eslint/js');
const globals = require('globals');

const rules = {
  eqeqeq: 'error',
  'no-var': 'error',
  'prefer-const': 'error',
  'no-shadow': 'error',
  'no-unused-vars': ['error', { args: 'after-used' }],
  'no-implicit-globals': 'error',
};

export default [
  { ignores: ['build/**', '**/node_modules/**'] },
  {
    ...js.configs.recommended,
    files: ['emulator/web/page/**/*.js', 'tests/web_page/**/*.mjs'],
  },
  {
    files: ['emulator/web/page/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules,
  },
  {
    // Loaded as a plain script, before the modules, to catch their failure.
    files: ['emulator/web/page/boot.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['tests/web_page/**/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.node },
    rules,
  },
];
