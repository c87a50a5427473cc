// Report figures computed from the raw rows of get_report_rows: totals per
// time bucket, totals of a whole range, per-category lists and the best
// sellers' footnote.
//
// Money sums are bigint. One amount is at most 10^15 and fits a number
// exactly, but a handful of them in one bucket passes 2^53, where adding
// numbers silently drops units. Counts stay numbers. Pages write a sum with
// formatAmount or formatSignedAmount (formatNumber takes numbers only); the
// bar chart takes bigint values as they are.
import { formatNumber, localDayStart, toUnixSeconds } from '$lib/format/formatters';
import type { ProductSalesRow, ReportMoneyRow, ReportRows } from '$lib/api/types';

export interface ReportTotals {
	saleCount: number;
	sales: bigint;
	salesCost: bigint;
	discount: bigint;
	/** Invoiced minus paid at invoice time; below 0 when a sale was overpaid. */
	salesOnCredit: bigint;
	purchaseCount: number;
	purchases: bigint;
	income: bigint;
	expenses: bigint;
	grossProfit: bigint;
	netProfit: bigint;
	moneyIn: bigint;
	moneyOut: bigint;
}

/** A time range [start, end) in Unix seconds; a list is sorted and never overlaps. */
export interface ReportBucket {
	start: number;
	end: number;
	label: string;
}

export interface CategoryTotal {
	category: string;
	amount: bigint;
	count: number;
}

/** The category of money rows with no category, or one of blanks only. */
export const OTHER_CATEGORY = 'سایر';

/** The core lists at most this many best sellers, the greatest amounts first. */
export const BEST_SELLERS_LIMIT = 200;

export function emptyTotals(): ReportTotals {
	return {
		saleCount: 0,
		sales: 0n,
		salesCost: 0n,
		discount: 0n,
		salesOnCredit: 0n,
		purchaseCount: 0,
		purchases: 0n,
		income: 0n,
		expenses: 0n,
		grossProfit: 0n,
		netProfit: 0n,
		moneyIn: 0n,
		moneyOut: 0n
	};
}

/**
 * The core answers whole numbers; anything else is rounded (or taken as 0)
 * rather than let BigInt throw and stop the page.
 */
function amount(value: number): bigint {
	return Number.isFinite(value) ? BigInt(Math.round(value)) : 0n;
}

/** Sets the two profit fields from the others; changes and answers its argument. */
function finishTotals(totals: ReportTotals): ReportTotals {
	totals.grossProfit = totals.sales - totals.salesCost;
	totals.netProfit = totals.grossProfit + totals.income - totals.expenses;
	return totals;
}

/** Index of the bucket with start <= time < end, or -1; buckets sorted by start. */
function findBucket(buckets: readonly ReportBucket[], time: number): number {
	let low = 0;
	let high = buckets.length - 1;
	while (low <= high) {
		const mid = (low + high) >> 1;
		if (time < buckets[mid].start) high = mid - 1;
		else if (time >= buckets[mid].end) low = mid + 1;
		else return mid;
	}
	return -1;
}

/** One finished record per bucket, in bucket order; rows outside every bucket are skipped. */
export function aggregateReport(rows: ReportRows, buckets: readonly ReportBucket[]): ReportTotals[] {
	const out = buckets.map(emptyTotals);
	for (const row of rows.invoices) {
		const index = findBucket(buckets, row.at);
		if (index < 0) continue;
		const totals = out[index];
		const total = amount(row.totalAmount);
		if (row.kind === 'sale') {
			totals.saleCount += 1;
			totals.sales += total;
			totals.salesCost += amount(row.costAmount);
			totals.discount += amount(row.discountAmount);
			totals.salesOnCredit += total - amount(row.paidAmount);
		} else {
			totals.purchaseCount += 1;
			totals.purchases += total;
		}
	}
	for (const row of rows.money) {
		const index = findBucket(buckets, row.at);
		if (index < 0) continue;
		const totals = out[index];
		const value = amount(row.amount);
		// A transfer moves money between the shop's own accounts: it counts nowhere.
		switch (row.kind) {
			case 'income':
				totals.income += value;
				totals.moneyIn += value;
				break;
			case 'receipt':
				totals.moneyIn += value;
				break;
			case 'expense':
				totals.expenses += value;
				totals.moneyOut += value;
				break;
			case 'payment':
				totals.moneyOut += value;
				break;
		}
	}
	return out.map(finishTotals);
}

/** Adds every field of every record; the profit fields are then worked out again. */
export function sumTotals(list: readonly ReportTotals[]): ReportTotals {
	const sum = emptyTotals();
	for (const totals of list) {
		sum.saleCount += totals.saleCount;
		sum.sales += totals.sales;
		sum.salesCost += totals.salesCost;
		sum.discount += totals.discount;
		sum.salesOnCredit += totals.salesOnCredit;
		sum.purchaseCount += totals.purchaseCount;
		sum.purchases += totals.purchases;
		sum.income += totals.income;
		sum.expenses += totals.expenses;
		sum.grossProfit += totals.grossProfit;
		sum.netProfit += totals.netProfit;
		sum.moneyIn += totals.moneyIn;
		sum.moneyOut += totals.moneyOut;
	}
	return finishTotals(sum);
}

/**
 * One bucket per local calendar day from firstDay's day on. Each runs from
 * local midnight to the next, so the day of a clock change lasts 23 or 25
 * hours; where midnight itself is skipped the day starts at the first
 * instant it has. `label` gets the day's midnight.
 */
export function dayBuckets(firstDay: Date, count: number, label: (day: Date) => string): ReportBucket[] {
	const buckets: ReportBucket[] = [];
	let day = localDayStart(firstDay);
	for (let i = 0; i < count; i++) {
		const next = localDayStart(firstDay, i + 1);
		buckets.push({ start: toUnixSeconds(day), end: toUnixSeconds(next), label: label(day) });
		day = next;
	}
	return buckets;
}

/**
 * The money rows of one kind by category, greatest amount first (equal
 * amounts in the order first met). Buckets play no part: every row given counts.
 */
export function categoryTotals(rows: readonly ReportMoneyRow[], kind: string): CategoryTotal[] {
	const byName = new Map<string, CategoryTotal>();
	for (const row of rows) {
		if (row.kind !== kind) continue;
		const category = row.categoryName?.trim() || OTHER_CATEGORY;
		let entry = byName.get(category);
		if (!entry) {
			entry = { category, amount: 0n, count: 0 };
			byName.set(category, entry);
		}
		entry.amount += amount(row.amount);
		entry.count += 1;
	}
	// Array sort is stable, so ties keep the order of first appearance.
	return [...byName.values()].sort((a, b) => (a.amount === b.amount ? 0 : a.amount > b.amount ? -1 : 1));
}

/** Grouped like formatNumber (1,250,000; hyphen-minus when negative), exact at any size. */
export function formatAmount(value: bigint): string {
	return formatNumber(value);
}

/** A figure card's value: a negative one is written "−" (U+2212) and its grouped magnitude. */
export function formatSignedAmount(value: bigint): string {
	return value < 0n ? '\u2212' + formatNumber(-value) : formatNumber(value);
}

/** amount ÷ base × 100, for the width of a category's share bar; 0 when the base is 0. */
export function sharePercent(part: bigint, base: bigint): number {
	if (base === 0n) return 0;
	// Hundredths of a percent are as fine as a bar gets.
	return Number((part * 10_000n) / base) / 100;
}

const NOTE_PER_ITEM = 'سود هر قلم = مبلغ فروش منهای قیمت خرید همان کالا در زمان فروش، پیش از تخفیف فاکتورها';
const NOTE_COLUMN_SUM = '؛ برای همین جمع این ستون به اندازه «تخفیف دادهشده» از سود فروش بیشتر است.';
const NOTE_HAND_TYPED = ' برای قلم دستی قیمت خریدی نیست و همه مبلغ سود حساب میشود.';

export interface BestSellers {
	rows: ProductSalesRow[];
	/**
	 * True when the list leaves out sale lines of the range (the core keeps
	 * only the greatest amounts), so its profit column no longer adds up to
	 * gross profit plus the discount.
	 */
	cut: boolean;
	/** The note under the table; it claims the column's sum only when that holds. */
	note: string;
}

/**
 * The best sellers as received, with the note to write under them. Every
 * sale line of the range lies in exactly one group, so over a whole list the
 * profit column (amount − cost, before invoice discounts) adds up to the
 * sales after discount, plus the discount, minus the cost of sales. The
 * claim is checked on the rows themselves, so a list of exactly the limit
 * that still holds every group keeps it.
 */
export function bestSellers(rows: ReportRows): BestSellers {
	let columnSum = 0n;
	for (const row of rows.productSales) columnSum += amount(row.amount) - amount(row.cost);
	let grossPlusDiscount = 0n;
	for (const row of rows.invoices) {
		if (row.kind !== 'sale') continue;
		grossPlusDiscount += amount(row.totalAmount) + amount(row.discountAmount) - amount(row.costAmount);
	}
	const cut = columnSum !== grossPlusDiscount;
	const note = cut ? NOTE_PER_ITEM + '.' + NOTE_HAND_TYPED : NOTE_PER_ITEM + NOTE_COLUMN_SUM + NOTE_HAND_TYPED;
	return { rows: rows.productSales, cut, note };
}
