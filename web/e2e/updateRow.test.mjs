// The settings page's update row on a page of its own, against the page server:
// the running version it names.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startHarness, startPageServer } from './support.mjs';

let server;
let harness;
let chromium;

before(async () => {
	server = await startPageServer();
	harness = await startHarness(server.url, { folder: 'update-harness' });
	chromium = await launchBrowser();
});
after(async () => {
	await chromium?.close();
	await harness?.stop();
	await server?.stop();
});

describe('update row', () => {
	it('names the running version for the row it starts with and for a row handed in later', async () => {
		const running = `v${await server.call('plugin:app|version')}`;
		assert.match(running, /^v\d+\.\d+\.\d+/);
		const context = await chromium.browser.newContext();
		const page = await context.newPage();
		const errors = [];
		page.on('pageerror', (e) => errors.push(e));
		await page.goto(harness.url + '/');
		const version = page.getByText(running, { exact: true });
		await version.waitFor({ timeout: 5000 });

		await page.getByRole('button', { name: 'ردیف تازه' }).click();
		await page.getByTestId('rows').filter({ hasText: '2' }).waitFor();
		// The new row starts without a version and reads its own.
		await version.waitFor({ timeout: 5000 });
		assert.equal(await page.getByText('—', { exact: true }).count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});
});
