// The home page against the page server and the real core: its figures
// against what the core answers, the pass code that hides them, the
// reminders and their buttons, and the turn of the day.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp } from './support.mjs';

const shop = freshShopPerTest();

const group = new Intl.NumberFormat('en-US');
const money = (v) => group.format(v);

const midnight = (date, days = 0) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
const seconds = (date) => Math.floor(date.getTime() / 1000);
const todayRange = () => ({ from: seconds(midnight(new Date())), to: seconds(midnight(new Date(), 1)) });

/** The home page; the range of every report and invoice request is recorded. */
async function openHome(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	const asked = [];
	app.page.on('request', (r) => {
		const name = r.url().split('/ipc/')[1];
		if (name === 'get_report_rows' || name === 'list_invoices') asked.push({ name, ...JSON.parse(r.postData()) });
	});
	await app.page.goto(shop.server.url + '/#/');
	await appReady(app.page);
	return { ...app, asked };
}

/** The figure of a card or a line of the «امروز» card, found by its label. */
const cardFigure = (page, label) =>
	page
		.locator('.surface-card', { has: page.getByText(label, { exact: true }) })
		.locator('.num')
		.last();
const todayLine = (page, label) =>
	page
		.getByRole('region', { name: 'امروز', exact: true })
		.locator('div', { has: page.getByText(label, { exact: true }) })
		.locator('.num')
		.last();

const expense = (title, amount, at, paid = false) => ({
	id: null,
	kind: 'expense',
	at,
	amount,
	accountId: paid ? 1 : null,
	toAccountId: null,
	categoryId: null,
	partyId: null,
	title,
	note: '',
	paid,
	seriesId: null
});
const product = (name, stock, lowStock) => ({
	id: null,
	code: '',
	name,
	unit: 'عدد',
	salePrice: 1000,
	buyPrice: 500,
	trackStock: true,
	lowStock,
	stock,
	imageVersion: null
});

describe('home page', () => {
	it('on the sample shop shows the balances and today as the core answers them, in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		// One sale of today paid in part, and one cancelled: listed, struck through, counted nowhere.
		const [speaker] = await shop.server.call('list_products');
		const customer = (await shop.server.call('list_parties')).find((p) => p.kind === 'customer');
		const now = seconds(new Date());
		const sale = (paid) => ({
			kind: 'sale',
			partyId: customer.id,
			at: now,
			discountAmount: 0,
			note: '',
			items: [{ productId: speaker.id, title: speaker.name, quantity: 1000, unitPrice: 250_000 }],
			payments: paid ? [{ accountId: 1, amount: paid }] : []
		});
		await shop.server.call('save_invoice', { input: sale(100_000) });
		const cancelled = await shop.server.call('save_invoice', { input: sale(250_000) });
		await shop.server.call('cancel_invoice', { id: cancelled });

		const { page, context, errors, asked } = await openHome();
		const { from, to } = todayRange();
		const accounts = await shop.server.call('list_accounts');
		const parties = await shop.server.call('list_parties');
		const rows = await shop.server.call('get_report_rows', { from, to });
		const invoices = await shop.server.call('list_invoices', { kind: null, partyId: null, from, to });

		const table = page.getByRole('region', { name: 'فاکتورهای امروز' });
		await table
			.locator('tr[data-row]')
			.nth(invoices.length - 1)
			.waitFor();
		assert.equal(await table.locator('tr[data-row]').count(), invoices.length);
		assert.ok(asked.some((a) => a.name === 'get_report_rows' && a.from === from && a.to === to));
		assert.ok(asked.some((a) => a.name === 'list_invoices' && a.kind === null && a.from === from && a.to === to));

		for (const account of accounts)
			assert.equal(await cardFigure(page, account.name).innerText(), money(account.balance));
		const receivable = parties.reduce((s, p) => s + Math.max(0, p.balance ?? 0), 0);
		const payable = parties.reduce((s, p) => s + Math.max(0, -(p.balance ?? 0)), 0);
		assert.equal(await cardFigure(page, 'طلب از دیگران').innerText(), money(receivable));
		assert.equal(await cardFigure(page, 'بدهی به دیگران').innerText(), money(payable));

		// Today's card, summed here from the rows the core answers.
		const sales = rows.invoices.filter((r) => r.kind === 'sale');
		const sum = (list, f) => list.reduce((s, r) => s + f(r), 0);
		const moneyOf = (...kinds) =>
			sum(
				rows.money.filter((r) => kinds.includes(r.kind)),
				(r) => r.amount
			);
		await page.getByText(`فروش (${sales.length} فاکتور)`).waitFor();
		const expected = {
			[`فروش (${sales.length} فاکتور)`]: sum(sales, (r) => r.totalAmount),
			'از آن، نسیه': sum(sales, (r) => r.totalAmount - r.paidAmount),
			خرید: sum(
				rows.invoices.filter((r) => r.kind === 'purchase'),
				(r) => r.totalAmount
			),
			هزینهها: moneyOf('expense'),
			'پول آمده': moneyOf('income', 'receipt'),
			'پول رفته': moneyOf('expense', 'payment')
		};
		const todayCard = page.getByRole('region', { name: 'امروز', exact: true });
		const lines = await todayCard
			.locator(':scope > div')
			.evaluateAll((divs) =>
				divs.map((d) => [d.firstElementChild.textContent.replace(/\s+/g, ' ').trim(), d.lastElementChild.textContent])
			);
		assert.deepEqual(
			Object.fromEntries(lines),
			Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, money(v)]))
		);
		assert.ok(expected['از آن، نسیه'] >= 150_000, "today's part-paid sale is in");

		// The cancelled invoice: its row is struck through.
		const number = invoices.find((i) => i.id === cancelled).number;
		const struck = table.locator('tr[data-row]', { hasText: new RegExp(`فاکتور فروش\\s*${number}(?!\\d)`) });
		assert.match(await struck.getAttribute('class'), /line-through/);
		// A row opens the invoice.
		await struck.click();
		const viewer = page.getByRole('dialog');
		await viewer.getByText('باطل', { exact: false }).first().waitFor();
		await page.keyboard.press('Escape');
		await viewer.waitFor({ state: 'detached' });

		for (const theme of ['dark', 'light']) {
			await page.evaluate((t) => {
				localStorage.setItem('velmora-theme-v5', t);
			}, theme);
			await page.reload();
			await appReady(page);
			await table.locator('tr[data-row]').first().waitFor();
			await page.screenshot({ path: `${artifactsDir}/home-sample-${theme}.png`, fullPage: true });
		}
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('on an empty shop offers the entries and says that no invoice is in yet', async () => {
		const { page, context, errors } = await openHome({ width: 1100, height: 800 });
		await page.getByText('امروز هنوز فاکتوری ثبت نشده است.').waitFor();
		assert.equal(await page.locator('[data-reminder]').count(), 0);
		const actions = await page.getByRole('group', { name: 'ثبت سریع' }).getByRole('button').allInnerTexts();
		assert.deepEqual(
			actions.map((t) => t.trim()),
			['فروش جدید', 'خرید', 'هزینه', 'درآمد', 'دریافت از مشتری', 'پرداخت به تأمینکننده']
		);

		// Each opens its editor, and the editor closes back to the page.
		for (const [button, dialog] of [
			['فروش جدید', 'فروش جدید'],
			['خرید', 'خرید جدید'],
			['دریافت از مشتری', /دریافت/]
		]) {
			await page.getByRole('group', { name: 'ثبت سریع' }).getByRole('button', { name: button, exact: true }).click();
			const editor = page.getByRole('dialog', { name: dialog });
			await editor.waitFor();
			await page.keyboard.press('Escape');
			await editor.waitFor({ state: 'detached' });
		}

		for (const theme of ['dark', 'light']) {
			await page.evaluate((t) => localStorage.setItem('velmora-theme-v5', t), theme);
			await page.reload();
			await page.getByText('امروز هنوز فاکتوری ثبت نشده است.').waitFor();
			await page.screenshot({ path: `${artifactsDir}/home-empty-${theme}.png` });
		}
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('with a pass code set asks for no figures and says where they are', async () => {
		await shop.server.call('set_settings_password', { currentPassword: null, newPassword: '123456' });
		await shop.server.call('save_product', { input: product('کابل', 1, 5) });
		const { page, context, asked } = await openHome();
		await page
			.getByText('موجودی حسابها، بدهیها و آمار امروز با رمز ورود، در صفحههای «دخل و خرج» و «گزارشها» دیده میشود.')
			.waitFor();
		// The reminders and the entries stay.
		await page.locator('[data-reminder="stock"]').waitFor();
		await page.getByRole('button', { name: 'فروش جدید' }).waitFor();
		// A change anywhere does not bring the figures either.
		await page.evaluate(() => window.dispatchEvent(new Event('velmora-data-changed')));
		await page.waitForTimeout(500);
		assert.deepEqual(asked, []);
		assert.equal(await page.getByRole('region', { name: 'امروز', exact: true }).count(), 0);
		assert.equal(await page.getByText('طلب از دیگران').count(), 0);
		await context.close();
	});

	it('reminds of an unpaid expense until it is paid through the dialog', async () => {
		const { from } = todayRange();
		await shop.server.call('save_transaction', { input: expense('اجاره مغازه', 4_500_000, from + 12 * 3600) });
		const { page, context } = await openHome();
		const reminder = page.locator('[data-reminder="expense"]');
		await reminder.waitFor();
		const text = (await reminder.innerText()).replace(/\s+/g, ' ');
		assert.match(text, /هزینه پرداختنشده: «اجاره مغازه»/);
		assert.match(text, /4,500,000 (تومان|ریال)/);
		assert.match(text, /— امروز، \d+ \S+/);
		assert.equal(await todayLine(page, 'هزینهها').innerText(), '0');

		await reminder.getByRole('button', { name: 'پرداخت شد' }).click();
		const pay = page.getByRole('dialog', { name: 'پرداخت هزینه' });
		await pay.getByText('«اجاره مغازه» —', { exact: false }).waitFor();
		await pay.getByRole('button', { name: 'ثبت پرداخت' }).click();
		await pay.waitFor({ state: 'detached' });
		await reminder.waitFor({ state: 'detached' });
		// Paid today: it is among today's expenses and the money gone out.
		await page.waitForFunction(() =>
			document.querySelector('[aria-labelledby="today-totals"]')?.textContent.includes('4,500,000')
		);
		assert.equal(await todayLine(page, 'هزینهها').innerText(), '4,500,000');
		assert.equal(await todayLine(page, 'پول رفته').innerText(), '4,500,000');
		const [row] = await shop.server.call('list_transactions', { from: 0, to: 4_000_000_000 });
		assert.equal(row.paid, true);
		await context.close();
	});

	it('names four low products, then " و…", and leads to the products page', async () => {
		for (const [name, stock, low] of [
			['کابل', 5, 5],
			['باند', 0, 2],
			['میکروفن', 1, 3],
			['آداپتور', 2, 10],
			['فیش', 3, 4],
			['بی‌هشدار', 0, 0],
			['بسیار', 50, 4]
		]) {
			await shop.server.call('save_product', { input: product(name, stock, low) });
		}
		const { page, context } = await openHome();
		const reminder = page.locator('[data-reminder="stock"]');
		await reminder.waitFor();
		const list = await shop.server.call('list_products');
		const low = list.filter((p) => p.trackStock && p.lowStock > 0 && p.stock <= p.lowStock).map((p) => p.name);
		assert.equal(low.length, 5);
		assert.equal(
			(await reminder.innerText()).replace(/\s+/g, ' ').replace(' کالاها', '').trim(),
			`5 کالا رو به اتمام است: ${low.slice(0, 4).join('، ')} و…`
		);
		await reminder.getByRole('button', { name: 'کالاها' }).click();
		await page.waitForFunction(() => location.hash === '#/products');
		await page.getByLabel('جستجوی کالا').waitFor();
		await context.close();
	});

	it('at midnight asks for the new day', async () => {
		const { page, context } = await openApp(shop.chromium.browser, shop.server.url);
		const start = midnight(new Date(), 1);
		await page.clock.install({ time: new Date(start.getTime() - 30_000) });
		const asked = [];
		page.on('request', (r) => {
			if (r.url().endsWith('/ipc/get_report_rows')) asked.push(JSON.parse(r.postData()));
		});
		await page.goto(shop.server.url + '/#/');
		await page.getByText('امروز هنوز فاکتوری ثبت نشده است.').waitFor();
		const day = seconds(midnight(new Date(start.getTime() - 30_000)));
		assert.equal(asked.at(-1).from, day);
		await page.clock.runFor(61_000);
		for (let tries = 0; tries < 50 && asked.at(-1).from !== seconds(start); tries++) await page.waitForTimeout(100);
		assert.deepEqual(asked.at(-1), { from: seconds(start), to: seconds(midnight(start, 1)) });
		await context.close();
	});
});
