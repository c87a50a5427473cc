import { describe, expect, it } from 'vitest';
import type { InvoiceDetail, InvoiceLine, InvoicePayment } from '$lib/api/types';
import {
	A4_PAGE_HEIGHT,
	CONTENT_LIMIT,
	CONTINUATION_TOP,
	NO_CANVAS_TEXT,
	NO_JPEG_TEXT,
	PAGE_WIDTH,
	encodeJpeg,
	rasteriseInvoicePages,
	renderInvoicePages,
	type DrawOp,
	type InvoiceDrawingInput,
	type InvoicePage,
	type RasterCanvas
} from '$lib/invoice/invoiceDrawing';
import { deferred } from './fakes';

// Case groups: pages and page chrome; parties and totals; the sample shop;
// content that would not fit a page; rasterising and JPEG encoding.

// --- fixture ---

/** Every character is half the font size wide. */
const charWidth = (font: string) => Number(/([\d.]+)px/.exec(font)![1]) / 2;

function stubMeasurer() {
	return {
		font: '10px sans-serif',
		measureText(text: string) {
			return { width: Array.from(text).length * charWidth(this.font) };
		}
	};
}

function line(k: number, overrides: Partial<InvoiceLine> = {}): InvoiceLine {
	return {
		id: k,
		productId: k,
		code: `P-${k}`,
		title: `کالای شماره ${k}`,
		unit: 'عدد',
		quantity: 2000,
		unitPrice: 150_000,
		totalAmount: 300_000,
		...overrides
	};
}

const payment = (k: number, amount: number): InvoicePayment => ({
	id: 100 + k,
	accountId: k,
	accountName: `صندوق ${k}`,
	amount
});

/** A sale with consistent amounts; `lines` one-line items unless `items` is given. */
function invoice(options: Partial<InvoiceDetail> & { lines?: number } = {}): InvoiceDetail {
	const { lines = 1, ...overrides } = options;
	const items = overrides.items ?? Array.from({ length: lines }, (_, k) => line(k + 1));
	const itemsAmount = items.reduce((sum, item) => sum + item.totalAmount, 0);
	const discountAmount = overrides.discountAmount ?? 0;
	const payments = overrides.payments ?? [];
	return {
		id: 9,
		kind: 'sale',
		number: 12,
		at: 1_718_000_000,
		partyId: 3,
		partyName: 'علی رضایی',
		itemsAmount,
		discountAmount,
		totalAmount: itemsAmount - discountAmount,
		paidAmount: payments.reduce((sum, p) => sum + p.amount, 0),
		status: 'active',
		note: '',
		itemCount: items.length,
		summary: '',
		searchText: '',
		partyPhone: '09121234567',
		partyAddress: 'تهران، خیابان انقلاب، کوچه دوم',
		...overrides,
		items,
		payments
	};
}

function input(overrides: Partial<InvoiceDrawingInput> = {}): InvoiceDrawingInput {
	return {
		invoice: invoice(),
		sellerName: 'فروشگاه آوا',
		sellerPhone: '021-66554433',
		sellerAddress: 'تهران، میدان انقلاب',
		sellerNote: '',
		accent: '#0a7a2e',
		currency: 'تومان',
		sample: false,
		...overrides
	};
}

const draw = (value: InvoiceDrawingInput, paged = true) => renderInvoicePages(value, paged, stubMeasurer());

type TextOp = Extract<DrawOp, { op: 'text' }>;
const textOps = (page: InvoicePage) => page.ops.filter((op): op is TextOp => op.op === 'text');
const texts = (page: InvoicePage) => textOps(page).map((op) => op.text);
const allTexts = (pages: InvoicePage[]) => pages.flatMap(texts);
const findText = (page: InvoicePage, text: string) => textOps(page).find((op) => op.text === text);
const manyLines = (n: number, word: string) => Array.from({ length: n }, (_, k) => `${word} ${k + 1}`).join('\n');
const isPageNumber = (text: string) => /^صفحه \d+ از \d+$/.test(text);

/** Where an operation draws, as the stub measures text. */
function bounds(op: DrawOp) {
	if (op.op === 'text') {
		const width = Array.from(op.text).length * (op.size / 2);
		const left = op.align === 'left' ? op.x : op.align === 'right' ? op.x - width : op.x - width / 2;
		return { left, right: left + width, top: op.y - op.size / 2, bottom: op.y + op.size / 2 };
	}
	if (op.op === 'turned') return { left: op.x, right: op.x, top: op.y, bottom: op.y };
	return { left: op.x, right: op.x + op.w, top: op.y, bottom: op.y + op.h };
}

/** Problems with the page: content outside its area, or texts drawn over each other. */
function pageFaults(page: InvoicePage, k: number, paged: boolean): string[] {
	const faults: string[] = [];
	const bottom = paged ? CONTENT_LIMIT : page.height;
	for (const op of page.ops) {
		// The page number, the sample notice and the turned marks live in the margins or across the page.
		if (op.op === 'turned' || (op.op === 'text' && (isPageNumber(op.text) || op.y === 22))) continue;
		const box = bounds(op);
		const label = op.op === 'text' ? op.text : `${op.op} at ${op.y}`;
		if (box.top < 44 || box.bottom > bottom) faults.push(`page ${k + 1}: "${label}" from ${box.top} to ${box.bottom}`);
		if (box.left < 44 || box.right > PAGE_WIDTH - 44)
			faults.push(`page ${k + 1}: "${label}" across ${box.left}..${box.right}`);
	}
	const boxes = textOps(page).map((op) => ({ op, ...bounds(op) }));
	boxes.forEach((a, i) => {
		for (const b of boxes.slice(i + 1)) {
			if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
				faults.push(`page ${k + 1}: "${a.op.text}" over "${b.op.text}"`);
			}
		}
	});
	return faults;
}

// --- pages ---

describe('pages', () => {
	it('draws one line on one page without a page number', () => {
		const pages = draw(input());
		expect(pages).toHaveLength(1);
		expect(pages[0].height).toBe(A4_PAGE_HEIGHT);
		expect(allTexts(pages).some(isPageNumber)).toBe(false);
		expect(pageFaults(pages[0], 0, true)).toEqual([]);
		// Seller, kind word, party, the line and the total.
		expect(findText(pages[0], 'فروشگاه آوا')).toMatchObject({ x: 750, y: 58, size: 21, weight: 700 });
		expect(findText(pages[0], 'فاکتور فروش')).toMatchObject({ x: 44, y: 58, colour: '#0a7a2e', align: 'left' });
		expect(findText(pages[0], 'علی رضایی')).toMatchObject({ size: 13, weight: 700 });
		expect(findText(pages[0], 'کالای شماره 1')).toMatchObject({ x: 632, size: 12, weight: 500 });
		expect(findText(pages[0], '2')).toMatchObject({ x: 354, align: 'center', ltr: true });
		expect(texts(pages[0])).toEqual(expect.arrayContaining(['150,000', '300,000', 'مبلغها به تومان است']));
		expect(texts(pages[0])).toContain('سیصد هزار تومان');
	});

	it('continues 30 lines on a second page with its headers and numbers both pages', () => {
		const pages = draw(input({ invoice: invoice({ lines: 30 }) }));
		expect(pages).toHaveLength(2);
		const [first, second] = pages;
		pages.forEach((page, k) => expect(pageFaults(page, k, true)).toEqual([]));
		expect(findText(first, 'صفحه 1 از 2')).toMatchObject({ x: 397, y: 1093, align: 'center' });
		expect(findText(second, 'صفحه 2 از 2')).toMatchObject({ x: 397, y: 1093 });
		// Continuation header, then the table header again.
		expect(textOps(second).slice(0, 2)).toMatchObject([
			{ text: 'فروشگاه آوا', x: 750, y: 52, size: 12.5, weight: 700 },
			{ text: 'فاکتور فروش شماره 12 — ادامه', x: 44, y: 52, align: 'left' }
		]);
		expect(findText(second, 'شرح کالا یا خدمات')).toMatchObject({ y: CONTINUATION_TOP + 15 });
		expect(texts(first)).not.toContain('فاکتور فروش شماره 12 — ادامه');
		// Rows 1..25 fit the first page; the footer sits at the bottom of the last.
		expect(texts(first)).toContain('کالای شماره 25');
		expect(texts(second)).toContain('کالای شماره 26');
		expect(texts(first)).not.toContain('کالای شماره 26');
		expect(findText(second, 'مهر و امضای خریدار')).toMatchObject({ x: 149, y: CONTENT_LIMIT - 76 + 66 });
		expect(texts(first)).not.toContain('مهر و امضای خریدار');
	});

	it('draws an image as one page, however many lines, ending 120 below the footer top', () => {
		const [page, ...rest] = draw(input({ invoice: invoice({ lines: 30 }) }), false);
		expect(rest).toEqual([]);
		const signature = findText(page, 'مهر و امضای فروشنده')!;
		expect(page.height).toBe(signature.y - 66 + 120);
		expect(texts(page)).toContain('کالای شماره 30');
		expect(texts(page).some(isPageNumber)).toBe(false);
		expect(pageFaults(page, 0, false)).toEqual([]);
	});

	it('cuts a title of four lines to three, the third ending in "…"', () => {
		const title = Array.from({ length: 40 }, (_, k) => `واژه${k}`).join(' ');
		const [page] = draw(input({ invoice: invoice({ items: [line(1, { title })] }) }));
		const titleLines = textOps(page).filter((op) => op.x === 632 && op.size === 12);
		expect(titleLines).toHaveLength(3);
		expect(titleLines[2].text.endsWith('…')).toBe(true);
		expect(titleLines.map((op) => op.y)).toEqual([titleLines[1].y - 18, titleLines[1].y, titleLines[1].y + 18]);
		expect(pageFaults(page, 0, true)).toEqual([]);
	});

	it('shrinks a number wider than its column rather than cutting it', () => {
		const big = line(1, { quantity: 999_999_999_000, unitPrice: 1_000_000, totalAmount: 999_999_999_000_000 });
		const [page] = draw(input({ invoice: invoice({ items: [big] }) }));
		expect(findText(page, '999,999,999,000,000')!.size).toBeLessThan(12);
		expect(findText(page, '999,999,999')!.size).toBeLessThan(12);
		expect(pageFaults(page, 0, true)).toEqual([]);
	});

	it.each([1e13, Number.NaN])('draws an invoice dated %d with the placeholder for its date and time', (at) => {
		const [page] = draw(input({ invoice: invoice({ at }) }));
		expect(textOps(page).filter((op) => op.text === 'تاریخ نامعتبر')).toHaveLength(2);
		expect(pageFaults(page, 0, true)).toEqual([]);
	});
});

// A shop name has no length limit: on the sheet it keeps to one line of its
// box, its beginning kept and the cut marked with "…", on every page.
describe('a shop name of 300 characters', () => {
	const words = Array.from({ length: 60 }, (_, k) => `فروشگاه${k % 10}`)
		.join(' ')
		.slice(0, 300);
	const oneWord = 'ن'.repeat(300);

	it.each([
		['in words', words],
		['as one unbroken word', oneWord]
	])('%s stays in its box on the first page and in the continuation header', (_, sellerName) => {
		expect(Array.from(sellerName)).toHaveLength(300);
		for (const paged of [true, false]) {
			const pages = draw(input({ sellerName, invoice: invoice({ lines: 30 }) }), paged);
			expect(pages.flatMap((page, k) => pageFaults(page, k, paged))).toEqual([]);
			const names = pages.flatMap((page) =>
				textOps(page).filter((op) => op.text.endsWith('…') && sellerName.startsWith(op.text.slice(0, 8)))
			);
			expect(names.map(({ x, y, size }) => ({ x, y, size }))).toEqual(
				paged
					? [
							{ x: 750, y: 58, size: 21 },
							{ x: 750, y: 52, size: 12.5 }
						]
					: [{ x: 750, y: 58, size: 21 }]
			);
			const [first, continued] = names.map((op) => bounds(op));
			// The seller's box: 486 on the first page, 353 in the continuation header.
			expect(first.left).toBeGreaterThanOrEqual(750 - 486);
			if (continued) expect(continued.left).toBeGreaterThanOrEqual(750 - 353);
			for (const op of names) expect(sellerName.startsWith(op.text.slice(0, -1).trimEnd())).toBe(true);
		}
	});
});

// --- parties and totals ---

describe('parties and totals', () => {
	it.each([
		['sale', 'خریدار:', 'مشتری گذری'],
		['purchase', 'فروشنده:', '—']
	])('a %s without a party reads "%s %s"', (kind, label, name) => {
		const [page] = draw(
			input({ invoice: invoice({ kind, partyId: null, partyName: null, partyPhone: '', partyAddress: '' }) })
		);
		const labelOp = findText(page, label)!;
		expect(findText(page, name)).toMatchObject({ y: labelOp.y, size: 13, weight: 700 });
		expect(texts(page)).not.toContain('نشانی:');
	});

	const paidOnce = [payment(1, 280_000)];
	it.each<[string, Partial<InvoiceDetail>, string[]]>([
		['no discount, unpaid', {}, ['مبلغ نهایی', 'مانده (نسیه)']],
		[
			'a discount, part paid',
			{ discountAmount: 20_000, payments: [payment(1, 100_000)] },
			['جمع اقلام', 'تخفیف', 'مبلغ نهایی', 'دریافتی — صندوق 1', 'مانده (نسیه)']
		],
		[
			'paid in full',
			{ discountAmount: 20_000, payments: paidOnce },
			['جمع اقلام', 'تخفیف', 'مبلغ نهایی', 'دریافتی — صندوق 1']
		],
		['cancelled', { status: 'cancelled', paidAmount: 0 }, ['مبلغ نهایی']],
		[
			'a purchase',
			{ kind: 'purchase', payments: [payment(2, 100_000)] },
			['مبلغ نهایی', 'پرداختی — صندوق 2', 'مانده (نسیه)']
		]
	])('%s: the totals rows', (_, overrides, labels) => {
		const [page] = draw(input({ invoice: invoice(overrides) }));
		const rowLabels = textOps(page)
			.filter((op) => op.x === 312)
			.map((op) => op.text);
		expect(rowLabels).toEqual(labels);
	});

	it('stamps a cancelled invoice last on every page', () => {
		const pages = draw(input({ invoice: invoice({ lines: 30, status: 'cancelled' }) }));
		for (const page of pages) {
			const stamp = page.ops[page.ops.length - 1];
			expect(stamp).toMatchObject({ op: 'turned', x: 397, y: 480, angle: -0.36, alpha: 0.16 });
			expect(stamp.op === 'turned' && stamp.ops.map((op) => (op.op === 'text' ? op.text : op.op))).toEqual([
				'box',
				'باطل شده'
			]);
		}
	});

	it.each([
		['sale', true],
		['purchase', false]
	])('a %s carries the seller note: %s', (kind, shown) => {
		const pages = draw(input({ invoice: invoice({ kind }), sellerNote: 'کالای فروخته شده پس گرفته نمیشود' }));
		expect(allTexts(pages).includes('توضیحات فروشنده')).toBe(shown);
	});
});

// --- the sample shop ---

describe('the sample shop', () => {
	it('puts the watermark under and the notice over every page', () => {
		const pages = draw(input({ invoice: invoice({ lines: 30 }), sample: true }));
		expect(pages).toHaveLength(2);
		for (const page of pages) {
			expect(page.ops[0]).toMatchObject({ op: 'turned', x: 397, y: page.height / 2, angle: -0.6 });
			expect(page.ops[0].op === 'turned' && page.ops[0].ops[0]).toMatchObject({
				text: 'نمونه',
				size: 150,
				colour: '#eceeed'
			});
			expect(findText(page, 'فاکتور نمونه — ساختهشده در فروشگاه نمونه برنامه، بدون اعتبار')).toMatchObject({
				x: 397,
				y: 22,
				colour: '#c0392b'
			});
		}
	});

	it('draws nothing of it for the real shop', () => {
		const pages = draw(input({ invoice: invoice({ lines: 30 }) }));
		expect(pages.flatMap((page) => page.ops).some((op) => op.op === 'turned')).toBe(false);
	});

	it('refuses to draw while the status is not known', () => {
		const unknown = { ...input(), sample: undefined } as unknown as InvoiceDrawingInput;
		expect(() => draw(unknown)).toThrow(TypeError);
	});
});

// --- content taller than what is left of a page ---

describe('long content stays on its pages', () => {
	const tenPayments = Array.from({ length: 10 }, (_, k) => payment(k + 1, 10_000));
	const fortyPayments = Array.from({ length: 40 }, (_, k) => payment(k + 1, 5000));
	const longNote = manyLines(99, 'سطر');
	const longSellerNote = manyLines(99, 'بند');

	it.each<[string, Partial<InvoiceDetail> & { lines?: number }, string]>([
		['an invoice note of 99 lines', { note: longNote }, ''],
		['ten payments', { payments: tenPayments, discountAmount: 5000 }, ''],
		['forty payments, more than a page holds', { payments: fortyPayments }, ''],
		['ten payments after 25 lines', { lines: 25, payments: tenPayments }, ''],
		['ten payments and a note of 99 lines', { lines: 20, payments: tenPayments, note: longNote }, ''],
		['a seller note of 99 lines', {}, longSellerNote],
		['all of it after 30 lines', { lines: 30, payments: tenPayments, note: longNote }, longSellerNote]
	])('%s', (_, overrides, sellerNote) => {
		const lineCount = overrides.lines ?? 1;
		for (const paged of [true, false]) {
			const pages = draw(input({ invoice: invoice(overrides), sellerNote }), paged);
			expect(pages.flatMap((page, k) => pageFaults(page, k, paged))).toEqual([]);
			const drawn = allTexts(pages);
			// Nothing of the invoice itself is lost on the way.
			expect(drawn.filter((text) => text.startsWith('کالای شماره '))).toHaveLength(lineCount);
			expect(drawn.filter((text) => text.startsWith('دریافتی — '))).toHaveLength(overrides.payments?.length ?? 0);
			expect(drawn.filter((text) => /^سطر \d+$/.test(text))).toHaveLength(overrides.note ? 99 : 0);
			expect(drawn.filter((text) => text === 'مهر و امضای خریدار')).toHaveLength(1);
			if (paged && pages.length > 1) expect(drawn.filter(isPageNumber)).toHaveLength(pages.length);
		}
	});

	it('continues the note on the next page below the continuation header', () => {
		const pages = draw(input({ invoice: invoice({ note: longNote }) }));
		expect(pages.length).toBeGreaterThan(1);
		const second = textOps(pages[1]).filter((op) => /^سطر \d+$/.test(op.text));
		expect(second[0].y).toBeGreaterThanOrEqual(CONTINUATION_TOP);
		const numbers = pages.flatMap((page) => texts(page).filter((text) => /^سطر \d+$/.test(text)));
		expect(numbers).toEqual(Array.from({ length: 99 }, (_, k) => `سطر ${k + 1}`));
	});

	it('cuts a seller note taller than a page and says so with "…"', () => {
		const pages = draw(input({ sellerNote: longSellerNote }));
		const last = pages[pages.length - 1];
		const noteLines = texts(last).filter((text) => text.startsWith('بند '));
		expect(noteLines.length).toBeLessThan(99);
		expect(noteLines[noteLines.length - 1].endsWith('…')).toBe(true);
		// The cut note and the signatures share a page below the continuation header.
		const heading = findText(last, 'توضیحات فروشنده')!;
		expect(heading.y).toBeGreaterThan(CONTINUATION_TOP);
		// On an image the whole note is drawn.
		const [image] = draw(input({ sellerNote: longSellerNote }), false);
		expect(texts(image).filter((text) => text.startsWith('بند '))).toHaveLength(99);
	});
});

// --- rasterising and JPEG ---

/** A canvas whose context records what is done to it. */
function recordingCanvas(log: string[], withContext = true): RasterCanvas {
	const measurer = stubMeasurer();
	const ctx = new Proxy(measurer as unknown as CanvasRenderingContext2D, {
		get(target, key) {
			if (key in target) return Reflect.get(target, key);
			return (...args: unknown[]) => log.push(`${String(key)}(${args.join(',')})`);
		},
		set(target, key, value) {
			log.push(`${String(key)}=${value}`);
			return Reflect.set(target, key, value);
		}
	});
	return { width: 300, height: 150, getContext: () => (withContext ? ctx : null) };
}

function stubEnvironment(options: { contexts?: boolean[]; fontsReady?: Promise<unknown> } = {}) {
	const log: string[] = [];
	const canvases: RasterCanvas[] = [];
	const loads: string[] = [];
	const contexts = [...(options.contexts ?? [])];
	return {
		log,
		canvases,
		loads,
		environment: {
			createCanvas() {
				log.push('createCanvas');
				const canvas = recordingCanvas(log, contexts.shift() ?? true);
				canvases.push(canvas);
				return canvas;
			},
			fonts: {
				load(font: string, text?: string) {
					loads.push(`${font} | ${text}`);
					return options.fontsReady ?? Promise.resolve([]);
				}
			}
		}
	};
}

describe('rasterising', () => {
	it('waits for the interface font before measuring anything', async () => {
		const fonts = deferred();
		const stub = stubEnvironment({ fontsReady: fonts.promise });
		const drawing = rasteriseInvoicePages(input(), true, stub.environment);
		await Promise.resolve();
		expect(stub.loads.map((load) => load.split(' | ')[0])).toEqual([
			'400 16px Vazirmatn, sans-serif',
			'500 16px Vazirmatn, sans-serif',
			'700 16px Vazirmatn, sans-serif'
		]);
		expect(stub.loads[0]).toContain('آب 0123456789,%');
		expect(stub.log).toEqual([]);
		fonts.resolve([]);
		await drawing;
		expect(stub.log[0]).toBe('createCanvas');
	});

	it('draws A4 pages at twice their size, white first, middle baseline', async () => {
		const stub = stubEnvironment();
		const canvases = await rasteriseInvoicePages(input({ invoice: invoice({ lines: 30 }) }), true, stub.environment);
		expect(canvases.map((c) => [c.width, c.height])).toEqual([
			[1588, 2246],
			[1588, 2246]
		]);
		const page = stub.log.slice(stub.log.indexOf('createCanvas', 1) + 1);
		expect(page.slice(0, 4)).toEqual([
			'fillStyle=#ffffff',
			'fillRect(0,0,1588,2246)',
			'scale(2,2)',
			'textBaseline=middle'
		]);
		// Persian text right to left and numbers left to right, in the interface font.
		expect(stub.log).toContain('font=700 21px Vazirmatn, sans-serif');
		const before = (call: string) => stub.log[stub.log.findIndex((entry) => entry.startsWith(call)) - 1];
		expect(before('fillText(فروشگاه آوا,750,58)')).toBe('direction=rtl');
		expect(before('fillText(300,000,102,')).toBe('direction=ltr');
	});

	it('lowers the scale of a tall image to stay within 16000 pixels', async () => {
		const stub = stubEnvironment();
		const [canvas] = await rasteriseInvoicePages(input({ invoice: invoice({ lines: 300 }) }), false, stub.environment);
		expect(canvas.height).toBe(16000);
		expect(canvas.width).toBeLessThan(PAGE_WIDTH * 2);
		expect(canvas.width).toBeGreaterThan(PAGE_WIDTH);
	});

	it.each([
		['the measuring canvas', [false]],
		['a page canvas', [true, true, false]]
	])('fails without a 2-D context for %s', async (_, contexts) => {
		const stub = stubEnvironment({ contexts });
		await expect(
			rasteriseInvoicePages(input({ invoice: invoice({ lines: 30 }) }), true, stub.environment)
		).rejects.toThrow(NO_CANVAS_TEXT);
	});
});

describe('encodeJpeg', () => {
	it('answers the JPEG bytes at quality 0.92', async () => {
		const asked: unknown[] = [];
		const canvas = {
			toBlob(callback: BlobCallback, type?: string, quality?: unknown) {
				asked.push(type, quality);
				callback(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])]));
			}
		};
		expect([...(await encodeJpeg(canvas))]).toEqual([0xff, 0xd8, 0xff, 0xd9]);
		expect(asked).toEqual(['image/jpeg', 0.92]);
	});

	it('fails when the canvas gives no blob', async () => {
		const canvas = { toBlob: (callback: BlobCallback) => callback(null) };
		await expect(encodeJpeg(canvas)).rejects.toThrow(NO_JPEG_TEXT);
	});
});
