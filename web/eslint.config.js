// The pages' lint rules: the recommended sets of ESLint, typescript-eslint and
// eslint-plugin-svelte. Formatting is Prettier's (`npm run check`).
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default defineConfig(
	{ ignores: ['build/', '.svelte-kit/', 'node_modules/'] },
	js.configs.recommended,
	ts.configs.recommended,
	svelte.configs.recommended,
	{
		languageOptions: {
			parserOptions: { extraFileExtensions: ['.svelte'] },
			globals: globals.browser
		}
	},
	{
		files: ['**/*.svelte', '**/*.svelte.ts'],
		languageOptions: { parserOptions: { parser: ts.parser, svelteConfig } }
	},
	{
		rules: {
			// A leading underscore names a value left unused on purpose (a callback's
			// argument, a field left out of a rest object).
			'@typescript-eslint/no-unused-vars': [
				'error',
				{ argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true }
			],
			// Off: the routes are hashes built by hrefFor; there is no base path to resolve.
			'svelte/no-navigation-without-resolve': 'off'
		}
	},
	{
		// Node scripts: the browser tests, the benchmarks and the tools' configuration.
		files: ['e2e/**', 'tests/**', '*.config.{js,ts}'],
		languageOptions: { globals: { ...globals.node, ...globals.browser } }
	}
);
