// The sales page: the month's range, its totals, the search, and the state
// written in each row.
import type { InvoiceKind, InvoiceSummary, ReportInvoiceRow } from '$lib/api/types';
import { formatNumber } from '$lib/format/formatters';
import { normalizePersianLetters, toLatinDigits } from '$lib/format/letters';

/** The list holds at most this many invoices of a month. */
export const LIST_CAP = 2000;

const normalise = (text: string) => normalizePersianLetters(toLatinDigits(text)).trim().toLowerCase();

/** The shown rows: the number equal to the query, or the party or contents containing it. */
export function searchInvoices(rows: InvoiceSummary[], search: string): InvoiceSummary[] {
	const query = normalise(search);
	if (!query) return rows;
	return rows.filter(
		(row) =>
			String(row.number) === query ||
			normalise(row.partyName ?? '').includes(query) ||
			normalise(row.searchText).includes(query)
	);
}

export interface MonthTotals {
	count: number;
	amount: bigint;
	paid: bigint;
	credit: bigint;
}

/** Totals of the month's active invoices of one kind, summed exactly. */
export function monthTotals(rows: ReportInvoiceRow[], kind: InvoiceKind): MonthTotals {
	let count = 0;
	let amount = 0n;
	let paid = 0n;
	for (const row of rows) {
		if (row.kind !== kind) continue;
		count++;
		amount += BigInt(row.totalAmount);
		paid += BigInt(row.paidAmount);
	}
	return { count, amount, paid, credit: amount - paid };
}

/** The items column: the summary, and how many lines it leaves out. */
export const moreItems = (row: Pick<InvoiceSummary, 'itemCount'>) =>
	row.itemCount > 3 ? `و ${row.itemCount - 3} قلم دیگر` : '';

export type RowState = { kind: 'cancelled' } | { kind: 'credit'; amount: string } | { kind: 'cash' };

export function rowState(row: Pick<InvoiceSummary, 'status' | 'totalAmount' | 'paidAmount'>): RowState {
	if (row.status === 'cancelled') return { kind: 'cancelled' };
	const credit = row.totalAmount - row.paidAmount;
	return credit > 0 ? { kind: 'credit', amount: formatNumber(credit) } : { kind: 'cash' };
}

export const saleWords = (kind: InvoiceKind) =>
	kind === 'sale'
		? {
				party: 'مشتری',
				noParty: 'گذری',
				monthCard: 'فروش ماه',
				paidCard: 'دریافتشده هنگام فروش',
				newButton: 'فروش جدید',
				empty: 'در این ماه فروشی ثبت نشده است.'
			}
		: {
				party: 'تأمینکننده',
				noParty: '—',
				monthCard: 'خرید ماه',
				paidCard: 'پرداختشده هنگام خرید',
				newButton: 'خرید جدید',
				empty: 'در این ماه خریدی ثبت نشده است.'
			};
