// The date and party pickers on a page of their own, against the real core.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startHarness, startPageServer } from './support.mjs';

let server;
let harness;
let chromium;

before(async () => {
	server = await startPageServer();
	harness = await startHarness(server.url);
	chromium = await launchBrowser();
});
after(async () => {
	await chromium?.close();
	await harness?.stop();
	await server?.stop();
});

async function openHarness() {
	const context = await chromium.browser.newContext({
		viewport: { width: 900, height: 800 },
		timezoneId: 'Asia/Tehran'
	});
	const page = await context.newPage();
	await page.goto(harness.url + '/');
	return { context, page };
}

describe('date picker', () => {
	it('shows Esfand 1403 with 30 days and steps into the next year', async () => {
		const { page, context } = await openHarness();
		const trigger = page.getByRole('button', { name: 'تاریخ' });
		assert.match(await trigger.innerText(), /^چهارشنبه، 1 اسفند 1403$/);
		await trigger.click();
		const grid = page.getByRole('grid', { name: 'اسفند 1403' });
		await grid.waitFor();
		assert.equal(await grid.getByRole('button').count(), 30);
		// Wednesday: four empty cells after the seven weekday heads.
		assert.equal(await grid.locator(':scope > div').count(), 7 + 4);
		assert.equal(await grid.getByRole('button', { pressed: true }).innerText(), '1');

		await page.getByRole('button', { name: 'ماه بعد' }).click();
		await page.getByRole('grid', { name: 'فروردین 1404' }).waitFor();
		await page.getByRole('grid', { name: 'فروردین 1404' }).getByRole('button', { name: '13', exact: true }).click();
		assert.equal(await page.getByTestId('day').innerText(), '2025-04-02T08:30:00.000Z');
		assert.equal(await page.getByRole('grid').count(), 0, 'picking closes the calendar');
		await context.close();
	});
});

describe('party picker', () => {
	it('adds a typed name as a new supplier and chooses it', async () => {
		await server.call('save_party', {
			input: { id: null, name: 'آرش', phone: '09121234567', address: '', note: '', kind: 'customer', openingBalance: 0 }
		});
		const { page, context } = await openHarness();
		await page.getByRole('button', { name: 'انتخاب تأمینکننده' }).click();
		const search = page.getByLabel('جستجوی طرفحساب');
		await search.waitFor();
		assert.equal(await page.getByRole('option').count(), 1);
		await search.pressSequentially('۰۹۱۲');
		assert.equal(await page.getByRole('option').count(), 1, 'Persian digits find the phone');
		await search.fill('بهار پخش');
		assert.equal(await page.getByRole('option').count(), 0);
		await search.press('Enter');
		await page.getByRole('button', { name: 'بهار پخش — تغییر' }).waitFor();
		const id = Number(await page.getByTestId('party').innerText());
		const parties = await server.call('list_parties');
		const added = parties.find((p) => p.id === id);
		assert.deepEqual([added?.name, added?.kind], ['بهار پخش', 'supplier']);
		await context.close();
	});
});

describe('segmented control', () => {
	it('keeps the chosen segment chosen when it is pressed again, and switches on another', async () => {
		const { page, context } = await openHarness();
		const toman = page.getByRole('radio', { name: 'تومان' });
		const rial = page.getByRole('radio', { name: 'ریال' });
		await toman.click();
		assert.equal(await toman.getAttribute('aria-checked'), 'true');
		assert.equal(await page.getByTestId('unit').textContent(), 'toman');
		await rial.click();
		assert.equal(await rial.getAttribute('aria-checked'), 'true');
		assert.equal(await toman.getAttribute('aria-checked'), 'false');
		assert.equal(await page.getByTestId('unit').textContent(), 'rial');
		await context.close();
	});
});
