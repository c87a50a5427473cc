// Times the pages cannot draw, against the page server and the real core: rows
// dated 10^13 or -10^13 Unix seconds, beyond the reach of the web view's
// calendar, written into the shop's file with sqlite3 as an old file or a
// fault of the core could leave them. The pages show such a time as
// "تاریخ نامعتبر" and everything else as usual: they never throw, never take
// rows they could not draw for an empty list, and never stay waiting.
//
// Case groups: the party statement, the invoice behind it and a statement
// that cannot be drawn at all; the backup section; the cheques, the reminders
// and the date picker; both themes on the sample shop and on an empty shop.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp, partyInput, receivedChequeInput } from './support.mjs';

const shop = freshShopPerTest();

const FAR = 10_000_000_000_000;
const PLACEHOLDER = 'تاریخ نامعتبر';
const NOTHING_RECORDED = 'هنوز چیزی در این حساب ثبت نشده است.';
const DRAW_FAILED = 'نمایش این بخش ناموفق بود';
const now = () => Math.floor(Date.now() / 1000);

/** Runs SQL on one of the shop's files (the real shop's unless told) while the page server runs. */
const spoil = (sql, file = 'velmora.db') => execFileSync('sqlite3', [join(shop.server.dataDir, file), sql]);

async function open(path, options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#' + path);
	await appReady(app.page);
	return app;
}

const sale = (partyId, unitPrice) =>
	shop.server.call('save_invoice', {
		input: {
			kind: 'sale',
			partyId,
			at: now(),
			items: [{ productId: null, title: 'نصب باند', quantity: 1000, unitPrice }],
			discountAmount: 0,
			payments: [],
			note: ''
		}
	});

async function moneyRow(kind, amount, { partyId = null, paid = true } = {}) {
	const [cash] = await shop.server.call('list_accounts');
	return shop.server.call('save_transaction', {
		input: {
			id: null,
			kind,
			at: now(),
			amount,
			accountId: paid ? cash.id : null,
			toAccountId: null,
			categoryId: null,
			partyId,
			title: kind === 'expense' ? 'اجاره انبار' : '',
			note: '',
			paid
		}
	});
}

const cells = (rows, column) => rows.locator(`td:nth-child(${column})`).allInnerTexts();
const trimmed = (texts) => texts.map((t) => t.replace(/\s+/g, ' ').trim());

describe('the party statement', () => {
	it('lists rows dated beyond the calendar with the placeholder, and opens their invoice', async () => {
		const kaveh = await shop.server.call('save_party', { input: { ...partyInput('کاوه'), openingBalance: 1000 } });
		const invoice = await sale(kaveh, 250000);
		await moneyRow('receipt', 5000, { partyId: kaveh });
		spoil(
			`UPDATE parties SET created_at = ${FAR} WHERE id = ${kaveh};` +
				`UPDATE invoices SET at = ${FAR} WHERE id = ${invoice};` +
				`UPDATE transactions SET at = ${-FAR} WHERE party_id = ${kaveh};`
		);
		const { page, context, errors } = await open('/parties');
		await page.getByRole('row', { name: /کاوه/ }).getByRole('button', { name: 'صورتحساب' }).click();
		const dialog = page.getByRole('dialog', { name: 'صورتحساب کاوه' });
		const rows = dialog.locator('tbody tr');
		await rows.nth(2).waitFor();

		// The opening row first, then by date: the receipt of -10^13 before the sale of 10^13.
		assert.deepEqual(await cells(rows, 1), [PLACEHOLDER, PLACEHOLDER, PLACEHOLDER]);
		assert.deepEqual(trimmed(await cells(rows, 2)), ['مانده اولیه', 'دریافت', 'فاکتور فروش 1']);
		assert.deepEqual(trimmed(await cells(rows, 5)), ['1,000 بدهکار', '4,000 بستانکار', '246,000 بدهکار']);
		assert.equal(await dialog.getByText(NOTHING_RECORDED).count(), 0);
		assert.equal(await dialog.getByRole('alert').count(), 0);

		// The invoice opens from its row, its date as the placeholder.
		await rows.nth(2).click();
		const viewer = page.getByRole('dialog', { name: 'فاکتور فروش شماره 1' });
		await viewer.getByText('مبلغ نهایی').waitFor();
		await viewer.getByText(PLACEHOLDER, { exact: true }).waitFor();
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('says so when it cannot draw the rows it is given, never that nothing is recorded', async () => {
		await shop.server.call('save_party', { input: partyInput('کاوه') });
		const { page, context, errors } = await open('/parties');
		// A fault of the core: a row that is no row at all.
		await page.route('**/ipc/get_party_statement', (route) =>
			route.fulfill({ contentType: 'application/json', body: '[null]' })
		);
		await page.getByRole('row', { name: /کاوه/ }).getByRole('button', { name: 'صورتحساب' }).click();
		const dialog = page.getByRole('dialog', { name: 'صورتحساب کاوه' });
		await dialog.getByRole('alert').getByText(DRAW_FAILED).waitFor();
		assert.equal(await dialog.getByText(NOTHING_RECORDED).count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});
});

describe('the backup section', () => {
	it('shows its folder and a last run dated beyond the calendar', async () => {
		spoil(
			`INSERT INTO backup_history(destination, created_at, success, message) VALUES ('/old/velmora.db', ${now() - 3600}, 1, 'ok');` +
				`INSERT INTO backup_history(destination, created_at, success, message) VALUES ('/old/velmora.db', ${FAR}, 1, 'ok');`
		);
		const { page, context, errors } = await open('/settings');
		const section = page.locator('#settings-backup');
		const lastRun = section.getByTestId('backup-last-run');
		await lastRun.waitFor();
		assert.equal((await lastRun.textContent()).trim(), `آخرین: ${PLACEHOLDER}`);
		await page.waitForFunction(
			() => document.querySelector('[data-testid="backup-destination"]')?.textContent.trim() !== '…'
		);
		assert.equal(await section.getByRole('alert').count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});
});

describe('cheques, reminders and the date picker', () => {
	it('show a due time beyond the calendar as the placeholder and open it in the editor', async () => {
		const kaveh = await shop.server.call('save_party', { input: partyInput('کاوه') });
		await shop.server.call('save_cheque', { input: receivedChequeInput(kaveh, now()) });
		await moneyRow('expense', 4000, { paid: false });
		spoil(`UPDATE cheques SET due_at = ${FAR}; UPDATE transactions SET at = ${-FAR} WHERE paid = 0;`);

		// Home: the unpaid expense of -10^13 is overdue, and its reminder says it has no date.
		const home = await open('/');
		const reminder = home.page.locator('[data-reminder]').filter({ hasText: 'اجاره انبار' });
		await reminder.getByText(`— ${PLACEHOLDER}`).waitFor();
		assert.deepEqual(home.errors, []);
		await home.context.close();

		const { page, context, errors } = await open('/cheques');
		const row = page.getByRole('row', { name: /771204/ });
		await row.waitFor();
		assert.equal(await row.getByText(PLACEHOLDER, { exact: true }).count(), 2);
		// No day, no alarm: the due line is muted.
		assert.match(await row.getByText(PLACEHOLDER).nth(1).getAttribute('class'), /text-mute/);

		// The editor's date picker says the same, and its grid shows this month.
		await row.getByRole('button', { name: 'ویرایش' }).click();
		const editor = page.getByRole('dialog', { name: 'ویرایش چک' });
		const picker = editor.getByRole('button', { name: 'تاریخ سررسید' });
		assert.equal((await picker.innerText()).trim(), PLACEHOLDER);
		await picker.click();
		const grid = page.getByRole('grid');
		await grid.waitFor();
		assert.ok((await grid.getByRole('button').count()) >= 29);
		assert.deepEqual(errors, []);
		await context.close();
	});
});

describe('both themes', () => {
	it('are photographed with such rows on the sample shop and on an empty shop', async () => {
		// The empty shop: one party with a sale dated beyond the calendar, and such a backup run.
		const kaveh = await shop.server.call('save_party', { input: partyInput('کاوه') });
		await sale(kaveh, 250000);
		spoil(
			`UPDATE invoices SET at = ${FAR};` +
				`INSERT INTO backup_history(destination, created_at, success, message) VALUES ('/old/velmora.db', ${-FAR}, 0, 'پوشه نیست');`
		);
		for (const theme of ['dark', 'light']) {
			const storage = { 'velmora-theme-v5': theme };
			const settings = await open('/settings', { width: 1440, height: 900, storage });
			await settings.page.locator('#settings-backup').getByTestId('backup-last-run').waitFor();
			await settings.page.locator('#settings-backup').scrollIntoViewIfNeeded();
			await settings.page.screenshot({ path: `${artifactsDir}/dates-backup-${theme}.png` });
			assert.deepEqual(settings.errors, []);
			await settings.context.close();

			const { page, context, errors } = await open('/parties', { width: 1440, height: 900, storage });
			await page.getByRole('row', { name: /کاوه/ }).getByRole('button', { name: 'صورتحساب' }).click();
			await page.getByRole('dialog').getByText(PLACEHOLDER).waitFor();
			await page.screenshot({ path: `${artifactsDir}/dates-statement-empty-${theme}.png` });
			assert.deepEqual(errors, []);
			await context.close();
		}

		// The sample shop: its first customer's invoices moved beyond the calendar.
		await shop.server.call('open_sample', { fresh: false });
		const [first] = (await shop.server.call('list_parties')).filter((p) => p.kind === 'customer' && p.balance > 0);
		spoil(`UPDATE invoices SET at = ${FAR} WHERE party_id = ${first.id};`, 'sample.db');
		for (const theme of ['dark', 'light']) {
			const storage = { 'velmora-theme-v5': theme };
			const { page, context, errors } = await open('/parties', { width: 1440, height: 900, storage });
			await page
				.getByRole('row', { name: new RegExp(first.name) })
				.getByRole('button', { name: 'صورتحساب' })
				.click();
			const dialog = page.getByRole('dialog', { name: `صورتحساب ${first.name}` });
			await dialog.getByText(PLACEHOLDER).first().waitFor();
			assert.equal(await dialog.getByText(NOTHING_RECORDED).count(), 0);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/dates-statement-sample-${theme}.png` });
			assert.deepEqual(errors, []);
			await context.close();
		}
	});
});
