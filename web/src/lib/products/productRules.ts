// What the products page derives from the product list: warnings, the visible
// rows, the summary figures, and the texts of counts and movements.
import type { Editable, Product, StockMovement } from '$lib/api/types';
import { formatQuantity } from '$lib/format/quantities';
import { filterByQuery } from '$lib/stores/lookup';

export type ProductFilter = 'all' | 'low' | 'out';

export const productFilters: { value: ProductFilter; label: string }[] = [
	{ value: 'all', label: 'همه' },
	{ value: 'low', label: 'رو به اتمام' },
	{ value: 'out', label: 'تمامشده' }
];

export const productUnits = ['عدد', 'کیلوگرم', 'گرم', 'متر', 'لیتر', 'بسته', 'کارتن', 'جفت', 'ساعت'];

export const movementKindLabels: Record<string, string> = {
	sale: 'فروش',
	purchase: 'خرید',
	adjust: 'شمارش'
};

type Stocked = Pick<Product, 'trackStock' | 'lowStock' | 'stock'>;

/** A counted product at or under its warning level (a level of 0 warns never). */
export const isLow = (p: Stocked) => p.trackStock && p.lowStock > 0 && p.stock <= p.lowStock;

/** A counted product with nothing left. */
export const isOut = (p: Stocked) => p.trackStock && p.stock <= 0;

export function visibleProducts(list: Product[], query: string, filter: ProductFilter): Product[] {
	const found = filterByQuery(list, query);
	if (filter === 'low') return found.filter(isLow);
	if (filter === 'out') return found.filter(isOut);
	return found;
}

/**
 * quantity × price ÷ 1000, halves up, for a quantity and price of 0 or more,
 * exact at any size the core accepts.
 */
export function exactLineAmount(quantity: number, price: number): bigint {
	return (BigInt(quantity) * BigInt(price) + 500n) / 1000n;
}

export interface ProductSummary {
	count: number;
	/** Counted stock (negative stock as none) at its buying price. */
	stockValue: bigint;
	lowCount: number;
}

export function productSummary(list: Product[]): ProductSummary {
	let stockValue = 0n;
	let lowCount = 0;
	for (const p of list) {
		if (p.trackStock) stockValue += exactLineAmount(Math.max(0, p.stock), p.buyPrice);
		if (isLow(p)) lowCount++;
	}
	return { count: list.length, stockValue, lowCount };
}

/** The record a new product starts from; the search text becomes its name. */
export function newProduct(search: string): Editable<Product> {
	return {
		id: null,
		code: '',
		name: search.trim(),
		unit: 'عدد',
		salePrice: 0,
		buyPrice: 0,
		trackStock: true,
		lowStock: 0,
		stock: 0,
		imageVersion: null
	};
}

/** A signed quantity: "+2.5", "-1", "0". */
export function signedQuantity(value: number): string {
	return (value > 0 ? '+' : '') + formatQuantity(value);
}

/** "فروش — فاکتور 12 — note": the kind, the invoice and the note of one movement. */
export function movementText(m: StockMovement): string {
	const parts = [movementKindLabels[m.kind] ?? m.kind];
	if (m.invoiceNumber !== null && m.invoiceNumber !== undefined) parts.push(`فاکتور ${m.invoiceNumber}`);
	if (m.note) parts.push(m.note);
	return parts.join(' — ');
}
