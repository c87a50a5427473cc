// The invoice editor: picking, stock left, the payment that follows the final
// amount, the checks in their order and the request; the sales page's search
// and month totals.
import { describe, expect, it } from 'vitest';
import type { InvoiceSummary, Product } from '$lib/api/types';
import {
	blockingMessage,
	finalAmount,
	followedPayments,
	freeLine,
	invoiceRequest,
	itemsTotal,
	paidTotal,
	pickerMatches,
	pickProduct,
	stockLeft,
	type EditorCheck,
	type InvoiceDraftLine
} from '$lib/invoice/invoiceEditor';
import { monthTotals, moreItems, rowState, searchInvoices } from '$lib/invoice/salesPage';

const product = (id: number, over: Partial<Product> = {}): Product => ({
	id,
	code: String(1000 + id),
	name: `کالا ${id}`,
	unit: 'عدد',
	salePrice: 5000,
	buyPrice: 3000,
	trackStock: true,
	lowStock: 0,
	stock: 10_000,
	imageVersion: null,
	...over
});

describe('picking products', () => {
	it('adds what is left when less than one unit, then nothing', () => {
		const p = product(1, { stock: 400 });
		let lines = pickProduct([], p, 'sale', 1);
		expect(lines).toMatchObject([{ productId: 1, quantity: 400, unitPrice: 5000, code: '1001', unit: 'عدد' }]);
		expect(stockLeft('sale', p, lines)).toBe(0);
		const again = pickProduct(lines, p, 'sale', 2);
		expect(again).toBe(lines);
		lines = pickProduct(lines, product(2, { trackStock: false, stock: -9 }), 'sale', 2);
		expect(lines[1]).toMatchObject({ key: 2, quantity: 1000 });
	});

	it('grows one line per product in a purchase, at the buying price, without a stock limit', () => {
		const p = product(1, { stock: 0 });
		const lines = pickProduct(pickProduct([], p, 'purchase', 1), p, 'purchase', 2);
		expect(lines).toMatchObject([{ key: 1, quantity: 2000, unitPrice: 3000 }]);
		expect(stockLeft('purchase', p, lines)).toBeNull();
	});

	it('finds by exact code in any letter case, shows sixty cards and counts the rest', () => {
		const list = Array.from({ length: 70 }, (_, i) => product(i + 1, { name: `AB ${i}` }));
		list.push(product(99, { code: 'Ab', name: 'other' }));
		const view = pickerMatches(list, ' aB ');
		expect(view.exact?.id).toBe(99);
		expect(view.shown).toHaveLength(60);
		expect(view.rest).toBe(11);
		expect(pickerMatches(list, '  ').exact).toBeNull();
	});
});

describe('payments', () => {
	const accounts = [{ id: 4 }, { id: 2 }];

	it('put the whole final amount on the first account, or on the chosen one, or follow nothing', () => {
		expect(followedPayments({ kind: 'unset' }, 120_000, accounts, {})).toEqual({ 4: 120_000 });
		expect(followedPayments({ kind: 'account', id: 2 }, 90, accounts, { 4: 5 })).toEqual({ 2: 90 });
		expect(followedPayments({ kind: 'none' }, 90, accounts, { 4: 5 })).toEqual({ 4: 5 });
		expect(followedPayments({ kind: 'unset' }, 90, [], {})).toEqual({});
		expect(paidTotal({ 4: 120_000, 2: 50_000, 7: 1 }, accounts)).toBe(170_000);
	});
});

describe('checks', () => {
	const line = (over: Partial<InvoiceDraftLine> = {}): InvoiceDraftLine => ({
		...freeLine(1, 'قلم'),
		unitPrice: 100,
		...over
	});
	const base: EditorCheck = {
		kind: 'sale',
		lines: [line()],
		overStock: false,
		discount: 0,
		items: 100,
		remaining: 0,
		partyId: null
	};

	it.each([
		['no lines', { lines: [] }, 'دستکم یک قلم اضافه کنید'],
		['an empty quantity before a blank title', { lines: [line({ quantity: 0, title: ' ' })] }, 'تعداد یک قلم خالی است'],
		['a blank title', { lines: [line({ title: '  ' })] }, 'شرح یک قلم خالی است'],
		['over stock before a large discount', { overStock: true, discount: 500 }, 'موجودی یک کالا کافی نیست'],
		['a discount above the items', { discount: 101 }, 'تخفیف بیشتر از جمع فاکتور است'],
		['paid above the amount', { remaining: -1 }, 'مبلغ پرداختی بیشتر از مبلغ فاکتور است'],
		['credit without a customer', { remaining: 1 }, 'برای فروش نسیه، مشتری را انتخاب کنید'],
		[
			'credit without a supplier',
			{ remaining: 1, kind: 'purchase' as const },
			'برای خرید نسیه، تأمینکننده را انتخاب کنید'
		],
		['credit with a party', { remaining: 1, partyId: 3 }, null],
		['all paid', {}, null]
	])('%s', (_, over, message) => {
		expect(blockingMessage({ ...base, ...over })).toBe(message);
	});

	it('totals lines exactly, halves up, and never goes below zero after the discount', () => {
		const lines = [line({ quantity: 2500, unitPrice: 1001 }), line({ quantity: 1000, unitPrice: 10 ** 15 })];
		expect(itemsTotal(lines)).toBe(2503 + 10 ** 15);
		expect(finalAmount(100, 101)).toBe(0);
	});
});

describe('request', () => {
	it('trims titles, drops code and unit, and keeps payments above 0 in the accounts order', () => {
		const input = invoiceRequest({
			kind: 'sale',
			partyId: null,
			at: 1_700_000_000,
			lines: [{ key: 1, productId: 7, code: '1007', title: ' باند ', unit: 'عدد', quantity: 1500, unitPrice: 20 }],
			discount: 5,
			payments: { 9: 0, 2: 10, 4: 15 },
			accounts: [{ id: 4 }, { id: 9 }, { id: 2 }],
			note: ' یادداشت '
		});
		expect(input).toEqual({
			kind: 'sale',
			partyId: null,
			at: 1_700_000_000,
			items: [{ productId: 7, title: 'باند', quantity: 1500, unitPrice: 20 }],
			discountAmount: 5,
			payments: [
				{ accountId: 4, amount: 15 },
				{ accountId: 2, amount: 10 }
			],
			note: ' یادداشت '
		});
		expect(Object.keys(input)).toEqual(['kind', 'partyId', 'at', 'items', 'discountAmount', 'payments', 'note']);
	});
});

describe('sales page', () => {
	const row = (id: number, number: number, over: Partial<InvoiceSummary> = {}): InvoiceSummary => ({
		id,
		kind: 'sale',
		number,
		at: 0,
		partyId: null,
		partyName: null,
		itemsAmount: 0,
		discountAmount: 0,
		totalAmount: 100,
		paidAmount: 100,
		status: 'active',
		note: '',
		itemCount: 1,
		summary: '',
		searchText: '',
		...over
	});
	const rows = [
		row(1, 12),
		row(2, 112, { partyName: 'کاوه' }),
		row(3, 7, { partyName: 'علی 12', searchText: 'باند کنوود 1012' }),
		row(4, 8, { searchText: 'كابل يك متری' })
	];
	const numbers = (q: string) => searchInvoices(rows, q).map((r) => r.number);

	it.each([
		['', [12, 112, 7, 8]],
		['۱۲', [12, 7]],
		['12', [12, 7]],
		['کابل یک', [8]],
		['کنوود', [7]],
		['KAVE', []]
	])('%j finds %j', (q, expected) => {
		expect(numbers(q)).toEqual(expected);
	});

	it('totals the active invoices of the kind exactly', () => {
		const big = 10 ** 15;
		const t = monthTotals(
			[
				{ kind: 'sale', at: 0, itemsAmount: 0, discountAmount: 0, totalAmount: big, costAmount: 0, paidAmount: 1 },
				{ kind: 'sale', at: 0, itemsAmount: 0, discountAmount: 0, totalAmount: big, costAmount: 0, paidAmount: 0 },
				{ kind: 'purchase', at: 0, itemsAmount: 0, discountAmount: 0, totalAmount: 5, costAmount: 0, paidAmount: 0 }
			],
			'sale'
		);
		expect(t).toEqual({ count: 2, amount: 2n * 10n ** 15n, paid: 1n, credit: 2n * 10n ** 15n - 1n });
	});

	it('writes each row state and the lines left out', () => {
		expect(rowState({ status: 'cancelled', totalAmount: 10, paidAmount: 0 })).toEqual({ kind: 'cancelled' });
		expect(rowState({ status: 'active', totalAmount: 1_500_000, paidAmount: 500_000 })).toEqual({
			kind: 'credit',
			amount: '1,000,000'
		});
		expect(rowState({ status: 'active', totalAmount: 10, paidAmount: 12 })).toEqual({ kind: 'cash' });
		expect(moreItems({ itemCount: 5 })).toBe('و 2 قلم دیگر');
		expect(moreItems({ itemCount: 3 })).toBe('');
	});
});
