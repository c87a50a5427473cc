// A file's bytes from the pages' own bridge (settingsApi.saveExportFile) to
// save_export_file through the page server, in Chromium, at the command's limit:
// exactly 64 MiB passes every check of the command (the page server then has no
// save dialog to show), one byte more is refused with the command's text. The parts
// that reach the server are counted on the way.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { bundlePageModules, launchBrowser, startPageServer } from './support.mjs';

const LIMIT = 64 * 1024 * 1024;

let server;
let chromium;
let code;

before(async () => {
	server = await startPageServer();
	chromium = await launchBrowser();
	code = await bundlePageModules(
		"import { settingsApi } from '$lib/api/settingsApi'; globalThis.velmoraSettingsApi = settingsApi;",
		{ format: 'iife', platform: 'browser' }
	);
});
after(async () => {
	await chromium?.close();
	await server?.stop();
});

describe('the bridge hands save_export_file', () => {
	it("a PDF of exactly 64 MiB in parts of 1 MiB, and refuses one byte more with the command's text", async () => {
		// The bundled bridge comes as an inline script, which the pages' policy refuses.
		const context = await chromium.browser.newContext({ bypassCSP: true });
		const page = await context.newPage();
		// A small page of the server's origin, so that /ipc/ is the page's own.
		await page.goto(server.url + '/favicon.png').catch(() => {});
		await page.addScriptTag({ content: code });
		const parts = [];
		page.on('request', (request) => {
			if (request.url().endsWith('/ipc/save_export_file'))
				parts.push({ size: request.postDataBuffer()?.length ?? 0, bytes: request.headers()['velmora-bytes'] });
		});

		const outcome = (size) =>
			page.evaluate(async (size) => {
				const bytes = new Uint8Array(size);
				bytes.set([0x25, 0x50, 0x44, 0x46, 0x2d]);
				return globalThis.velmoraSettingsApi.saveExportFile('فاکتور', 'pdf', bytes).then(
					(path) => ({ path }),
					(error) => ({ error: String(error) })
				);
			}, size);

		// Every check passed: the next step is the dialog, which the page server lacks.
		assert.deepEqual(await outcome(LIMIT), { error: 'no desktop to show a dialog on' });
		assert.equal(parts.length, 64);
		assert.ok(parts.every((part) => part.size === 1024 * 1024));
		assert.match(parts[63].bytes, new RegExp(`offset=${LIMIT - 1024 * 1024}; total=${LIMIT}$`));

		parts.length = 0;
		assert.deepEqual(await outcome(LIMIT + 1), { error: 'فایل خروجی بیش از اندازه بزرگ است' });
		assert.deepEqual(parts.map((part) => part.size).slice(-2), [1024 * 1024, 1]);
		await context.close();
	});
});
