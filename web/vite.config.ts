import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

// Calendar days are days of the local time zone; the unit tests pin one.
process.env.TZ = 'Asia/Tehran';

// For live development: `velmora-page-server --data-dir DIR --port 1420`
// answers the commands while Vite serves the pages.
const pageServer = process.env.VELMORA_PAGE_SERVER ?? 'http://127.0.0.1:1420';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit()],
	server: {
		port: 5173,
		strictPort: true,
		proxy: {
			'/ipc': {
				target: pageServer,
				// The page server refuses a foreign Host or Origin.
				changeOrigin: true,
				headers: { origin: pageServer }
			}
		}
	},
	build: { target: 'safari16', chunkSizeWarningLimit: 400 },
	test: {
		include: ['tests/**/*.test.ts'],
		environment: 'node',
		setupFiles: ['tests/setup.ts'],
		env: { TZ: 'Asia/Tehran' }
	}
});
