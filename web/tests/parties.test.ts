// The parties page: totals, search and filters, the opening balance in the
// editor, and the statement's party.
import { describe, expect, it } from 'vitest';
import type { Party } from '$lib/api/types';
import {
	newParty,
	opensInvoice,
	openingFields,
	partyToSave,
	partyTotals,
	settleKind,
	shownParties,
	statementParty,
	type PartyFilter
} from '$lib/money/parties';

const party = (id: number, over: Partial<Party> = {}): Party => ({
	id,
	name: `طرف ${id}`,
	phone: '',
	address: '',
	note: '',
	kind: 'customer',
	openingBalance: 0,
	balance: 0,
	...over
});

const list = [
	party(1, { name: 'آرش', phone: '09121234567', balance: 500 }),
	party(2, { name: 'بهار پخش', kind: 'supplier', phone: '09351112233', balance: -700 }),
	party(3, { name: 'کیان', phone: '09127770000', balance: 0 }),
	party(4, { name: 'یاس', kind: 'supplier', balance: 1 }),
	{ ...party(5, { name: 'بی مانده' }), balance: undefined as unknown as number }
];

describe('totals', () => {
	it('count every party and sum what is owed each way, whatever is shown', () => {
		expect(partyTotals(list)).toEqual({ count: 5, receivable: 501n, payable: 700n });
	});

	it('stay exact past 2^53', () => {
		const big = [
			party(1, { balance: 10 ** 15 }),
			party(2, { balance: 10 ** 15 + 1 }),
			party(3, { balance: -(10 ** 15) })
		];
		expect(partyTotals(big)).toEqual({ count: 3, receivable: 2n * 10n ** 15n + 1n, payable: 10n ** 15n });
	});
});

describe('search and filter', () => {
	const ids = (query: string, filter: PartyFilter) => shownParties(list, query, filter).map((p) => p.id);
	it.each([
		['', 'all', [1, 2, 3, 4, 5]],
		['', 'customer', [1, 3, 5]],
		['', 'supplier', [2, 4]],
		['', 'debtors', [1, 4]],
		['', 'creditors', [2]],
		['0912', 'all', [1, 3]],
		['۰۹۱۲', 'debtors', [1]],
		['پخش', 'creditors', [2]],
		['پخش', 'customer', []]
	] as [string, PartyFilter, number[]][])('"%s" with %s', (query, filter, expected) => {
		expect(ids(query, filter)).toEqual(expected);
	});
});

describe('the editor', () => {
	it('opens a supplier while suppliers are shown, else a customer', () => {
		expect(newParty('supplier').kind).toBe('supplier');
		expect(newParty('creditors').kind).toBe('customer');
	});

	it.each([
		[-500, { amount: 500, direction: 'owed' }],
		[300, { amount: 300, direction: 'owes' }],
		[0, { amount: 0, direction: 'owes' }]
	])('shows opening balance %i as %o and sends it back unchanged', (opening, fields) => {
		expect(openingFields(opening)).toEqual(fields);
		const p = { ...party(1), openingBalance: opening };
		expect(partyToSave(p, openingFields(opening)).openingBalance).toBe(opening);
	});
});

describe('rows and the statement', () => {
	it('offers a payment to a creditor and a receipt to anyone else', () => {
		expect([0, 5, -1].map((balance) => settleKind({ balance }))).toEqual(['receipt', 'receipt', 'payment']);
	});

	it("follows the store's fresh record, or keeps the opened one when it has left the store", () => {
		const opened = party(1, { balance: 1 });
		expect(statementParty(list, opened)?.balance).toBe(500);
		expect(statementParty([], opened)).toBe(opened);
		expect(statementParty(list, null)).toBe(null);
	});

	it('opens invoices only from invoice rows', () => {
		const row = (kind: string, refId: number | null) => ({ kind, refId });
		expect(
			[row('sale', 3), row('purchase', 4), row('receipt', 5), row('cheque_received', 6), row('opening', null)].map(
				opensInvoice
			)
		).toEqual([true, true, false, false, false]);
	});
});
