import { describe, expect, it } from 'vitest';
import type { InvoiceDetail } from '$lib/api/types';
import { partyText, totalsRows } from '$lib/invoice/invoiceView';

// Case groups: the party line; the totals rows under the lines.

type Totals = Parameters<typeof totalsRows>[0];

const base: Totals = {
	kind: 'sale',
	number: 5,
	partyName: 'علی رضایی',
	status: 'active',
	itemsAmount: 1_000_000,
	discountAmount: 0,
	totalAmount: 1_000_000,
	paidAmount: 1_000_000,
	payments: [{ id: 1, accountId: 1, accountName: 'صندوق', amount: 1_000_000 }]
};

describe('party line', () => {
	it.each([
		['sale', 'رضا', 'رضا'],
		['sale', null, 'مشتری گذری'],
		['purchase', null, 'بدون تأمینکننده'],
		['purchase', '', 'بدون تأمینکننده']
	])('%s with party %s', (kind, partyName, text) => {
		expect(partyText({ kind, partyName } as Pick<InvoiceDetail, 'kind' | 'partyName'>)).toBe(text);
	});
});

describe('totals rows', () => {
	it.each<[string, Partial<Totals>, [string, number, string][]]>([
		[
			'paid in full without discount: the total and the payment',
			{},
			[
				['مبلغ نهایی', 1_000_000, 'total'],
				['دریافت — صندوق', 1_000_000, 'plain']
			]
		],
		[
			'a sale with a discount, two payments and credit',
			{
				discountAmount: 100_000,
				totalAmount: 900_000,
				paidAmount: 500_000,
				payments: [
					{ id: 1, accountId: 1, accountName: 'صندوق', amount: 200_000 },
					{ id: 2, accountId: 2, accountName: 'بانک ملت', amount: 300_000 }
				]
			},
			[
				['جمع اقلام', 1_000_000, 'plain'],
				['تخفیف', 100_000, 'plain'],
				['مبلغ نهایی', 900_000, 'total'],
				['دریافت — صندوق', 200_000, 'plain'],
				['دریافت — بانک ملت', 300_000, 'plain'],
				['نسیه (به حساب مشتری)', 400_000, 'credit']
			]
		],
		[
			'a purchase on credit',
			{ kind: 'purchase', paidAmount: 0, payments: [] },
			[
				['مبلغ نهایی', 1_000_000, 'total'],
				['نسیه (بدهی به تأمینکننده)', 1_000_000, 'credit']
			]
		],
		[
			'a cancelled invoice, whose payments are gone, owes nothing',
			{ status: 'cancelled', paidAmount: 0, payments: [] },
			[['مبلغ نهایی', 1_000_000, 'total']]
		],
		[
			'a purchase paid in part',
			{
				kind: 'purchase',
				paidAmount: 250_000,
				payments: [{ id: 3, accountId: 2, accountName: 'بانک', amount: 250_000 }]
			},
			[
				['مبلغ نهایی', 1_000_000, 'total'],
				['پرداخت — بانک', 250_000, 'plain'],
				['نسیه (بدهی به تأمینکننده)', 750_000, 'credit']
			]
		]
	])('%s', (_, overrides, rows) => {
		expect(totalsRows({ ...base, ...overrides }).map((row) => [row.label, row.amount, row.kind])).toEqual(rows);
	});
});
