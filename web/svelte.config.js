import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

// The program's version, written to _app/version.json; the native build checks it.
const version =
	process.env.VELMORA_VERSION ?? JSON.parse(readFileSync(new URL('./package.json', import.meta.url))).version;

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		adapter: adapter({ fallback: 'index.html' }),
		router: { type: 'hash' },
		version: { name: version }
	}
};

export default config;
