// What the money page derives from one Persian month of rows: the unpaid
// expenses and the paid rows, the kind filter, the month's figures (summed
// exactly by the report aggregator), the expenses by category and the texts
// of a table row.
import type { Account, ReportMoneyRow, Transaction } from '$lib/api/types';
import { kindSign, toUnixSeconds, transactionKindLabels } from '$lib/format/formatters';
import { addPersianMonths } from '$lib/format/persianCalendar';
import {
	aggregateReport,
	categoryTotals,
	emptyTotals,
	formatAmount,
	type CategoryTotal,
	type ReportTotals
} from '$lib/reports/reportAggregator';

export type MoneyFilter = 'all' | 'expense' | 'income' | 'party' | 'transfer';

export const moneyFilters: { value: MoneyFilter; label: string }[] = [
	{ value: 'all', label: 'همه' },
	{ value: 'expense', label: 'هزینه' },
	{ value: 'income', label: 'درآمد' },
	{ value: 'party', label: 'دریافت و پرداخت' },
	{ value: 'transfer', label: 'انتقال' }
];

/** The month's range [from, to) in Unix seconds; `month` is its first day's midnight. */
export function monthRange(month: Date): { from: number; to: number } {
	return { from: toUnixSeconds(month), to: toUnixSeconds(addPersianMonths(month, 1)) };
}

/** Unpaid rows, earliest due first; rows due at the same time keep the list's order. */
export function unpaidRows(rows: readonly Transaction[]): Transaction[] {
	// Array sort is stable.
	return rows.filter((r) => !r.paid).sort((a, b) => a.at - b.at);
}

/** Paid rows in the list's order (newest first). */
export function paidRows(rows: readonly Transaction[]): Transaction[] {
	return rows.filter((r) => r.paid);
}

export function passesFilter(row: Pick<Transaction, 'kind'>, filter: MoneyFilter): boolean {
	if (filter === 'all') return true;
	if (filter === 'party') return row.kind === 'receipt' || row.kind === 'payment';
	return row.kind === filter;
}

export const shownRows = (paid: readonly Transaction[], filter: MoneyFilter) =>
	paid.filter((r) => passesFilter(r, filter));

const wholeTime = [{ start: 0, end: Number.MAX_SAFE_INTEGER, label: '' }];

/** The month's figures from its paid money rows alone (no invoices). */
export function monthTotals(money: readonly ReportMoneyRow[]): ReportTotals {
	return aggregateReport({ invoices: [], money: [...money], productSales: [] }, wholeTime)[0] ?? emptyTotals();
}

/** What the unpaid rows add up to. */
export function unpaidTotal(unpaid: readonly Pick<Transaction, 'amount'>[]): bigint {
	let sum = 0n;
	for (const row of unpaid) sum += BigInt(row.amount);
	return sum;
}

export const expenseCategories = (money: readonly ReportMoneyRow[]): CategoryTotal[] =>
	categoryTotals(money, 'expense');

/** The current balances of all accounts added up (a missing balance counts as 0). */
export function accountsTotal(list: readonly Pick<Account, 'balance'>[]): bigint {
	let sum = 0n;
	for (const account of list) sum += BigInt(account.balance ?? 0);
	return sum;
}

/** Invoice payments and cheque clearings change only with their invoice or cheque. */
export const isEditable = (row: Pick<Transaction, 'invoiceId' | 'chequeId'>) =>
	row.invoiceId == null && row.chequeId == null;

/** The amount as the table writes it: "+" in, "−" out, bare for a transfer. */
export function signedAmount(row: Pick<Transaction, 'kind' | 'amount'>): { text: string; sign: number } {
	const sign = kindSign(row.kind);
	const mark = sign > 0 ? '+' : sign < 0 ? '\u2212' : '';
	return { text: mark + formatAmount(BigInt(row.amount)), sign };
}

/** The kind's label, with the category when the row has a title of its own. */
export function kindText(row: Pick<Transaction, 'kind' | 'categoryName' | 'title'>): string {
	const label = transactionKindLabels[row.kind] ?? row.kind;
	return row.categoryName && row.title ? `${label} · ${row.categoryName}` : label;
}

/** The account, and for a transfer "source ← target". */
export function accountText(row: Pick<Transaction, 'kind' | 'accountName' | 'toAccountName'>): string {
	const from = row.accountName || '—';
	return row.kind === 'transfer' ? `${from} ← ${row.toAccountName || '—'}` : from;
}

/** The party under the title, when the title does not already name it. */
export function partyLine(row: Pick<Transaction, 'partyName' | 'invoiceId' | 'title'>): string | null {
	return row.partyName && (row.invoiceId != null || row.title) ? row.partyName : null;
}
