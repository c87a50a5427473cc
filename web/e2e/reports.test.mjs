// The reports page against the page server and the real core on the sample
// shop. The expected figures are summed here straight from the rows the core
// answers; the ranges, buckets and chart geometry come from the page's own
// modules, bundled with esbuild and run in Node.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, importPageModules, launchBrowser, startPageServer } from './support.mjs';

// Calendar days are days of one time zone: the same here and in the browser.
const TIME_ZONE = 'Asia/Tehran';
process.env.TZ = TIME_ZONE;

const loadReportModules = () =>
	importPageModules("export * from '$lib/reports/periods'; export * from '$lib/reports/chartAxis';");

let server;
let chromium;
let reports;

before(async () => {
	reports = await loadReportModules();
	chromium = await launchBrowser();
	server = await startPageServer();
	await server.call('open_sample', { fresh: false });
	await server.call('finish_setup');
});
after(async () => {
	await chromium?.close();
	await server?.stop();
});

/** The reports page in a fresh context; the ranges it asks for are recorded. */
async function openReports({ width = 1440, height = 1000, theme } = {}) {
	const context = await chromium.browser.newContext({
		viewport: { width, height },
		locale: 'fa-IR',
		timezoneId: TIME_ZONE
	});
	if (theme) await context.addInitScript((t) => localStorage.setItem('velmora-theme-v5', t), theme);
	const page = await context.newPage();
	const errors = [];
	page.on('pageerror', (e) => errors.push(e));
	const asked = [];
	page.on('request', (r) => {
		if (r.url().endsWith('/ipc/get_report_rows')) asked.push(JSON.parse(r.postData()));
	});
	await page.goto(server.url + '/#/reports');
	return { page, context, errors, asked };
}

/** The title of the chosen range in the toolbar. */
const rangeTitle = (page) => page.locator('span[aria-live]');

/** Waits until the figures on screen are those of the range with this title. */
const shown = (page, title) => page.locator(`[aria-busy="false"][data-range="${title}"]`).waitFor();

const present = (period) => reports.reportRange(period, reports.presentAnchor(period, new Date()));

const group = new Intl.NumberFormat('en-US');
/** Thousandths as the page writes them: the whole part grouped, then up to three decimals. */
const quantity = (q) => {
	const rest = q % 1000;
	const whole = group.format((q - rest) / 1000);
	return rest ? `${whole}.${String(rest).padStart(3, '0').replace(/0+$/, '')}` : whole;
};

/** A figure card's value: grouped, a negative one after "−". */
const signed = (v) => (v < 0n ? '\u2212' + group.format(-v) : group.format(v));

/** The page's figures, summed here from the core's rows; buckets as the page cuts the range. */
function expectedFigures(rows, buckets) {
	const t = {
		saleCount: 0,
		sales: 0n,
		salesCost: 0n,
		discount: 0n,
		salesOnCredit: 0n,
		purchaseCount: 0,
		purchases: 0n,
		income: 0n,
		expenses: 0n,
		moneyIn: 0n,
		moneyOut: 0n
	};
	const perBucket = buckets.map(() => ({ sales: 0n, cost: 0n, income: 0n, expenses: 0n }));
	const bucketOf = (at) => perBucket[buckets.findIndex((b) => b.start <= at && at < b.end)];
	for (const r of rows.invoices) {
		if (r.kind === 'sale') {
			t.saleCount++;
			t.sales += BigInt(r.totalAmount);
			t.salesCost += BigInt(r.costAmount);
			t.discount += BigInt(r.discountAmount);
			t.salesOnCredit += BigInt(r.totalAmount - r.paidAmount);
			bucketOf(r.at).sales += BigInt(r.totalAmount);
			bucketOf(r.at).cost += BigInt(r.costAmount);
		} else {
			t.purchaseCount++;
			t.purchases += BigInt(r.totalAmount);
		}
	}
	for (const r of rows.money) {
		const a = BigInt(r.amount);
		if (r.kind === 'income') {
			t.income += a;
			bucketOf(r.at).income += a;
		}
		if (r.kind === 'expense') {
			t.expenses += a;
			bucketOf(r.at).expenses += a;
		}
		if (r.kind === 'income' || r.kind === 'receipt') t.moneyIn += a;
		if (r.kind === 'expense' || r.kind === 'payment') t.moneyOut += a;
	}
	t.grossProfit = t.sales - t.salesCost;
	t.netProfit = t.grossProfit + t.income - t.expenses;
	const series = [
		{ label: 'فروش', values: perBucket.map((b) => b.sales), slot: 1 },
		{ label: 'هزینه', values: perBucket.map((b) => b.expenses), slot: 2 },
		{ label: 'سود خالص', values: perBucket.map((b) => b.sales - b.cost + b.income - b.expenses), slot: 3 }
	];
	return { totals: t, series };
}

/** The bars the chart should draw at its drawn width, as SVG paths, slot by slot. */
async function expectedBars(chart, range, series) {
	const width = Number(await chart.getAttribute('width'));
	const layout = reports.chartLayout({ width, labels: range.buckets.map((b) => b.label), series });
	return layout.slots.flatMap((slot) => slot.bars.map((bar) => bar.path));
}
const drawnBars = (chart) => chart.locator('path').evaluateAll((paths) => paths.map((p) => p.getAttribute('d')));

/** The six cards as label → value, in page order. */
const cardTexts = (page) =>
	page.evaluate(() =>
		[...document.querySelectorAll('[data-range] > div:first-child > div')].map((card) => [
			card.children[0].textContent.trim(),
			card.children[1].textContent.trim()
		])
	);

function expectedCards(t) {
	return [
		[`فروش (${t.saleCount} فاکتور)`, signed(t.sales)],
		['سود فروش (فروش منهای قیمت خرید کالاها)', signed(t.grossProfit)],
		['درآمدهای دیگر', signed(t.income)],
		['هزینهها', signed(t.expenses)],
		['سود خالص (سود فروش + درآمد − هزینه)', signed(t.netProfit)],
		[`خرید (${t.purchaseCount} فاکتور)`, signed(t.purchases)]
	];
}

/** The money-flow card's lines as label → value. */
const flowTexts = (page) =>
	page.evaluate(() =>
		[...document.querySelectorAll('section[aria-label="گردش پول"] > div')].map((line) => [
			line.children[0].textContent.trim(),
			line.children[1].textContent.trim()
		])
	);

describe('reports page', () => {
	it('shows the current month with figures that agree with the core’s rows, and its chart', async () => {
		const { page, context, errors, asked } = await openReports();
		const month = present('month');
		await shown(page, month.title);
		assert.deepEqual(asked, [{ from: month.from, to: month.to }]);
		assert.equal(await rangeTitle(page).textContent(), month.title);
		assert.equal(await page.getByRole('radio', { name: 'ماه' }).getAttribute('aria-checked'), 'true');

		const rows = await server.call('get_report_rows', { from: month.from, to: month.to });
		const { totals: t, series } = expectedFigures(rows, month.buckets);
		assert.deepEqual(await cardTexts(page), expectedCards(t));
		const net = page.locator('[data-range] > div:first-child > div').nth(4).locator('.num');
		assert.match(await net.getAttribute('class'), t.netProfit < 0n ? /text-down/ : /text-up/);

		assert.deepEqual(await flowTexts(page), [
			['پول آمده (دریافتها و درآمد)', group.format(t.moneyIn)],
			['پول رفته (پرداختها و هزینه)', group.format(t.moneyOut)],
			['خالص', signed(t.moneyIn - t.moneyOut)],
			['فروش نسیه در این بازه', group.format(t.salesOnCredit)],
			['تخفیف دادهشده', group.format(t.discount)]
		]);

		// Expense categories: greatest first, "سایر" for none.
		const byCategory = new Map();
		for (const r of rows.money.filter((r) => r.kind === 'expense')) {
			const name = r.categoryName?.trim() || 'سایر';
			byCategory.set(name, (byCategory.get(name) ?? 0n) + BigInt(r.amount));
		}
		const categories = page.locator('section[aria-label="هزینهها به تفکیک دسته"] li');
		assert.equal(await categories.count(), byCategory.size);
		const top = [...byCategory].sort((a, b) => (a[1] > b[1] ? -1 : a[1] < b[1] ? 1 : 0))[0];
		assert.match(await categories.first().textContent(), new RegExp(`${top[0]}.*${group.format(top[1])}`));

		// Best sellers in the order received, profit before discounts; the rows
		// near the visible part are drawn, the last one once scrolled to.
		const sellers = page.locator('section[aria-label="پرفروشترینها"] tbody tr[data-row]');
		const sellerCells = async (row) =>
			(await row.locator('td').allTextContents()).map((s) => s.replace(/\s+/g, ' ').trim());
		const sellerRow = (r) => [
			r.title + (r.productId === null ? ' قلم دستی' : ''),
			`${quantity(r.quantity)} ${r.unit}`,
			group.format(r.amount),
			group.format(r.amount - r.cost)
		];
		if (rows.productSales.length === 0) {
			// Early on the first day of a month the sample shop may have sold nothing yet.
			await page.getByText('در این بازه فروشی ثبت نشده است.').waitFor();
		} else {
			assert.deepEqual(await sellerCells(sellers.first()), sellerRow(rows.productSales[0]));
			await page.evaluate(() => document.getElementById('app-main').scrollTo(0, 1e6));
			const last = rows.productSales.at(-1);
			await sellers.filter({ hasText: last.title }).last().waitFor();
			assert.deepEqual(await sellerCells(sellers.last()), sellerRow(last));
		}
		await page.getByText('سود هر قلم = مبلغ فروش منهای قیمت خرید همان کالا', { exact: false }).waitFor();

		// The chart: one slot per day, and exactly the bars the figures call for.
		const chart = page.getByRole('img', { name: `فروش، هزینه و سود خالص در ${month.title}` });
		const days = Math.round((month.to - month.from) / 86400);
		assert.equal(await chart.locator('rect[role="presentation"]').count(), days);
		assert.equal(month.buckets.length, days);
		assert.deepEqual(await drawnBars(chart), await expectedBars(chart, month, series));
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('switches to the year, steps through it, and comes back to the current month', async () => {
		const { page, context, errors, asked } = await openReports();
		const month = present('month');
		await shown(page, month.title);

		// Two months back, then the year: the year of today, not of the month shown.
		await page.getByRole('button', { name: 'قبلی' }).click();
		await page.getByRole('button', { name: 'قبلی' }).click();
		const earlier = reports.reportRange('month', reports.stepAnchor('month', month.anchor, -2));
		await shown(page, earlier.title);
		await page.getByRole('radio', { name: 'سال' }).click();
		const year = present('year');
		await shown(page, year.title);
		assert.deepEqual(asked.at(-1), { from: year.from, to: year.to });
		const rows = await server.call('get_report_rows', { from: year.from, to: year.to });
		const figures = expectedFigures(rows, year.buckets);
		assert.deepEqual(await cardTexts(page), expectedCards(figures.totals));
		const chart = page.getByRole('img', { name: `فروش، هزینه و سود خالص در ${year.title}` });
		assert.equal(await chart.locator('rect[role="presentation"]').count(), 12);
		assert.deepEqual(await drawnBars(chart), await expectedBars(chart, year, figures.series));
		assert.equal(await page.getByRole('heading', { name: 'ماه به ماه' }).count(), 1);

		// The year before, and the day view has no chart.
		await page.getByRole('button', { name: 'قبلی' }).click();
		const lastYear = reports.reportRange('year', reports.stepAnchor('year', year.anchor, -1));
		await shown(page, lastYear.title);
		assert.deepEqual(asked.at(-1), { from: lastYear.from, to: lastYear.to });
		await page.getByRole('radio', { name: 'روز' }).click();
		const day = present('day');
		await shown(page, day.title);
		assert.deepEqual(asked.at(-1), { from: day.from, to: day.to });
		assert.equal(await page.locator('svg[role="img"]').count(), 0);
		assert.equal(await page.getByRole('heading', { name: 'روز به روز' }).count(), 0);

		await page.getByRole('radio', { name: 'ماه' }).click();
		await shown(page, month.title);
		assert.deepEqual(asked.at(-1), { from: month.from, to: month.to });
		assert.equal(await page.getByRole('img', { name: `فروش، هزینه و سود خالص در ${month.title}` }).count(), 1);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('uses only the answer to its latest request', async () => {
		const { page, context, errors } = await openReports();
		const month = present('month');
		await shown(page, month.title);
		const before = await cardTexts(page);

		// The previous month's answer is held back until the current month has come again.
		const previous = reports.reportRange('month', reports.stepAnchor('month', month.anchor, -1));
		let release;
		const held = new Promise((r) => (release = r));
		let heldDone;
		const heldAnswered = new Promise((r) => (heldDone = r));
		await page.route('**/ipc/get_report_rows', async (route) => {
			const args = JSON.parse(route.request().postData());
			if (args.from !== previous.from) return route.continue();
			const response = await route.fetch();
			await held;
			await route.fulfill({ response });
			heldDone();
		});
		await page.getByRole('button', { name: 'قبلی' }).click();
		await page.locator('[aria-busy="true"]').waitFor();
		// The newer request is answered first, then the older one.
		const newer = page.waitForResponse(
			(r) => r.url().endsWith('/ipc/get_report_rows') && JSON.parse(r.request().postData()).from === month.from
		);
		await page.getByRole('button', { name: 'بعدی' }).click();
		await newer;
		release();
		await heldAnswered;
		await page.waitForTimeout(300);
		assert.equal(await page.locator('[data-range]').getAttribute('data-range'), month.title);
		assert.equal(await page.locator('[data-range]').getAttribute('aria-busy'), 'false');
		assert.equal(await rangeTitle(page).textContent(), month.title);
		assert.deepEqual(await cardTexts(page), before);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('reloads on a data change and keeps its figures when a reload fails', async () => {
		const { page, context, errors, asked } = await openReports();
		const month = present('month');
		await shown(page, month.title);
		const income = (await cardTexts(page))[2][1];

		// An income written to the core, then the event the command API raises after a change.
		const category = (await server.call('list_categories')).find((c) => c.kind === 'income');
		await server.call('save_transaction', {
			input: {
				id: null,
				kind: 'income',
				at: Math.floor(Date.now() / 1000),
				amount: 1_234_567,
				accountId: 1,
				toAccountId: null,
				categoryId: category.id,
				partyId: null,
				title: '',
				note: '',
				paid: true,
				seriesId: null,
				invoiceId: null,
				invoiceNumber: null,
				invoiceKind: null,
				chequeId: null,
				accountName: null,
				toAccountName: null,
				categoryName: null,
				partyName: null
			}
		});
		const rows = await server.call('get_report_rows', { from: month.from, to: month.to });
		const t = expectedFigures(rows, month.buckets).totals;
		assert.notEqual(signed(t.income), income);
		const count = asked.length;
		await page.evaluate(() => window.dispatchEvent(new Event('velmora-data-changed')));
		await page.getByText(signed(t.income), { exact: true }).first().waitFor();
		assert.deepEqual(asked.slice(count), [{ from: month.from, to: month.to }]);
		const after = await cardTexts(page);
		assert.deepEqual(after, expectedCards(t));
		const sellersText = await page.locator('section[aria-label="پرفروشترینها"] tbody').textContent();

		// A failed reload: the error is shown and every figure stays.
		const refused = [];
		await page.route('**/ipc/get_report_rows', (route) => {
			refused.push(JSON.parse(route.request().postData()));
			return route.fulfill({
				status: 400,
				contentType: 'text/plain; charset=utf-8',
				body: 'خواندن گزارش ناموفق بود: آزمایش'
			});
		});
		await page.evaluate(() => window.dispatchEvent(new Event('velmora-data-changed')));
		// Said in a notice, and above the figures kept.
		await page.locator('[data-sonner-toast]', { hasText: 'خواندن گزارش ناموفق بود: آزمایش' }).waitFor();
		await page.locator('main [role="alert"]', { hasText: 'خواندن گزارش ناموفق بود: آزمایش' }).waitFor();
		assert.deepEqual(await cardTexts(page), after);
		assert.equal(await page.locator('section[aria-label="پرفروشترینها"] tbody').textContent(), sellersText);

		// A failed step to another month keeps the last month's figures, marked as not current.
		await page.getByRole('button', { name: 'بعدی' }).click();
		const next = reports.reportRange('month', reports.stepAnchor('month', month.anchor, 1));
		await rangeTitle(page).filter({ hasText: next.title }).waitFor();
		for (let i = 0; i < 50 && refused.at(-1)?.from !== next.from; i++) await page.waitForTimeout(100);
		assert.deepEqual(refused.at(-1), { from: next.from, to: next.to });
		await page.waitForTimeout(200);
		assert.equal(await page.locator('[data-range]').getAttribute('data-range'), month.title);
		assert.equal(await page.locator('[data-range]').getAttribute('aria-busy'), 'true');
		assert.deepEqual(await cardTexts(page), after);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('is photographed in both themes, month and year', async () => {
		for (const theme of ['dark', 'light']) {
			const { page, context, errors } = await openReports({ height: 2300, theme });
			await shown(page, present('month').title);
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/reports-month-${theme}.png` });
			await page.getByRole('radio', { name: 'سال' }).click();
			await shown(page, present('year').title);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/reports-year-${theme}.png` });
			assert.deepEqual(errors, []);
			await context.close();
		}
	});
});
