// The money-row editor's rules: the paid switch and future dates, the time a
// row is saved at, the monthly series dates, the accounts chosen first, and
// the save with a category made on the fly.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Account, Category, Transaction } from '$lib/api/types';
import { toUnixSeconds } from '$lib/format/formatters';
import { persianParts } from '$lib/format/persianCalendar';
import {
	categoryOptions,
	defaultAccountId,
	isFutureDate,
	monthlyDates,
	newTransactionForm,
	NEW_CATEGORY,
	paidAfterDate,
	preferredAccountId,
	repeatSummary,
	saveDraft,
	saveTime,
	wholeBalanceOffer,
	type EditorDraft,
	type PaidState
} from '$lib/money/transactionEditor';
import { fakeBridge } from './fakes';

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
const secs = (date: Date) => toUnixSeconds(date);

// "Now" for every case: 20 April 2025 (31 Farvardin 1404), 15:30 local.
const NOW = at(2025, 4, 20, 15, 30);
beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('the paid switch and a future date', () => {
	it("counts a day as future from tomorrow's first second on", () => {
		expect(isFutureDate(at(2025, 4, 20, 23, 59), NOW)).toBe(false);
		expect(isFutureDate(at(2025, 4, 21, 0, 0), NOW)).toBe(true);
		expect(isFutureDate(at(2025, 4, 19, 12), NOW)).toBe(false);
	});

	// Each case walks the dates picked one after another from a start state.
	const paid: PaidState = { paid: true, unpaidByDate: false };
	const unpaidByUser: PaidState = { paid: false, unpaidByDate: false };
	it.each([
		['tomorrow turns a paid expense off', 'expense', paid, [true], { paid: false, unpaidByDate: true }],
		['today again turns it back on', 'expense', paid, [true, false], paid],
		['staying future keeps it off', 'expense', paid, [true, true], { paid: false, unpaidByDate: true }],
		["a user's own unpaid survives tomorrow and today", 'expense', unpaidByUser, [true, false], unpaidByUser],
		['other kinds keep their paid flag', 'income', paid, [true], paid],
		['a transfer is sent as it stands', 'transfer', paid, [true, false], paid]
	] as const)('%s', (_, kind, start, futures, expected) => {
		let state: PaidState = start;
		for (const future of futures) state = paidAfterDate(kind, future, state);
		expect(state).toEqual(expected);
	});
});

describe('the time a row is saved at', () => {
	const stored = secs(at(2025, 4, 10, 8, 15));
	it.each([
		['an edit keeping its day keeps the stored time', at(2025, 4, 10, 12), stored, stored],
		['an edit moved to another day is 12:00 of it', at(2025, 4, 12, 12), stored, secs(at(2025, 4, 12, 12))],
		['an edit moved to today is the moment of saving', at(2025, 4, 20, 12), stored, secs(NOW)],
		[
			'an edit of a row of today keeps its own time',
			at(2025, 4, 20, 12),
			secs(at(2025, 4, 20, 9)),
			secs(at(2025, 4, 20, 9))
		],
		['a new row today is the moment of saving', at(2025, 4, 20, 12), null, secs(NOW)],
		['a new row on another day is 12:00 of it', at(2025, 3, 1, 12), null, secs(at(2025, 3, 1, 12))],
		// A stored time beyond the calendar opens as no day, which is no pick.
		['an edit of a row of no day keeps its time', new Date(1e16), 1e13, 1e13],
		['an edit of a row of NaN keeps it', new Date(Number.NaN), Number.NaN, Number.NaN],
		['a row of no day moved to a day is 12:00 of it', at(2025, 4, 12, 12), 1e13, secs(at(2025, 4, 12, 12))]
	])('%s', (_, date, editedAt, expected) => {
		expect(saveTime(date, editedAt)).toBe(expected);
	});
});

describe('monthly dates', () => {
	const shape = (dates: number[]) =>
		dates.map((s) => {
			const d = new Date(s * 1000);
			const p = persianParts(d);
			return `${p.month}/${p.day} ${d.getHours()}:${d.getMinutes()}`;
		});

	it.each([
		// 31 Farvardin 1404: 1404 is not a leap year, its Esfand has 29 days.
		['31 Farvardin 1404', at(2025, 4, 20, 12), 29],
		// 31 Farvardin 1403: Esfand 1403 has 30 days.
		['31 Farvardin 1403', at(2024, 4, 19, 12), 30]
	])('from %s: the 31st where it exists, else the last day, all at 12:00', (_, picked, esfand) => {
		const dates = monthlyDates(picked, 11);
		expect(dates).toHaveLength(12);
		expect(shape(dates)).toEqual([
			...[1, 2, 3, 4, 5, 6].map((m) => `${m}/31 12:0`),
			...[7, 8, 9, 10, 11].map((m) => `${m}/30 12:0`),
			`12/${esfand} 12:0`
		]);
	});

	it('keeps a day every month has, and counts the months after the first', () => {
		const dates = monthlyDates(at(2025, 3, 5, 12), 2); // 15 Esfand 1403
		expect(shape(dates)).toEqual(['12/15 12:0', '1/15 12:0', '2/15 12:0']);
		expect(new Date(dates[1] * 1000)).toEqual(at(2025, 4, 4, 12));
	});

	it('sums the whole series exactly', () => {
		expect(repeatSummary(at(2025, 4, 20, 12), 11, 10 ** 15, 'تومان')).toBe(
			'12 ماه، روز 31 هر ماه (در ماههای کوتاهتر، روز آخر ماه) — جمع 12,000,000,000,000,000 تومان.'
		);
	});
});

describe('accounts chosen first', () => {
	const account = (id: number, kind: string) => ({ id, kind }) as Pick<Account, 'id' | 'kind'>;
	it.each([
		['no account', [], false, null],
		['the first account', [account(3, 'cash'), account(1, 'bank')], false, 3],
		['the first bank account when preferred', [account(3, 'cash'), account(5, 'bank'), account(1, 'bank')], true, 5],
		['the first account when no bank account exists', [account(3, 'cash'), account(4, 'cash')], true, 3]
	])('%s', (_, list, preferBank, expected) => {
		expect(preferredAccountId(list, preferBank)).toBe(expected);
	});

	it("fills a paid row's account with the first one", () => {
		expect(defaultAccountId([account(7, 'bank'), account(2, 'cash')])).toBe(7);
		expect(defaultAccountId([])).toBe(null);
	});
});

describe("the editor's choices", () => {
	const categories: Category[] = [
		{ id: 1, name: 'اجاره', kind: 'expense' },
		{ id: 8, name: 'خدمات', kind: 'income' }
	];

	it("offers the kind's categories and keeps a deleted one of an edited row", () => {
		expect(categoryOptions(categories, 'expense').map((o) => o.value)).toEqual([0, 1, NEW_CATEGORY]);
		const kept = categoryOptions(categories, 'expense', { id: 4, name: 'قبوض' });
		expect(kept.map((o) => [o.value, o.label])).toEqual([
			[0, 'بدون دسته'],
			[1, 'اجاره'],
			[4, 'قبوض'],
			[NEW_CATEGORY, 'دسته جدید…']
		]);
	});

	it.each([
		['receipt from a debtor', 'receipt', 500, true, 500],
		['payment to a creditor', 'payment', -500, true, 500],
		['payment to a debtor', 'payment', 500, true, null],
		['receipt from a creditor', 'receipt', -500, true, null],
		['an edited receipt', 'receipt', 500, false, null]
	])('"همه مانده" for a %s', (_, kind, balance, isNew, expected) => {
		expect(wholeBalanceOffer(kind, balance, isNew)).toBe(expected);
	});
});

describe('saving', () => {
	const draft = (over: Partial<EditorDraft> = {}): EditorDraft => ({
		form: { ...newTransactionForm('expense', null, 2500), accountId: 2 },
		date: at(2025, 4, 20, 12),
		choice: 0,
		newCategory: '',
		repeat: false,
		monthsAfter: 11,
		editedAt: null,
		...over
	});

	it('makes a new category once, even when the save after it fails and is tried again', async () => {
		let failures = 1;
		const bridge = fakeBridge({
			save_category: () => 42,
			save_transaction: () => {
				if (failures-- > 0) throw 'ذخیره تراکنش ناموفق بود: آزمایش';
				return 9;
			}
		});
		const d = draft({ choice: NEW_CATEGORY, newCategory: 'بیمه' });
		await expect(saveDraft(d)).rejects.toBe('ذخیره تراکنش ناموفق بود: آزمایش');
		expect(d.choice).toBe(42);
		await expect(saveDraft(d)).resolves.toBe('ثبت شد');
		expect(bridge.count('save_category')).toBe(1);
		expect(bridge.calls[0].args).toEqual({ input: { id: null, name: 'بیمه', kind: 'expense' } });
		const sent = bridge.calls.filter((c) => c.cmd === 'save_transaction').map((c) => c.args.input as Transaction);
		expect(sent.map((i) => i.categoryId)).toEqual([42, 42]);
		expect(sent[1].at).toBe(secs(NOW));
	});

	it('sends no account for an unpaid expense and no category for a receipt', async () => {
		const bridge = fakeBridge({ save_transaction: () => 1 });
		await saveDraft(draft({ form: { ...newTransactionForm('expense', null, 10), accountId: 2, paid: false } }));
		await saveDraft(draft({ choice: 1, form: { ...newTransactionForm('receipt', 5, 10), accountId: 2 } }));
		const [expense, receipt] = bridge.calls.map((c) => c.args.input as Transaction);
		expect([expense.accountId, expense.paid]).toEqual([null, false]);
		expect([receipt.categoryId, receipt.partyId, receipt.accountId]).toEqual([null, 5, 2]);
	});

	it('writes a new monthly expense as one series and names its last month', async () => {
		const bridge = fakeBridge({ add_monthly_expenses: (args) => (args.dates as number[]).length });
		const message = await saveDraft(draft({ repeat: true }));
		expect(message).toBe('هزینه برای 12 ماه ثبت شد (تا اسفند 1404)');
		expect(bridge.calls[0].args.dates).toEqual(monthlyDates(at(2025, 4, 20, 12), 11));
	});

	it('saves an edited expense as one row even with the repeat left on', async () => {
		const bridge = fakeBridge({ save_transaction: () => 3 });
		const form = { ...newTransactionForm('expense', null, 10), id: 3, accountId: 2 };
		await saveDraft(draft({ form, repeat: true, editedAt: secs(at(2025, 4, 20, 12)) }));
		expect(bridge.calls.map((c) => c.cmd)).toEqual(['save_transaction']);
	});
});
