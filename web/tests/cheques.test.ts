// The cheques page: the due colours, the filters and totals, the record
// saved and the questions asked.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Cheque } from '$lib/api/types';
import { relativeDayLabel, toUnixSeconds } from '$lib/format/formatters';
import {
	bounceQuestion,
	chequeDueTone,
	chequeToSave,
	newCheque,
	numberText,
	partyText,
	pendingTotals,
	reopenQuestion,
	visibleCheques
} from '$lib/money/cheques';

const cheque = (id: number, over: Partial<Cheque> = {}): Cheque => ({
	id,
	kind: 'received',
	partyId: null,
	categoryId: null,
	amount: 1000,
	dueAt: 0,
	number: '',
	bank: '',
	note: '',
	status: 'pending',
	settledAt: null,
	partyName: null,
	categoryName: null,
	accountName: null,
	...over
});

afterEach(() => vi.useRealTimers());

describe('due colours', () => {
	// Now: 20 April 2025, 23:30; a cheque is due at 12:00 of its day.
	const noonIn = (days: number) => toUnixSeconds(new Date(2025, 3, 20 + days, 12));
	it.each([
		[-2, '2 روز پیش', 'overdue'],
		[-1, 'دیروز', 'overdue'],
		[0, 'امروز', 'soon'],
		[3, '3 روز دیگر', 'soon'],
		[4, '4 روز دیگر', 'later']
	])('due in %i days: "%s", %s', (days, label, tone) => {
		vi.useFakeTimers();
		vi.setSystemTime(new Date(2025, 3, 20, 23, 30));
		expect(relativeDayLabel(noonIn(days))).toBe(label);
		expect(chequeDueTone(noonIn(days))).toBe(tone);
	});

	it.each([1e13, -1e13, Number.NaN])('due at %d, no day: the placeholder, muted', (dueAt) => {
		expect(relativeDayLabel(dueAt)).toBe('تاریخ نامعتبر');
		expect(chequeDueTone(dueAt)).toBe('later');
	});
});

describe('filters and totals', () => {
	const rows = [
		cheque(1, { amount: 10 ** 15 }),
		cheque(2, { amount: 10 ** 15, status: 'cleared' }),
		cheque(3, { kind: 'issued', amount: 7 }),
		cheque(4, { kind: 'issued', amount: 5, status: 'bounced' }),
		cheque(5, { amount: 10 ** 15, status: '' })
	];

	it('shows one kind, pending only unless all are asked for; a missing status is pending', () => {
		expect(visibleCheques(rows, 'received', 'pending').map((c) => c.id)).toEqual([1, 5]);
		expect(visibleCheques(rows, 'received', 'all').map((c) => c.id)).toEqual([1, 2, 5]);
		expect(visibleCheques(rows, 'issued', 'pending').map((c) => c.id)).toEqual([3]);
	});

	it('adds the pending amounts of both kinds exactly, whatever the filters', () => {
		expect(pendingTotals(rows)).toEqual({ received: 2n * 10n ** 15n, issued: 7n });
	});

	it('writes "—" for a cheque without party, category or number', () => {
		expect(partyText(cheque(1))).toBe('—');
		expect(partyText(cheque(1, { categoryName: 'اجاره' }))).toBe('اجاره');
		expect(numberText(cheque(1))).toBe('—');
		expect(numberText(cheque(1, { number: '771204', bank: 'ملت' }))).toBe('771204 · ملت');
	});
});

describe('saving', () => {
	it('sends a new cheque with its nine keys, due at 12:00 even for today', () => {
		const today = new Date(2025, 3, 20, 12);
		const sent = chequeToSave({ ...newCheque('received'), amount: 5 }, 4, today);
		expect(Object.keys(sent)).toHaveLength(9);
		expect(sent.dueAt).toBe(toUnixSeconds(new Date(2025, 3, 20, 12)));
		expect(sent.categoryId).toBe(4);
	});

	it('drops the category once a party is chosen, and sends none for choice 0', () => {
		expect(chequeToSave({ ...newCheque('issued'), partyId: 3, categoryId: 9 }, 9, new Date()).categoryId).toBe(null);
		expect(chequeToSave(newCheque('issued'), 0, new Date()).categoryId).toBe(null);
	});

	it('sends back a due time the calendar cannot reach until another day is picked', () => {
		const stored = { ...newCheque('received'), id: 7, dueAt: 1e13 };
		const opened = new Date(stored.dueAt * 1000);
		expect(chequeToSave(stored, 0, opened).dueAt).toBe(1e13);
		const picked = new Date(2025, 3, 22, 12);
		expect(chequeToSave(stored, 0, picked).dueAt).toBe(toUnixSeconds(picked));
	});
});

describe('questions', () => {
	it('says where a bounced amount goes', () => {
		expect(bounceQuestion(cheque(1, { partyName: 'آرش' })).description).toBe('مبلغ آن دوباره به حساب آرش برمیگردد.');
		expect(bounceQuestion(cheque(1)).description).toBe('چک با وضعیت «برگشتی» در فهرست میماند.');
	});

	it.each([
		[
			'a cleared cheque names its account',
			{ status: 'cleared', accountName: 'حساب بانکی' },
			'مبلغ آن از حساب «حساب بانکی» برمیگردد.'
		],
		[
			'a cleared cheque without an account name has no description',
			{ status: 'cleared', accountName: null },
			undefined
		],
		['a bounced cheque has no description', { status: 'bounced', accountName: null }, undefined]
	])('%s', (_, over, description) => {
		const question = reopenQuestion(cheque(1, over));
		expect(question.description).toBe(description);
		expect([question.title, question.confirmLabel, question.destructive]).toEqual([
			'چک به «در جریان» برگردد؟',
			'برگرداندن',
			false
		]);
	});
});
