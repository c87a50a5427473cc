// The cheques page and the cheque editor against the page server and the real core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp } from './support.mjs';

const shop = freshShopPerTest();

async function openCheques(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/cheques');
	await appReady(app.page);
	return app;
}

const chequeList = () => shop.server.call('list_cheques');
const accountsByName = async () =>
	Object.fromEntries((await shop.server.call('list_accounts')).map((a) => [a.name, a]));
const partyBalance = async (id) => (await shop.server.call('list_parties')).find((p) => p.id === id).balance;

/** Answers the question of the confirm host with its confirm button, checking its texts. */
async function confirm(page, title, description, button) {
	const dialog = page.getByRole('alertdialog', { name: title });
	await dialog.waitFor();
	const text = dialog.locator('[data-alert-dialog-description]');
	if (description === null) assert.equal(await text.count(), 0, 'no description');
	else assert.equal((await text.innerText()).trim(), description);
	await dialog.getByRole('button', { name: button, exact: true }).click();
	await dialog.waitFor({ state: 'detached' });
}

describe('cheques page', () => {
	it('saves a received cheque, clears it into a bank account, reopens it and bounces it', async () => {
		const customer = await shop.server.call('save_party', {
			input: { id: null, name: 'آرش', phone: '', address: '', note: '', kind: 'customer', openingBalance: 0 }
		});
		const { page, context, errors } = await openCheques();
		const table = page.locator('table');
		await table.getByText('چک در جریانی نیست.').waitFor();

		await page.getByRole('button', { name: 'چک دریافتی جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'چک دریافتی جدید' });
		await editor.getByText('بدون طرفحساب، چک هنگام وصول یک درآمد حساب میشود (مثلاً چک اجاره).').waitFor();
		await editor.getByRole('combobox', { name: 'دسته' }).waitFor();
		await editor.getByRole('button', { name: 'بدون طرفحساب' }).click();
		await page.getByRole('option', { name: /آرش/ }).click();
		await editor.getByText('مبلغ چک از همین حالا از بدهی او کم میشود؛ اگر برگشت بخورد، برمیگردد.').waitFor();
		assert.equal(await editor.getByRole('combobox', { name: 'دسته' }).count(), 0, 'no category with a party');
		await editor.getByLabel('مبلغ').fill('4000000');
		await editor.getByLabel('شماره چک').fill('771204');
		await editor.getByLabel('بانک').fill('ملت');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('چک ثبت شد').waitFor();
		await editor.waitFor({ state: 'hidden' });

		// Due today: at 12:00, labelled "امروز" in the warning colour; the party owes 4,000,000 less.
		const [saved] = await chequeList();
		const noon = new Date();
		noon.setHours(12, 0, 0, 0);
		assert.deepEqual(
			[saved.kind, saved.partyId, saved.categoryId, saved.amount, saved.dueAt, saved.number, saved.bank],
			['received', customer, null, 4000000, noon.getTime() / 1000, '771204', 'ملت']
		);
		assert.match(await table.getByText('امروز').getAttribute('class'), /text-warn/);
		await table.getByText('771204 · ملت').waitFor();
		assert.equal(await partyBalance(customer), -4000000);
		await page
			.getByText('چکهای دریافتی در جریان')
			.locator('xpath=following-sibling::span')
			.filter({ hasText: '4,000,000' })
			.waitFor();

		// Clearing preselects the first bank account; the money moves now.
		const before = Math.floor(Date.now() / 1000);
		await table.getByRole('button', { name: 'وصول شد' }).click();
		const clearing = page.getByRole('dialog', { name: 'وصول چک' });
		await clearing.getByText('آرش —', { exact: false }).waitFor();
		assert.equal(await clearing.getByRole('combobox', { name: 'به حساب' }).innerText(), 'حساب بانکی');
		await clearing.getByRole('button', { name: 'ثبت وصول' }).click();
		await clearing.waitFor({ state: 'hidden' });
		await table.getByText('چک در جریانی نیست.').waitFor();
		const [cleared] = await chequeList();
		assert.equal(cleared.status, 'cleared');
		assert.ok(cleared.settledAt >= before && cleared.settledAt <= before + 60, 'cleared today: the moment of clearing');
		assert.equal((await accountsByName())['حساب بانکی'].balance, 4000000);
		assert.equal(await partyBalance(customer), -4000000);

		// A cleared cheque offers only the way back, naming its account.
		await page.getByRole('radio', { name: 'همه' }).click();
		await table.getByText('وصولشده').waitFor();
		await table.getByText('حساب بانکی ·', { exact: false }).waitFor();
		const row = table.locator('tr[data-row]');
		assert.deepEqual(await row.getByRole('button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), [
			'برگرداندن به در جریان'
		]);
		await row.getByRole('button', { name: 'برگرداندن به در جریان' }).click();
		await confirm(page, 'چک به «در جریان» برگردد؟', 'مبلغ آن از حساب «حساب بانکی» برمیگردد.', 'برگرداندن');
		await page.getByText('چک در جریان شد').waitFor();
		assert.equal((await accountsByName())['حساب بانکی'].balance, 0);

		await row.getByRole('button', { name: 'برگشت خورد' }).click();
		await confirm(page, 'این چک برگشت خورد؟', 'مبلغ آن دوباره به حساب آرش برمیگردد.', 'برگشت خورد');
		await page.getByText('چک برگشتی ثبت شد').waitFor();
		await table.getByText('برگشتی').waitFor();
		assert.equal(await partyBalance(customer), 0);
		assert.equal((await chequeList())[0].status, 'bounced');

		// A bounced cheque comes back without a description, and can be deleted.
		await row.getByRole('button', { name: 'برگرداندن به در جریان' }).click();
		await confirm(page, 'چک به «در جریان» برگردد؟', null, 'برگرداندن');
		await table.getByText('در جریان', { exact: true }).waitFor();
		await row.getByRole('button', { name: 'حذف' }).click();
		await confirm(page, 'این چک حذف شود؟', null, 'حذف');
		await page.getByText('چک حذف شد').waitFor();
		await table.getByText('چکی ثبت نشده است.').waitFor();
		assert.deepEqual(await chequeList(), []);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('reopens a cleared cheque whose account has no name without an empty «»', async () => {
		const id = await shop.server.call('save_cheque', {
			input: {
				id: null,
				kind: 'issued',
				amount: 900,
				dueAt: Math.floor(Date.now() / 1000),
				number: '',
				bank: '',
				note: ''
			}
		});
		await shop.server.call('clear_cheque', { id, accountId: 1, at: Math.floor(Date.now() / 1000) });
		const { page, context } = await openCheques();
		// The list as a core would answer it when the clearing's account row has no name to give.
		await page.route('**/ipc/list_cheques', async (route) => {
			const answer = await route.fetch();
			const rows = (await answer.json()).map((c) => ({ ...c, accountName: null }));
			return route.fulfill({ response: answer, json: rows });
		});
		// The list is read again through the route (an earlier answer is dropped by the page).
		const reloaded = page.waitForResponse('**/ipc/list_cheques');
		await page.evaluate(() => dispatchEvent(new Event('velmora-data-changed')));
		await reloaded;
		await page.getByRole('radio', { name: 'پرداختی' }).click();
		await page.getByRole('radio', { name: 'همه' }).click();
		const table = page.locator('table');
		await table.getByText('وصولشده').waitFor();
		assert.equal(await page.getByRole('columnheader', { name: 'به', exact: true }).count(), 1);
		await table.getByRole('button', { name: 'برگرداندن به در جریان' }).click();
		await confirm(page, 'چک به «در جریان» برگردد؟', null, 'برگرداندن');
		await page.getByText('چک در جریان شد').waitFor();
		await table.getByRole('button', { name: 'پاس شد' }).waitFor();
		await context.close();
	});

	it('keeps its rows when a reload fails', async () => {
		await shop.server.call('save_cheque', {
			input: {
				id: null,
				kind: 'received',
				amount: 2500,
				dueAt: Math.floor(Date.now() / 1000) - 86400,
				number: '12',
				bank: '',
				note: ''
			}
		});
		const { page, context } = await openCheques();
		const table = page.locator('table');
		assert.match(await table.getByText('دیروز').getAttribute('class'), /text-down/);
		await page.route('**/ipc/list_cheques', (route) =>
			route.fulfill({ status: 400, contentType: 'text/plain; charset=utf-8', body: 'خواندن چکها ناموفق بود: آزمایش' })
		);
		await page.evaluate(() => dispatchEvent(new Event('velmora-data-changed')));
		// Said in a notice, and where the rows are, above the rows kept.
		await page.locator('[data-sonner-toast]', { hasText: 'خواندن چکها ناموفق بود: آزمایش' }).waitFor();
		await table.getByRole('alert').getByText('خواندن چکها ناموفق بود: آزمایش').waitFor();
		await table.getByText('2,500').waitFor();
		await context.close();
	});

	it('is photographed on the sample shop in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openCheques({ width: 1440, height: 900, storage: { 'velmora-theme-v5': theme } });
			await page.locator('table tr[data-row]').nth(1).waitFor();
			await page.getByRole('radio', { name: 'همه' }).click();
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/cheques-${theme}.png` });
			await page.getByRole('button', { name: 'چک دریافتی جدید' }).click();
			await page.getByRole('dialog', { name: 'چک دریافتی جدید' }).waitFor();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/cheque-editor-${theme}.png` });
			await context.close();
		}
	});
});
