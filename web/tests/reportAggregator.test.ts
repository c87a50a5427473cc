// Cases: aggregation rules per row kind; buckets and their edges; sumTotals;
// exact sums past 2^53 and their display; day buckets over clock changes;
// category lists; the best sellers' note.
import { describe, expect, it } from 'vitest';
import {
	aggregateReport,
	bestSellers,
	categoryTotals,
	dayBuckets,
	emptyTotals,
	formatAmount,
	formatSignedAmount,
	sharePercent,
	sumTotals,
	type ReportBucket,
	type ReportTotals
} from '$lib/reports/reportAggregator';
import { addPersianMonths, persianMonthLength, persianParts } from '$lib/format/persianCalendar';
import type { ProductSalesRow, ReportInvoiceRow, ReportMoneyRow, ReportRows } from '$lib/api/types';

const MAX_AMOUNT = 1_000_000_000_000_000; // the largest amount the core accepts

const secs = (date: Date) => Math.floor(date.getTime() / 1000);
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);

// One bucket [1000, 2000) unless a case says otherwise.
const BUCKET: ReportBucket = { start: 1000, end: 2000, label: '' };

function sale(totalAmount: number, extra: Partial<ReportInvoiceRow> = {}): ReportInvoiceRow {
	return {
		kind: 'sale',
		at: 1500,
		itemsAmount: totalAmount + (extra.discountAmount ?? 0),
		discountAmount: 0,
		totalAmount,
		costAmount: 0,
		paidAmount: 0,
		...extra
	};
}
const purchase = (totalAmount: number, extra: Partial<ReportInvoiceRow> = {}) =>
	sale(totalAmount, { kind: 'purchase', ...extra });
const money = (kind: string, amount: number, extra: Partial<ReportMoneyRow> = {}): ReportMoneyRow => ({
	kind,
	at: 1500,
	amount,
	categoryName: null,
	accountId: 1,
	toAccountId: null,
	...extra
});
const rowsOf = (
	invoices: ReportInvoiceRow[] = [],
	moneyRows: ReportMoneyRow[] = [],
	productSales: ProductSalesRow[] = []
): ReportRows => ({ invoices, money: moneyRows, productSales });
const totalsWith = (fields: Partial<ReportTotals>): ReportTotals => ({ ...emptyTotals(), ...fields });

describe('aggregation rules', () => {
	it.each<[string, ReportRows, Partial<ReportTotals>]>([
		['a transfer changes nothing', rowsOf([], [money('transfer', 700, { toAccountId: 2 })]), {}],
		['income', rowsOf([], [money('income', 300)]), { income: 300n, moneyIn: 300n, netProfit: 300n }],
		['expense', rowsOf([], [money('expense', 200)]), { expenses: 200n, moneyOut: 200n, netProfit: -200n }],
		['a receipt (invoice payment) is money in only', rowsOf([], [money('receipt', 900)]), { moneyIn: 900n }],
		['a payment (invoice payment) is money out only', rowsOf([], [money('payment', 400)]), { moneyOut: 400n }],
		[
			'a sale, partly paid, with discount and cost',
			rowsOf([sale(1000, { discountAmount: 100, costAmount: 600, paidAmount: 250 })]),
			{
				saleCount: 1,
				sales: 1000n,
				salesCost: 600n,
				discount: 100n,
				salesOnCredit: 750n,
				grossProfit: 400n,
				netProfit: 400n
			}
		],
		[
			'an overpaid sale makes sales on credit negative',
			rowsOf([sale(1000, { paidAmount: 1200 })]),
			{ saleCount: 1, sales: 1000n, salesOnCredit: -200n, grossProfit: 1000n, netProfit: 1000n }
		],
		[
			'a purchase counts only as a purchase',
			rowsOf([purchase(800, { costAmount: 5, paidAmount: 300, discountAmount: 20 })]),
			{ purchaseCount: 1, purchases: 800n }
		],
		[
			'net profit is gross profit plus income minus expenses',
			rowsOf(
				[sale(5000, { costAmount: 3000, paidAmount: 5000 })],
				[money('income', 700), money('expense', 2500), money('receipt', 5000), money('transfer', 50)]
			),
			{
				saleCount: 1,
				sales: 5000n,
				salesCost: 3000n,
				grossProfit: 2000n,
				income: 700n,
				expenses: 2500n,
				netProfit: 200n,
				moneyIn: 5700n,
				moneyOut: 2500n
			}
		]
	])('%s', (_name, rows, expected) => {
		expect(aggregateReport(rows, [BUCKET])).toEqual([totalsWith(expected)]);
	});
});

describe('buckets', () => {
	// Three buckets with a gap between the second and the third.
	const buckets: ReportBucket[] = [
		{ start: 100, end: 200, label: 'a' },
		{ start: 200, end: 300, label: 'b' },
		{ start: 400, end: 500, label: 'c' }
	];

	it.each([
		[99, -1],
		[100, 0],
		[199, 0],
		[200, 1],
		[299, 1],
		[300, -1],
		[399, -1],
		[400, 2],
		[499, 2],
		[500, -1]
	])('a row at %d lands in bucket %d', (at, index) => {
		const result = aggregateReport(rowsOf([sale(10, { at })], [money('income', 1, { at })]), buckets);
		const counted = result.map((t) => [t.saleCount, t.income]);
		expect(counted).toEqual(buckets.map((_, i) => (i === index ? [1, 1n] : [0, 0n])));
	});

	it('finds the bucket of every row among many, rows in any order', () => {
		const days = dayBuckets(local(2024, 3, 20), 365, () => '');
		// One sale at noon of each day, from the last day back to the first.
		const invoices = days.map((_, i) => sale(i + 1, { at: days[days.length - 1 - i].start + 43_200 })).reverse();
		const result = aggregateReport(rowsOf(invoices), days);
		expect(result.map((t) => t.sales)).toEqual(days.map((_, i) => BigInt(days.length - i)));
	});

	it('answers empty records for no rows, and none for no buckets', () => {
		expect(aggregateReport(rowsOf(), [BUCKET, BUCKET])).toEqual([emptyTotals(), emptyTotals()]);
		expect(aggregateReport(rowsOf([sale(5)], [money('income', 5)]), [])).toEqual([]);
	});
});

describe('sumTotals', () => {
	it('adds every field and works the profits out again from the sums', () => {
		const a = totalsWith({
			saleCount: 2,
			sales: 900n,
			salesCost: 400n,
			discount: 10n,
			salesOnCredit: -50n,
			income: 30n
		});
		const b = totalsWith({ purchaseCount: 3, purchases: 70n, expenses: 600n, moneyIn: 5n, moneyOut: 6n });
		// Profit fields left stale on purpose: the sum must not trust them.
		a.grossProfit = 123n;
		b.netProfit = 456n;
		expect(sumTotals([a, b])).toEqual(
			totalsWith({
				saleCount: 2,
				sales: 900n,
				salesCost: 400n,
				discount: 10n,
				salesOnCredit: -50n,
				purchaseCount: 3,
				purchases: 70n,
				income: 30n,
				expenses: 600n,
				grossProfit: 500n,
				netProfit: -70n,
				moneyIn: 5n,
				moneyOut: 6n
			})
		);
		expect(sumTotals([])).toEqual(emptyTotals());
	});
});

describe('exact sums past 2^53', () => {
	// Ten amounts of 10^15 - 1 and one of 7: as numbers the sum loses units.
	const big = MAX_AMOUNT - 1;
	const many = Array.from({ length: 10 }, () => big);
	const exact = 9_999_999_999_999_997n;

	it('shows that adding numbers would not be exact', () => {
		expect(BigInt([...many, 7].reduce((a, b) => a + b, 0))).not.toBe(exact);
	});

	it('keeps every unit in one bucket and across buckets', () => {
		const [totals] = aggregateReport(
			rowsOf(
				[...many.map((v) => sale(v, { costAmount: 3, paidAmount: 0 })), sale(7, { costAmount: 1 })],
				[...many.map((v) => money('receipt', v)), money('income', 7), ...many.map((v) => money('expense', v))]
			),
			[BUCKET]
		);
		expect(totals.sales).toBe(exact);
		expect(totals.salesOnCredit).toBe(exact);
		expect(totals.grossProfit).toBe(exact - 31n);
		expect(totals.moneyIn).toBe(exact);
		expect(totals.expenses).toBe(exact - 7n);
		expect(totals.netProfit).toBe(exact - 31n + 7n - (exact - 7n));
		expect(formatAmount(totals.sales)).toBe('9,999,999,999,999,997');

		const year = sumTotals(Array.from({ length: 12 }, () => totals));
		expect(year.sales).toBe(exact * 12n);
		expect(formatAmount(year.sales)).toBe('119,999,999,999,999,964');
	});

	it('counts a category exactly', () => {
		const rent = (v: number) => money('expense', v, { categoryName: 'اجاره' });
		const [total] = categoryTotals([...many.map(rent), rent(7)], 'expense');
		expect(total).toEqual({ category: 'اجاره', amount: exact, count: 11 });
	});

	it.each([
		[0n, '0', '0'],
		[1_250_000n, '1,250,000', '1,250,000'],
		[-1_234_567n, '-1,234,567', '\u22121,234,567'],
		[-9_007_199_254_740_993n, '-9,007,199,254,740,993', '\u22129,007,199,254,740,993']
	])('writes %s as %s, on a figure card %s', (value, plain, card) => {
		expect(formatAmount(value)).toBe(plain);
		expect(formatSignedAmount(value)).toBe(card);
	});

	it.each([
		[0n, 0n, 0],
		[5n, 0n, 0],
		[1n, 4n, 25],
		[1n, 3n, 33.33],
		[exact, exact * 2n, 50]
	])('share of %s in %s is %s percent', (part, base, percent) => {
		expect(sharePercent(part, base)).toBe(percent);
	});
});

describe('dayBuckets', () => {
	it('runs in the pinned time zone, which had clock changes until 2022', () => {
		expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Asia/Tehran');
	});

	const dayNumber = (day: Date) => String(persianParts(day).day);

	it.each([
		// first day of the Persian month, index of the odd day, its hours
		['Farvardin 1401: 2 Farvardin (22 March 2022) has 23 hours', local(2022, 3, 21), 1, 23],
		['Shahrivar 1400: 30 Shahrivar (21 September 2021) has 25 hours', local(2021, 8, 23), 29, 25]
	])('%s', (_name, first, oddIndex, oddHours) => {
		const count = persianMonthLength(first);
		expect(count).toBe(31);
		const buckets = dayBuckets(first, count, dayNumber);

		expect(buckets.map((b) => b.label)).toEqual(Array.from({ length: 31 }, (_, i) => String(i + 1)));
		expect(buckets[0].start).toBe(secs(first));
		expect(buckets[30].end).toBe(secs(addPersianMonths(first, 1)));
		buckets.forEach((b, i) => {
			if (i > 0) expect(b.start).toBe(buckets[i - 1].end);
			expect((b.end - b.start) / 3600).toBe(i === oddIndex ? oddHours : 24);
		});

		// The last second of the odd day and the first of the next, and a
		// fixed 24-hour step from the odd day's start.
		const odd = buckets[oddIndex];
		const at = [odd.end - 1, odd.end, odd.start + 86_400];
		const result = aggregateReport(rowsOf(at.map((t) => sale(1, { at: t }))), buckets);
		expect(result[oddIndex].saleCount).toBe(oddHours === 25 ? 2 : 1);
		expect(result[oddIndex + 1].saleCount).toBe(oddHours === 25 ? 1 : 2);
	});

	it('starts at the local midnight of the first day, whatever its hour', () => {
		const [day] = dayBuckets(local(2024, 10, 26, 15), 1, (d) => String(d.getHours()));
		expect(day).toEqual({ start: secs(local(2024, 10, 26)), end: secs(local(2024, 10, 27)), label: '0' });
		expect(dayBuckets(local(2024, 10, 26), 0, dayNumber)).toEqual([]);
	});
});

describe('categoryTotals', () => {
	it('groups trimmed names, blank and missing ones as "سایر", greatest first, ties in order met', () => {
		const rows = [
			money('expense', 100, { categoryName: 'قبوض' }),
			money('expense', 40, { categoryName: null }),
			money('expense', 300, { categoryName: ' اجاره ' }),
			money('income', 5000, { categoryName: 'خدمات' }),
			money('expense', 60, { categoryName: '   ' }),
			money('expense', 200, { categoryName: 'اجاره' }),
			money('expense', 50, { categoryName: '' }),
			money('transfer', 9000),
			money('expense', 150, { categoryName: 'حمل و نقل' })
		];
		expect(categoryTotals(rows, 'expense')).toEqual([
			{ category: 'اجاره', amount: 500n, count: 2 },
			{ category: 'سایر', amount: 150n, count: 3 },
			{ category: 'حمل و نقل', amount: 150n, count: 1 },
			{ category: 'قبوض', amount: 100n, count: 1 }
		]);
		expect(categoryTotals(rows, 'income')).toEqual([{ category: 'خدمات', amount: 5000n, count: 1 }]);
		expect(categoryTotals(rows, 'receipt')).toEqual([]);
	});

	it('counts rows that fall outside every bucket', () => {
		const rows = [money('expense', 10, { at: 5 }), money('expense', 20, { at: 1500 })];
		expect(aggregateReport(rowsOf([], rows), [BUCKET])[0].expenses).toBe(20n);
		expect(categoryTotals(rows, 'expense')).toEqual([{ category: 'سایر', amount: 30n, count: 2 }]);
	});
});

describe('best sellers', () => {
	const FULL_NOTE =
		'سود هر قلم = مبلغ فروش منهای قیمت خرید همان کالا در زمان فروش، پیش از تخفیف فاکتورها؛ برای همین جمع این ستون به اندازه «تخفیف دادهشده» از سود فروش بیشتر است. برای قلم دستی قیمت خریدی نیست و همه مبلغ سود حساب میشود.';
	const SHORT_NOTE =
		'سود هر قلم = مبلغ فروش منهای قیمت خرید همان کالا در زمان فروش، پیش از تخفیف فاکتورها. برای قلم دستی قیمت خریدی نیست و همه مبلغ سود حساب میشود.';

	const group = (id: number, amount: number, cost: number): ProductSalesRow => ({
		productId: id,
		title: `کالا ${id}`,
		unit: 'عدد',
		quantity: 1000,
		amount,
		cost
	});
	// 201 groups of one sale line each, the greatest amounts first; the core
	// answers only the first 200.
	const groups = Array.from({ length: 201 }, (_, i) => group(i + 1, 1000 - i, 300));
	// Two invoices hold the lines: one with a discount of 500, one without.
	const half = groups.slice(0, 100);
	const rest = groups.slice(100);
	const invoiceOf = (lines: ProductSalesRow[], discountAmount: number) => {
		const items = lines.reduce((s, g) => s + g.amount, 0);
		const cost = lines.reduce((s, g) => s + g.cost, 0);
		return sale(items - discountAmount, { discountAmount, costAmount: cost });
	};

	it.each([
		[
			'a whole list keeps the note as it stands',
			groups.slice(0, 3),
			[invoiceOf(groups.slice(0, 3), 500)],
			false,
			FULL_NOTE
		],
		[
			'a list of exactly the limit that holds every line',
			groups.slice(0, 200),
			[invoiceOf(half, 500), invoiceOf(groups.slice(100, 200), 0)],
			false,
			FULL_NOTE
		],
		[
			'a list cut at the limit drops the claim on its sum',
			groups.slice(0, 200),
			[invoiceOf(half, 500), invoiceOf(rest, 0)],
			true,
			SHORT_NOTE
		],
		['no sales at all', [], [], false, FULL_NOTE]
	])('%s', (_name, productSales, invoices, cut, note) => {
		const rows = rowsOf([...invoices, purchase(77)], [], productSales);
		const result = bestSellers(rows);
		expect(result).toEqual({ rows: productSales, cut, note });
		if (!cut) {
			// What the note claims, checked against the page's own totals.
			const totals = sumTotals(aggregateReport(rows, [BUCKET]));
			const column = productSales.reduce((s, g) => s + BigInt(g.amount - g.cost), 0n);
			expect(column - totals.grossProfit).toBe(totals.discount);
		}
	});
});
