// The start-up benchmark's page floor: an empty front end of Velmora's own stack
// (SvelteKit with the static adapter and the hash router, Svelte 5), built with the
// packages of web/. bench/startup.sh builds it and runs it in bench/bare_shell.c.
import adapter from '@sveltejs/adapter-static';

export default {
	kit: {
		adapter: adapter({ fallback: 'index.html' }),
		router: { type: 'hash' }
	}
};
