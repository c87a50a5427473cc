// The money page: unpaid and paid rows, the kind filter, the month's figures
// and the texts of a table row.
import { describe, expect, it } from 'vitest';
import type { ReportMoneyRow, Transaction } from '$lib/api/types';
import { newTransactionForm } from '$lib/money/transactionEditor';
import {
	accountsTotal,
	accountText,
	expenseCategories,
	isEditable,
	kindText,
	monthRange,
	monthTotals,
	paidRows,
	partyLine,
	shownRows,
	signedAmount,
	unpaidRows,
	unpaidTotal,
	type MoneyFilter
} from '$lib/money/moneyPage';

const row = (id: number, over: Partial<Transaction> = {}): Transaction => ({
	...newTransactionForm('expense', null, 100),
	id,
	at: 1000,
	...over
});

const money = (kind: string, amount: number, categoryName: string | null = null): ReportMoneyRow => ({
	kind,
	at: 1000,
	amount,
	categoryName,
	accountId: 1,
	toAccountId: null
});

describe('unpaid and paid rows', () => {
	// The list comes newest first, equal times by greater id first.
	const list = [
		row(9, { at: 3000, paid: false }),
		row(8, { at: 2000, paid: true, kind: 'income' }),
		row(7, { at: 1000, paid: false }),
		row(6, { at: 1000, paid: false }),
		row(5, { at: 500, paid: true, kind: 'transfer' }),
		row(4, { at: 400, paid: true, kind: 'receipt' }),
		row(3, { at: 300, paid: true })
	];

	it('lists the unpaid earliest first, keeping the list order on equal times', () => {
		expect(unpaidRows(list).map((r) => r.id)).toEqual([7, 6, 9]);
		expect(paidRows(list).map((r) => r.id)).toEqual([8, 5, 4, 3]);
	});

	it.each([
		['all', [8, 5, 4, 3]],
		['expense', [3]],
		['income', [8]],
		['party', [4]],
		['transfer', [5]]
	] as [MoneyFilter, number[]][])('the filter %s shows only paid rows of its kinds', (filter, ids) => {
		expect(shownRows(paidRows(list), filter).map((r) => r.id)).toEqual(ids);
	});

	it('adds the unpaid amounts exactly, past 2^53', () => {
		const big = [row(1, { amount: 10 ** 15, paid: false }), row(2, { amount: 10 ** 15 + 1, paid: false })];
		expect(unpaidTotal(big)).toBe(2n * 10n ** 15n + 1n);
	});
});

describe('month figures', () => {
	// The core's money rows are the paid ones: an unpaid expense is not among them.
	const rows = [
		money('expense', 100, 'اجاره'),
		money('expense', 40, '  '),
		money('expense', 60, null),
		money('payment', 50),
		money('income', 30, 'خدمات'),
		money('receipt', 20),
		money('transfer', 999)
	];

	it('counts money in and out, and expenses, and never a transfer', () => {
		const totals = monthTotals(rows);
		expect([totals.moneyIn, totals.moneyOut, totals.expenses]).toEqual([50n, 250n, 200n]);
	});

	it('is all zeros for an empty month', () => {
		const totals = monthTotals([]);
		expect([totals.moneyIn, totals.moneyOut, totals.expenses]).toEqual([0n, 0n, 0n]);
	});

	it('groups expenses by category, blank and missing ones as "سایر", greatest first', () => {
		expect(expenseCategories(rows).map((c) => [c.category, c.amount])).toEqual([
			['اجاره', 100n],
			['سایر', 100n]
		]);
	});

	it('adds account balances exactly, a missing one as 0', () => {
		const list = [{ balance: 10 ** 15 }, { balance: 10 ** 15 }, { balance: -3 }, {} as { balance: number }];
		expect(accountsTotal(list)).toBe(2n * 10n ** 15n - 3n);
	});

	it("asks for the month from its first midnight to the next month's", () => {
		// Azar 1405 begins on 22 November 2026 and has 30 days.
		const { from, to } = monthRange(new Date(2026, 10, 22));
		expect(to - from).toBe(30 * 86400);
	});
});

describe('a table row', () => {
	it.each([
		['income', '+1,500', 1],
		['receipt', '+1,500', 1],
		['expense', '\u22121,500', -1],
		['payment', '\u22121,500', -1],
		['transfer', '1,500', 0]
	])('%s is written %s', (kind, text, sign) => {
		expect(signedAmount({ kind, amount: 1500 })).toEqual({ text, sign });
	});

	it('shows a transfer as source ← target', () => {
		expect(accountText({ kind: 'transfer', accountName: 'صندوق', toAccountName: 'بانک' })).toBe('صندوق ← بانک');
		expect(accountText({ kind: 'expense', accountName: null, toAccountName: null })).toBe('—');
	});

	it('adds the category to the kind only when the row has a title', () => {
		expect(kindText({ kind: 'expense', categoryName: 'اجاره', title: 'اجاره آذر' })).toBe('هزینه · اجاره');
		expect(kindText({ kind: 'expense', categoryName: 'اجاره', title: '' })).toBe('هزینه');
	});

	it('names the party under an invoice payment or a titled row only', () => {
		expect(partyLine({ partyName: 'آرش', invoiceId: 3, title: '' })).toBe('آرش');
		expect(partyLine({ partyName: 'آرش', invoiceId: null, title: '' })).toBe(null);
		expect(partyLine({ partyName: 'آرش', invoiceId: null, title: 'بیعانه' })).toBe('آرش');
	});

	it('lets neither invoice payments nor cheque clearings be edited', () => {
		expect(isEditable(row(1))).toBe(true);
		expect(isEditable(row(1, { invoiceId: 4 }))).toBe(false);
		expect(isEditable(row(1, { chequeId: 4 }))).toBe(false);
	});
});
