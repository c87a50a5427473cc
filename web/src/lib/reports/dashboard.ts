// The home page's figures and reminder lines, worked out from the shared
// lists and today's report rows.
import type { Cheque, Product, ReportRows } from '$lib/api/types';
import {
	dateOfSeconds,
	INVALID_DATE_TEXT,
	localDayStart,
	relativeDayLabel,
	toUnixSeconds
} from '$lib/format/formatters';
import { persianMonthName, persianParts } from '$lib/format/persianCalendar';
import { isLow } from '$lib/products/productRules';
import { aggregateReport, emptyTotals, sumTotals, type ReportTotals } from './reportAggregator';

/** How many low products the reminder names before " و…". */
export const LOW_STOCK_NAMES = 4;

/** Local midnight of the day after the one starting at `todayStart` (23 or 25 hours on a clock change). */
export const tomorrowStart = (todayStart: number) => toUnixSeconds(localDayStart(new Date(todayStart * 1000), 1));

/** Today's totals; empty until the first answer. */
export function todayTotals(rows: ReportRows | null, todayStart: number): ReportTotals {
	if (!rows) return emptyTotals();
	const day = { start: todayStart, end: tomorrowStart(todayStart), label: '' };
	return sumTotals(aggregateReport(rows, [day]));
}

/** «امروز، 26 آذر»: the relative day, then the Persian day and month; the placeholder for no day. */
export function dayText(seconds: number): string {
	const date = dateOfSeconds(seconds);
	const relative = relativeDayLabel(seconds);
	if (!date || relative === INVALID_DATE_TEXT) return INVALID_DATE_TEXT;
	return `${relative}، ${persianParts(date).day} ${persianMonthName(date)}`;
}

export const lowStockProducts = (list: readonly Product[]) => list.filter(isLow);

/** The names after the count: the first four, and " و…" when there are more. */
export function lowStockNames(low: readonly Pick<Product, 'name'>[]): string {
	const names = low
		.slice(0, LOW_STOCK_NAMES)
		.map((p) => p.name)
		.join('، ');
	return low.length > LOW_STOCK_NAMES ? `${names} و…` : names;
}

/** «سررسید چک دریافتی — {party}»; the party only when the cheque has one. */
export function chequeReminderText(cheque: Pick<Cheque, 'kind' | 'partyName'>): string {
	const kind = cheque.kind === 'received' ? 'دریافتی' : 'پرداختی';
	return cheque.partyName ? `سررسید چک ${kind} — ${cheque.partyName}` : `سررسید چک ${kind}`;
}
