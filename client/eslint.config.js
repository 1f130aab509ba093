import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
  // The build's output (the kelvra build writes it to its own tree instead).
  globalIgnores(['dist/']),
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      globals: globals.browser,
    },
    rules: {
      // The following judge code for the React Compiler, which this application is not built with.
      // Effects reset view state when the address or a prop names something new, and measure layout.
      'react-hooks/set-state-in-effect': 'off',
      // Render reads refs that record which request's answer is on screen.
      'react-hooks/refs': 'off',
      // Render counts rows down as it lays out groups; a callback re-runs itself.
      'react-hooks/immutability': 'off',
      // Only says the compiler would skip components that use the list virtualiser.
      'react-hooks/incompatible-library': 'off',
    },
  },
  {
    files: ['vite.config.ts', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
);
