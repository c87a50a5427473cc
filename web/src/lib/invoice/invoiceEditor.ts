// The invoice editor's rules: lines, stock left, the payment that follows the
// final amount, the checks that keep the save button disabled, and the request.
import type { Account, InvoiceInput, InvoiceKind, Product } from '$lib/api/types';
import { exactLineAmount } from '$lib/products/productRules';
import { filterByQuery } from '$lib/stores/lookup';

export const ONE_UNIT = 1000;

export interface InvoiceDraftLine {
	key: number;
	productId: number | null;
	code: string;
	title: string;
	unit: string;
	quantity: number;
	unitPrice: number;
}

/** Unset: the first account follows; an id: that account follows; none: nothing follows. */
export type FollowAccount = { kind: 'unset' } | { kind: 'account'; id: number } | { kind: 'none' };

/** Amounts entered per account id. */
export type Payments = Record<number, number>;

/** The line amount: quantity × price ÷ 1000, halves up (negative values are refused before saving). */
export function lineTotal(line: Pick<InvoiceDraftLine, 'quantity' | 'unitPrice'>): number {
	if (line.quantity <= 0 || line.unitPrice <= 0) return 0;
	return Number(exactLineAmount(line.quantity, line.unitPrice));
}

export const itemsTotal = (lines: InvoiceDraftLine[]) => lines.reduce((sum, l) => sum + lineTotal(l), 0);

export const finalAmount = (items: number, discount: number) => Math.max(0, items - discount);

/** Quantities on the invoice for one product. */
export const addedQuantity = (lines: InvoiceDraftLine[], productId: number) =>
	lines.reduce((sum, l) => (l.productId === productId ? sum + l.quantity : sum), 0);

/** What a sale leaves of a counted product; null where there is no limit. */
export function stockLeft(kind: InvoiceKind, product: Product, lines: InvoiceDraftLine[]): number | null {
	if (kind !== 'sale' || !product.trackStock) return null;
	return product.stock - addedQuantity(lines, product.id);
}

/** The lines after picking a product: one unit, or what is left when less. */
export function pickProduct(
	lines: InvoiceDraftLine[],
	product: Product,
	kind: InvoiceKind,
	nextKey: number
): InvoiceDraftLine[] {
	const left = stockLeft(kind, product, lines);
	const n = left === null ? ONE_UNIT : Math.min(ONE_UNIT, left);
	if (n <= 0) return lines;
	const index = lines.findIndex((l) => l.productId === product.id);
	if (index >= 0) return lines.map((l, i) => (i === index ? { ...l, quantity: l.quantity + n } : l));
	return [
		...lines,
		{
			key: nextKey,
			productId: product.id,
			code: product.code,
			title: product.name,
			unit: product.unit,
			quantity: n,
			unitPrice: kind === 'sale' ? product.salePrice : product.buyPrice
		}
	];
}

export const freeLine = (key: number, title = ''): InvoiceDraftLine => ({
	key,
	productId: null,
	code: '',
	title,
	unit: '',
	quantity: ONE_UNIT,
	unitPrice: 0
});

/** The payments as the following account puts them: the whole final amount on one account. */
export function followedPayments(
	follow: FollowAccount,
	amount: number,
	accounts: Pick<Account, 'id'>[],
	payments: Payments
): Payments {
	if (follow.kind === 'none') return payments;
	const id = follow.kind === 'account' ? follow.id : accounts[0]?.id;
	return id === undefined ? {} : { [id]: amount };
}

export const paidTotal = (payments: Payments, accounts: Pick<Account, 'id'>[]) =>
	accounts.reduce((sum, a) => sum + (payments[a.id] ?? 0), 0);

export interface EditorCheck {
	kind: InvoiceKind;
	lines: InvoiceDraftLine[];
	overStock: boolean;
	discount: number;
	items: number;
	remaining: number;
	partyId: number | null;
}

/** The first rule the invoice breaks, or null when it may be saved. */
export function blockingMessage(c: EditorCheck): string | null {
	if (c.lines.length === 0) return 'دستکم یک قلم اضافه کنید';
	if (c.lines.some((l) => l.quantity <= 0)) return 'تعداد یک قلم خالی است';
	if (c.lines.some((l) => l.title.trim() === '')) return 'شرح یک قلم خالی است';
	if (c.overStock) return 'موجودی یک کالا کافی نیست';
	if (c.discount > c.items) return 'تخفیف بیشتر از جمع فاکتور است';
	if (c.remaining < 0) return 'مبلغ پرداختی بیشتر از مبلغ فاکتور است';
	if (c.remaining > 0 && c.partyId === null)
		return c.kind === 'sale' ? 'برای فروش نسیه، مشتری را انتخاب کنید' : 'برای خرید نسیه، تأمینکننده را انتخاب کنید';
	return null;
}

/** The `save_invoice` input: trimmed titles, only payments above 0 in the accounts' order. */
export function invoiceRequest(d: {
	kind: InvoiceKind;
	partyId: number | null;
	at: number;
	lines: InvoiceDraftLine[];
	discount: number;
	payments: Payments;
	accounts: Pick<Account, 'id'>[];
	note: string;
}): InvoiceInput {
	return {
		kind: d.kind,
		partyId: d.partyId,
		at: d.at,
		items: d.lines.map((l) => ({
			productId: l.productId,
			title: l.title.trim(),
			quantity: l.quantity,
			unitPrice: l.unitPrice
		})),
		discountAmount: d.discount,
		payments: d.accounts.map((a) => ({ accountId: a.id, amount: d.payments[a.id] ?? 0 })).filter((p) => p.amount > 0),
		note: d.note
	};
}

export const PICKER_LIMIT = 60;

/** The picker's cards for a search, the number left out, and the product whose code is the search. */
export function pickerMatches(products: Product[], search: string) {
	const matches = filterByQuery(products, search);
	const wanted = search.trim().toLowerCase();
	return {
		shown: matches.slice(0, PICKER_LIMIT),
		rest: Math.max(0, matches.length - PICKER_LIMIT),
		exact: wanted ? (products.find((p) => p.code.toLowerCase() === wanted) ?? null) : null
	};
}
