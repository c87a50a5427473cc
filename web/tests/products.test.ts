// Products: warnings, filters, the summary, quantity typing, the picture cache
// and the editor's save order.
import { afterEach, describe, expect, it } from 'vitest';
import type { Product } from '$lib/api/types';
import { parseQuantity } from '$lib/format/quantities';
import { shownQuantity, textForValue } from '$lib/components/quantityInput';
import { scaledSize } from '$lib/products/downscaleProductImage';
import { saveProductRecord } from '$lib/products/productEditor';
import { setImageSource, getProductImage } from '$lib/products/productImageCache';
import {
	exactLineAmount,
	isLow,
	isOut,
	movementText,
	newProduct,
	productSummary,
	visibleProducts
} from '$lib/products/productRules';
import { deferred, fakeBridge, flush } from './fakes';

const product = (id: number, over: Partial<Product> = {}): Product => ({
	id,
	code: String(1000 + id),
	name: `کالا ${id}`,
	unit: 'عدد',
	salePrice: 0,
	buyPrice: 0,
	trackStock: true,
	lowStock: 0,
	stock: 0,
	imageVersion: null,
	...over
});

describe('stock warnings', () => {
	it.each([
		['at the level', { lowStock: 2000, stock: 1500 }, true, false],
		['above the level', { lowStock: 2000, stock: 2001 }, false, false],
		['none left, with a level', { lowStock: 2000, stock: 0 }, true, true],
		['none left, no level', { lowStock: 0, stock: 0 }, false, true],
		['below zero', { lowStock: 0, stock: -1000 }, false, true],
		['not counted', { trackStock: false, lowStock: 2000, stock: -5 }, false, false]
	])('%s', (_, over, low, out) => {
		const p = product(1, over);
		expect([isLow(p), isOut(p)]).toEqual([low, out]);
	});

	it('filters by name or code, then by warning', () => {
		const list = [
			product(1, { name: 'باند کنوود', lowStock: 2000, stock: 1500 }),
			product(2, { name: 'باند پایونیر', stock: 0 }),
			product(3, { name: 'کابل', code: '0012', stock: 9000 })
		];
		const ids = (query: string, filter: 'all' | 'low' | 'out') => visibleProducts(list, query, filter).map((p) => p.id);
		expect(ids('', 'all')).toEqual([1, 2, 3]);
		expect(ids(' باند ', 'all')).toEqual([1, 2]);
		expect(ids('۰۰۱۲', 'all')).toEqual([3]);
		expect(ids('', 'low')).toEqual([1]);
		expect(ids('', 'out')).toEqual([2]);
		expect(ids('کابل', 'out')).toEqual([]);
	});
});

describe('summary', () => {
	it('values counted stock at the buying price, negative stock as none, halves up', () => {
		const summary = productSummary([
			product(1, { stock: 2500, buyPrice: 1001 }),
			product(2, { stock: -4000, buyPrice: 500 }),
			product(3, { trackStock: false, stock: 9000, buyPrice: 700 }),
			product(4, { stock: 1000, lowStock: 1000, buyPrice: 3 })
		]);
		expect(summary).toEqual({ count: 4, stockValue: 2503n + 3n, lowCount: 1 });
	});

	it('stays exact far past 2^53', () => {
		const big = 10 ** 15;
		const list = [product(1, { stock: big, buyPrice: big }), product(2, { stock: 1, buyPrice: big })];
		// 10^15 × 10^15 ÷ 1000 + 10^15 ÷ 1000 (half up of a thousandth).
		expect(productSummary(list).stockValue).toBe(10n ** 27n + 10n ** 12n);
		expect(exactLineAmount(1500, 3)).toBe(5n);
		expect(exactLineAmount(1499, 1)).toBe(1n);
		expect(exactLineAmount(499, 1)).toBe(0n);
	});
});

describe('quantity field', () => {
	it.each([
		['1٫5', 1500],
		['1/5', 1500],
		['1,5', 1500],
		['1،25', 1250],
		['1,500', 1_500_000],
		['۲٫۰۰۵', 2005],
		['', 0]
	])('reads %j as %d thousandths', (text, value) => {
		expect(parseQuantity(text)).toBe(value);
	});

	it('keeps what is typed while it reads as the value, and rewrites it otherwise', () => {
		expect(textForValue('1,5', 1500)).toBe('1,5');
		expect(textForValue('1,5', 2000)).toBe('2');
		expect(textForValue('1', 0)).toBe('');
		expect(shownQuantity(1_500_000)).toBe('1,500');
		expect(shownQuantity(0)).toBe('');
	});
});

describe('pictures', () => {
	it.each([
		[2000, 1000, 480, 240],
		[1000, 2000, 240, 480],
		[300, 200, 300, 200],
		[4000, 3, 480, 1],
		[481, 481, 480, 480]
	])('%d × %d is drawn at %d × %d', (w, h, width, height) => {
		expect(scaledSize(w, h)).toEqual({ width, height });
	});

	afterEach(() => setImageSource(null));

	it('fetches a version once, releases the old address, and tries again after a failure', async () => {
		const fetched: number[] = [];
		const revoked: string[] = [];
		let n = 0;
		let fail = false;
		setImageSource({
			fetch: async (id) => {
				fetched.push(id);
				if (fail) throw 'gone';
				return new Uint8Array([0xff, 0xd8]);
			},
			createUrl: () => `blob:${++n}`,
			revokeUrl: (url) => revoked.push(url)
		});
		expect(await getProductImage(7, 1)).toBe('blob:1');
		expect(await getProductImage(7, 1)).toBe('blob:1');
		expect(fetched).toEqual([7]);
		expect(await getProductImage(7, 2)).toBe('blob:2');
		await flush();
		expect(revoked).toEqual(['blob:1']);
		fail = true;
		await expect(getProductImage(8, 1)).rejects.toBe('gone');
		fail = false;
		expect(await getProductImage(8, 1)).toBe('blob:3');
		expect(fetched).toEqual([7, 7, 8, 8]);
	});
});

describe('editor save', () => {
	it('writes back the id and the assigned code, so a retry after a failed picture updates the same product', async () => {
		const picture = deferred<unknown>();
		let pictureCalls = 0;
		const bridge = fakeBridge({
			save_product: (args) => (args.input as Product).id ?? 41,
			list_products: () => [product(41, { code: '1005' })],
			set_product_image: () => {
				pictureCalls++;
				if (pictureCalls === 1) throw 'ذخیره تصویر ناموفق بود';
				return picture.promise;
			}
		});
		const record = newProduct('  ضبط  ');
		const pending = { blob: new Blob([new Uint8Array([1, 2, 3])]), url: 'blob:x' };
		await expect(saveProductRecord(record, pending)).rejects.toBe('ذخیره تصویر ناموفق بود');
		expect(record).toMatchObject({ id: 41, code: '1005', name: 'ضبط' });

		picture.resolve(3);
		await saveProductRecord(record, pending);
		const saves = bridge.calls.filter((c) => c.cmd === 'save_product').map((c) => c.args.input);
		expect(saves).toMatchObject([
			{ id: null, code: '' },
			{ id: 41, code: '1005' }
		]);
		expect(Object.keys(saves[0] as object)).toEqual([
			'id',
			'code',
			'name',
			'unit',
			'salePrice',
			'buyPrice',
			'trackStock',
			'lowStock',
			'stock',
			'imageVersion'
		]);
		expect(bridge.calls.at(-1)).toEqual({ cmd: 'set_product_image', args: { productId: 41, image: [1, 2, 3] } });
	});

	it('removes the picture after the record when removal is pending', async () => {
		const bridge = fakeBridge({ save_product: () => 5, delete_product_image: () => null });
		await saveProductRecord({ ...product(5), imageVersion: 2 }, 'remove');
		expect(bridge.calls.map((c) => c.cmd)).toEqual(['save_product', 'delete_product_image']);
	});
});

describe('movement lines', () => {
	it.each([
		[{ kind: 'sale', invoiceNumber: 12, note: '', quantity: -2000 }, 'فروش — فاکتور 12'],
		[{ kind: 'adjust', invoiceNumber: null, note: 'موجودی اولیه', quantity: 5000 }, 'شمارش — موجودی اولیه'],
		[{ kind: 'purchase', invoiceNumber: 3, note: 'x', quantity: 1 }, 'خرید — فاکتور 3 — x']
	])('%j', (row, text) => {
		expect(movementText({ id: 1, at: 0, ...row })).toBe(text);
	});
});
