// The money page and the money-row editor against the page server and the
// real core; the editor behind the pass-code gate on a page of its own.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp, startHarness } from './support.mjs';

const shop = freshShopPerTest();

async function openMoney(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/money');
	await appReady(app.page);
	return app;
}

/** Chooses an option of a ChoiceSelect by its accessible label. */
async function choose(page, scope, label, option) {
	await scope.getByRole('combobox', { name: label, exact: true }).click();
	await page.getByRole('option', { name: option, exact: true }).click();
}

const persian = new Intl.DateTimeFormat('en-US-u-ca-persian', { year: 'numeric', month: 'numeric', day: 'numeric' });
const persianParts = (date) =>
	Object.fromEntries(
		persian
			.formatToParts(date)
			.filter((p) => p.type !== 'literal')
			.map((p) => [p.type, Number.parseInt(p.value, 10)])
	);

/** Picks a day in the date field of `scope`, stepping the calendar a month on when needed. */
async function pickDay(page, scope, date, label = 'تاریخ') {
	await scope.getByRole('button', { name: label, exact: true }).click();
	const calendar = page.locator('[data-popover-content]');
	const today = persianParts(new Date());
	const day = persianParts(date);
	if (day.month !== today.month) await calendar.getByRole('button', { name: 'ماه بعد' }).click();
	await calendar
		.getByRole('grid')
		.getByRole('button', { name: String(day.day), exact: true })
		.click();
}

const accountsByName = async () =>
	Object.fromEntries((await shop.server.call('list_accounts')).map((a) => [a.name, a]));
const allRows = () => shop.server.call('list_transactions', { from: 0, to: 4_000_000_000 });

async function addCustomer(name, openingBalance = 0) {
	return shop.server.call('save_party', {
		input: { id: null, name, phone: '', address: '', note: '', kind: 'customer', openingBalance }
	});
}

describe('money page', () => {
	it('records an expense, an income with a new category, a transfer and a receipt from a customer', async () => {
		const customerId = await addCustomer('آرش', 5000);
		const { page, context, errors } = await openMoney();
		await page.getByText('در این ماه ردیفی ثبت نشده است.').waitFor();

		await page.getByRole('button', { name: 'ثبت هزینه' }).click();
		let editor = page.getByRole('dialog', { name: 'ثبت هزینه' });
		const save = editor.getByRole('button', { name: 'ذخیره' });
		assert.equal(await save.isDisabled(), true, 'no amount, no save');
		await editor.getByLabel('مبلغ').fill('120000');
		await editor.getByLabel('عنوان').fill('قبض برق');
		await choose(page, editor, 'دسته', 'قبوض');
		await save.click();
		await page.getByText('ثبت شد', { exact: true }).first().waitFor();
		await editor.waitFor({ state: 'hidden' });

		// A category made on the fly: a failed save after it does not make it twice.
		let refusals = 1;
		await page.route('**/ipc/save_transaction', (route) =>
			refusals-- > 0
				? route.fulfill({
						status: 400,
						contentType: 'text/plain; charset=utf-8',
						body: 'ذخیره تراکنش ناموفق بود: آزمایش'
					})
				: route.continue()
		);
		await page.getByRole('button', { name: 'درآمد', exact: true }).click();
		editor = page.getByRole('dialog', { name: 'ثبت درآمد' });
		await editor.getByLabel('مبلغ').fill('80000');
		await editor.getByLabel('عنوان').fill('اجرت نصب');
		await choose(page, editor, 'دسته', 'دسته جدید…');
		await editor.getByLabel('نام دسته جدید').fill('فروش ضایعات');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('ذخیره تراکنش ناموفق بود: آزمایش').waitFor();
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		const made = (await shop.server.call('list_categories')).filter((c) => c.name === 'فروش ضایعات');
		assert.equal(made.length, 1);

		await page.getByRole('button', { name: 'انتقال', exact: true }).click();
		editor = page.getByRole('dialog', { name: 'انتقال بین حسابها' });
		await editor.getByLabel('مبلغ').fill('30000');
		await choose(page, editor, 'حساب مقصد', 'حساب بانکی');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });

		// The customer owes 5,000: "همه مانده" fills it in.
		await page.getByRole('button', { name: 'دریافت', exact: true }).click();
		editor = page.getByRole('dialog', { name: 'دریافت از طرفحساب' });
		await editor.getByRole('button', { name: 'انتخاب طرفحساب' }).click();
		await page.getByRole('option', { name: /آرش/ }).click();
		await editor.getByText('مانده حساب:').waitFor();
		await editor.getByRole('button', { name: 'همه مانده' }).click();
		assert.equal(await editor.getByLabel('مبلغ').inputValue(), '5,000');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });

		const rows = await allRows();
		assert.deepEqual(
			rows.map((r) => [r.kind, r.amount, r.categoryName, r.partyId]).sort(),
			[
				['expense', 120000, 'قبوض', null],
				['income', 80000, 'فروش ضایعات', null],
				['receipt', 5000, null, customerId],
				['transfer', 30000, null, null]
			].sort()
		);
		const accounts = await accountsByName();
		assert.equal(accounts['صندوق'].balance, -120000 + 80000 - 30000 + 5000);
		assert.equal(accounts['حساب بانکی'].balance, 30000);

		// The table: signs and colours by kind, the transfer's two accounts, the month's figures.
		const table = page.locator('table');
		await table.getByText('\u2212120,000').waitFor();
		assert.match(await table.getByText('+80,000').getAttribute('class'), /text-up/);
		assert.match(await table.getByText('\u2212120,000').getAttribute('class'), /text-down/);
		await table.getByText('صندوق ← حساب بانکی').waitFor();
		await table.getByRole('cell', { name: '30,000', exact: true }).waitFor();
		await table.getByText('هزینه · قبوض').waitFor();
		const card = (label) => page.getByText(label, { exact: true }).locator('xpath=following-sibling::span');
		assert.equal(await card('پول آمده در ماه').innerText(), '85,000');
		assert.equal(await card('پول رفته در ماه').innerText(), '120,000');
		assert.equal(await card('هزینههای ماه').innerText(), '120,000');
		await page.getByRole('listitem').filter({ hasText: 'جمع' }).getByText('-35,000').waitFor();

		await page.getByRole('radio', { name: 'دریافت و پرداخت' }).click();
		assert.equal(await table.locator('tr[data-row]').count(), 1);
		await table.getByText('دریافت از آرش').waitFor();

		// An ordinary row asks yes or no before it goes.
		await page.getByRole('radio', { name: 'انتقال' }).click();
		await table.getByRole('button', { name: 'حذف' }).click();
		await page
			.getByRole('alertdialog', { name: '«انتقال به حساب بانکی» حذف شود؟' })
			.getByRole('button', { name: 'حذف' })
			.click();
		await page.getByText('حذف شد', { exact: true }).waitFor();
		await page.getByText('در این ماه ردیفی ثبت نشده است.').waitFor();
		assert.equal((await allRows()).length, 3);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('adds a monthly rent for 12 months and deletes "this month and the later ones" from the third', async () => {
		const { page, context } = await openMoney();
		await page.getByRole('button', { name: 'ثبت هزینه' }).click();
		const editor = page.getByRole('dialog', { name: 'ثبت هزینه' });
		await editor.getByLabel('مبلغ').fill('15000000');
		await editor.getByLabel('عنوان').fill('اجاره مغازه');
		await choose(page, editor, 'دسته', 'اجاره');
		await editor.getByRole('switch', { name: 'تکرار ماهانه' }).click();
		await editor.getByText('12 ماه، روز', { exact: false }).waitFor();
		await editor.getByText('جمع 180,000,000', { exact: false }).waitFor();
		await editor.getByRole('button', { name: 'ثبت برای 12 ماه' }).click();
		await page.getByText(/^هزینه برای 12 ماه ثبت شد \(تا .+\)$/).waitFor();

		const series = (await allRows()).sort((a, b) => a.id - b.id);
		assert.equal(series.length, 12);
		assert.ok(series.every((r) => r.seriesId === series[0].id));
		// This month's row is paid on the first account; the later months wait unpaid, each at 12:00.
		assert.deepEqual(
			series.map((r) => r.paid),
			[true, ...Array(11).fill(false)]
		);
		assert.ok(series.slice(1).every((r) => new Date(r.at * 1000).getHours() === 12 && r.accountId === null));

		// Two months on, the rent sits in the unpaid box with its monthly pill.
		await page.getByRole('button', { name: 'ماه بعد' }).click();
		await page.getByRole('button', { name: 'ماه بعد' }).click();
		const unpaid = page.getByRole('list', { name: 'پرداختنشده' });
		await unpaid.getByText('اجاره مغازه').waitFor();
		await unpaid.getByText('ماهانه').waitFor();
		assert.equal(await page.locator('table tr[data-row]').count(), 0, 'an unpaid row is not in the table');
		await unpaid.getByRole('button', { name: 'حذف' }).click();
		const dialog = page.getByRole('alertdialog', { name: 'حذف «اجاره مغازه»' });
		await dialog.getByRole('button', { name: 'فقط همین ماه' }).waitFor();
		await dialog.getByRole('button', { name: 'این ماه و ماههای بعد' }).click();
		await page.getByText('این ماه و ماههای بعد حذف شد').waitFor();
		await unpaid.waitFor({ state: 'detached' });

		const left = (await allRows()).sort((a, b) => a.id - b.id);
		assert.deepEqual(
			left.map((r) => r.id),
			[series[0].id, series[1].id]
		);
		await context.close();
	});

	it('enters an expense due tomorrow unpaid and pays it through the account-and-date dialog', async () => {
		const { page, context } = await openMoney();
		await page.getByRole('button', { name: 'ثبت هزینه' }).click();
		const editor = page.getByRole('dialog', { name: 'ثبت هزینه' });
		await editor.getByLabel('مبلغ').fill('380000');
		await editor.getByLabel('عنوان').fill('قبض تلفن');
		const paid = editor.getByRole('switch', { name: 'پرداخت شده' });
		assert.equal(await paid.getAttribute('aria-checked'), 'true');

		const tomorrow = new Date();
		tomorrow.setDate(tomorrow.getDate() + 1);
		await pickDay(page, editor, tomorrow);
		await editor.getByText('تاریخ آینده است؛ تا روز پرداخت یادآوری میشود').waitFor();
		assert.equal(await paid.getAttribute('aria-checked'), 'false');
		assert.equal(await paid.isDisabled(), true);
		assert.equal(await editor.getByRole('combobox', { name: 'حساب', exact: true }).count(), 0);

		// Today again: the switch comes back on, with its account.
		await pickDay(page, editor, new Date());
		assert.equal(await paid.getAttribute('aria-checked'), 'true');
		await editor.getByRole('combobox', { name: 'حساب', exact: true }).waitFor();
		await pickDay(page, editor, tomorrow);
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });

		const [due] = await allRows();
		assert.deepEqual([due.paid, due.accountId, new Date(due.at * 1000).getHours()], [false, null, 12]);

		// The row waits in the unpaid box of the month it falls due in.
		const nextMonth = persianParts(tomorrow).month !== persianParts(new Date()).month;
		if (nextMonth) await page.getByRole('button', { name: 'ماه بعد' }).click();
		const unpaid = page.getByRole('list', { name: 'پرداختنشده' });
		await unpaid.getByText('فردا').waitFor();
		const before = Math.floor(Date.now() / 1000);
		await unpaid.getByRole('button', { name: 'پرداخت شد' }).click();
		const pay = page.getByRole('dialog', { name: 'پرداخت هزینه' });
		await pay.getByText('«قبض تلفن» —', { exact: false }).waitFor();
		await choose(page, pay, 'از حساب', 'حساب بانکی');
		await pay.getByRole('button', { name: 'ثبت پرداخت' }).click();
		await pay.waitFor({ state: 'hidden' });

		const [done] = await allRows();
		const bank = (await accountsByName())['حساب بانکی'];
		assert.equal(done.paid, true);
		assert.equal(done.accountId, bank.id);
		assert.ok(done.at >= before && done.at <= before + 60, 'paid today: the moment of paying');
		assert.equal(bank.balance, -380000);
		// Paid today: it leaves the unpaid box and is listed among this month's paid rows.
		await unpaid.waitFor({ state: 'detached' });
		if (nextMonth) await page.getByRole('button', { name: 'ماه قبل' }).click();
		await page.locator('table').getByText('قبض تلفن').waitFor();
		await context.close();
	});

	it('shows only the last month asked for and keeps the rows when a reload fails', async () => {
		await shop.server.call('save_transaction', {
			input: {
				id: null,
				kind: 'income',
				at: Math.floor(Date.now() / 1000),
				amount: 7000,
				accountId: 1,
				title: 'این ماه'
			}
		});
		const { page, context } = await openMoney();
		const table = page.locator('table');
		await table.getByText('این ماه').waitFor();

		// The answer for last month is held back until this month's has arrived again.
		let release;
		const held = new Promise((r) => (release = r));
		let holding = true;
		await page.route('**/ipc/list_transactions', async (route) => {
			if (holding) {
				holding = false;
				await held;
			}
			return route.continue();
		});
		await page.getByRole('button', { name: 'ماه قبل' }).click();
		await page.getByRole('button', { name: 'ماه بعد' }).click();
		await page.waitForTimeout(300);
		release();
		await page.waitForTimeout(500);
		await table.getByText('این ماه').waitFor();
		assert.equal(await page.getByText('در این ماه ردیفی ثبت نشده است.').count(), 0);

		// A failed reload shows the error and leaves the rows.
		await page.route('**/ipc/get_report_rows', (route) =>
			route.fulfill({ status: 400, contentType: 'text/plain; charset=utf-8', body: 'خواندن گزارش ناموفق بود: آزمایش' })
		);
		await page.evaluate(() => dispatchEvent(new Event('velmora-data-changed')));
		// Said in a notice, and where the rows are, above the rows kept.
		await page.locator('[data-sonner-toast]', { hasText: 'خواندن گزارش ناموفق بود: آزمایش' }).waitFor();
		await table.getByRole('alert').getByText('خواندن گزارش ناموفق بود: آزمایش').waitFor();
		await table.getByText('این ماه').waitFor();
		await context.close();
	});

	it('is photographed on the sample shop in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openMoney({ width: 1440, height: 900, storage: { 'velmora-theme-v5': theme } });
			await page.locator('table tr[data-row]').nth(2).waitFor();
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/money-${theme}.png`, fullPage: true });
			await page.getByRole('button', { name: 'ثبت هزینه' }).click();
			const editor = page.getByRole('dialog', { name: 'ثبت هزینه' });
			await editor.getByLabel('مبلغ').fill('15000000');
			await editor.getByRole('switch', { name: 'تکرار ماهانه' }).click();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/money-editor-${theme}.png` });
			await context.close();
		}
	});
});

describe('balances behind the pass code', () => {
	it('shows no party balance in the editor or the party picker on the unlocked home page', async () => {
		const id = await addCustomer('آرش', 2500);
		await shop.server.call('set_settings_password', { currentPassword: null, newPassword: '123456' });
		const harness = await startHarness(shop.server.url, { folder: 'pin-harness' });
		const context = await shop.chromium.browser.newContext({ viewport: { width: 900, height: 900 } });
		try {
			const page = await context.newPage();
			await page.goto(`${harness.url}/?party=${id}#/`);
			const editor = page.getByRole('dialog', { name: 'دریافت از طرفحساب' });
			const field = editor.getByRole('button', { name: 'آرش — تغییر' });
			await field.waitFor();
			await page.waitForTimeout(300);
			const balanceShown = async () =>
				/مانده حساب|2,500|بدهکار/.test(await editor.innerText()) ||
				(await editor.getByRole('button', { name: 'همه مانده' }).count()) > 0;
			assert.equal(await balanceShown(), false);
			await field.click();
			const option = page.getByRole('option', { name: /آرش/ });
			await option.waitFor();
			assert.doesNotMatch(await option.innerText(), /2,500|بدهکار|تسویه/);
			await page.keyboard.press('Escape');
			await option.waitFor({ state: 'detached' });

			// A locked page asks for the code; once it is given, the balance shows.
			await page.evaluate(() => (location.hash = '#/parties'));
			// The closing editor hands focus back as the gate appears; a key typed then is lost.
			await editor.waitFor({ state: 'detached' });
			const pin = page.locator('#app-pin-input');
			const balance = editor.getByText('مانده حساب:');
			for (let tries = 0; tries < 3; tries++) {
				await pin.focus();
				for (let i = 0; i < 6; i++) await page.keyboard.press('Backspace');
				await pin.pressSequentially('123456');
				if (
					await balance.waitFor({ timeout: 5000 }).then(
						() => true,
						() => false
					)
				)
					break;
			}
			await balance.waitFor();
			await editor.getByRole('button', { name: 'همه مانده' }).waitFor();
			assert.match(await field.innerText(), /2,500\s*بدهکار/);
			await field.click();
			assert.match(await option.innerText(), /بدهکار\s*2,500/);
			await page.keyboard.press('Escape');
			await option.waitFor({ state: 'detached' });

			// Home closes the lock again, and the balance goes with it.
			await page.evaluate(() => (location.hash = '#/'));
			await page.getByTestId('route').filter({ hasText: /^\/$/ }).waitFor();
			await field.waitFor();
			await page.waitForTimeout(300);
			assert.equal(await balanceShown(), false);
		} finally {
			await context.close();
			await harness.stop();
		}
	});
});
