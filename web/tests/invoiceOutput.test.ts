import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invalidateQuorvaData } from '$lib/api/settingsApi';
import type { InvoiceDetail, InvoiceLine } from '$lib/api/types';
import {
	exportFileName,
	exportInvoice,
	invoiceDrawingInput,
	OutputActions,
	runOutputAction,
	type OutputAction,
	type OutputCanvas,
	type OutputEnvironment
} from '$lib/invoice/invoiceOutput';
import { accentTextColour, currencyUnit, quorvaName } from '$lib/stores/settings';
import { toast } from '$lib/stores/toast';
import { deferred, fakeBridge, flush, type Handler } from './fakes';

// Case groups: the file name; the file handed to the core; the drawing input
// and the sample status read before every drawing; the notices of an action;
// one action at a time.

vi.mock('$lib/stores/toast', () => ({
	toast: { success: vi.fn(), error: vi.fn(), action: vi.fn() }
}));

// --- fixture ---

function line(k: number): InvoiceLine {
	return {
		id: k,
		productId: k,
		code: `P-${k}`,
		title: `کالا ${k}`,
		unit: 'عدد',
		quantity: 1000,
		unitPrice: 5000,
		totalAmount: 5000
	};
}

function invoice(overrides: Partial<InvoiceDetail> & { lines?: number } = {}): InvoiceDetail {
	const { lines = 1, ...rest } = overrides;
	const items = Array.from({ length: lines }, (_, k) => line(k + 1));
	const total = items.length * 5000;
	return {
		id: 9,
		kind: 'sale',
		number: 12,
		at: 1_718_000_000,
		partyId: 3,
		partyName: 'علی رضایی',
		itemsAmount: total,
		discountAmount: 0,
		totalAmount: total,
		paidAmount: total,
		status: 'active',
		note: '',
		itemCount: items.length,
		summary: '',
		searchText: '',
		partyPhone: '',
		partyAddress: '',
		items,
		payments: [{ id: 1, accountId: 1, accountName: 'صندوق', amount: total }],
		...rest
	};
}

const shopData = {
	quorvaName: '  فروشگاه آوا  ',
	shopPhone: '021-1234',
	shopAddress: 'تهران',
	invoiceNote: 'با تشکر',
	currencyUnit: 'toman',
	setupDone: true
};

/** A JPEG-looking blob that says which canvas it came from. */
const jpegOf = (k: number) => new Uint8Array([0xff, 0xd8, 0xff, 0xe0, k, 0xff, 0xd9]);

/** Canvases whose contexts log what is drawn into the shared `log`; each encodes as jpegOf(its index). */
function stubEnvironment(log: string[]): OutputEnvironment & { canvases: OutputCanvas[] } {
	const canvases: OutputCanvas[] = [];
	return {
		canvases,
		createCanvas() {
			const k = canvases.length;
			log.push('createCanvas');
			const measurer = {
				font: '10px sans-serif',
				measureText(text: string) {
					return { width: Array.from(text).length * 6 };
				}
			};
			const ctx = new Proxy(measurer as unknown as CanvasRenderingContext2D, {
				get: (target, key) =>
					key in target
						? Reflect.get(target, key)
						: (...args: unknown[]) => log.push(`${String(key)}(${args.join(',')})`)
			});
			const canvas: OutputCanvas = {
				width: 300,
				height: 150,
				getContext: () => ctx,
				toBlob: (callback) => callback(new Blob([jpegOf(k)])),
				toDataURL: () => 'data:image/jpeg;base64,'
			};
			canvases.push(canvas);
			return canvas;
		},
		fonts: {
			load: async () => {
				log.push('fonts.load');
				return [];
			}
		}
	};
}

/** The bridge of a real shop, logging into `log` too; `handlers` replace answers. */
function shop(log: string[], handlers: Record<string, Handler> = {}) {
	return fakeBridge({
		get_quorva_data: () => (log.push('get_quorva_data'), shopData),
		get_sample_status: () => (log.push('get_sample_status'), { active: false, exists: false, welcomeDue: false }),
		save_export_file: () => '/home/user/invoice.pdf',
		open_file_directory: () => null,
		set_window_title: () => null,
		...handlers
	});
}

const latin1 = (bytes: ArrayLike<number>) => Array.from(bytes, (b) => String.fromCharCode(b)).join('');
const contains = (bytes: Uint8Array, part: Uint8Array) => latin1(bytes).includes(latin1(part));

let log: string[];
let env: ReturnType<typeof stubEnvironment>;

beforeEach(() => {
	log = [];
	env = stubEnvironment(log);
	invalidateQuorvaData();
	quorvaName.set('ولمورا');
	currencyUnit.set('toman');
	vi.mocked(toast.error).mockClear();
	vi.mocked(toast.action).mockClear();
});
afterEach(() => invalidateQuorvaData());

// --- the file name ---

describe('export file name', () => {
	it.each([
		['a sale to a customer', invoice(), 'فاکتور فروش 12 - علی رضایی'],
		['a walk-in sale', invoice({ partyId: null, partyName: null }), 'فاکتور فروش 12'],
		[
			'a purchase from a supplier',
			invoice({ kind: 'purchase', number: 3, partyName: 'پخش البرز' }),
			'فاکتور خرید 3 - پخش البرز'
		],
		[
			'a purchase without supplier',
			invoice({ kind: 'purchase', number: 3, partyId: null, partyName: null }),
			'فاکتور خرید 3'
		]
	])('%s', (_, value, name) => {
		expect(exportFileName(value)).toBe(name);
	});
});

// --- the file handed to the core ---

describe('export', () => {
	it('hands a PDF of one page per A4 page, titled with the file name, and answers the saved path', async () => {
		const bridge = shop(log);
		const path = await exportInvoice(invoice({ lines: 30 }), 'pdf', env);
		expect(path).toBe('/home/user/invoice.pdf');

		const saves = bridge.calls.filter((c) => c.cmd === 'save_export_file');
		expect(saves).toHaveLength(1);
		const { fileName, format, data } = saves[0].args as { fileName: string; format: string; data: Uint8Array };
		expect([fileName, format]).toEqual(['فاکتور فروش 12 - علی رضایی', 'pdf']);
		// The bytes go to the bridge as bytes, which sends them as request bodies, not as JSON numbers.
		expect(data).toBeInstanceOf(Uint8Array);
		expect(latin1(data.slice(0, 9))).toBe('%PDF-1.4\n');
		// 30 lines take two A4 pages: canvas 0 measures, canvases 1 and 2 are the pages.
		expect(env.canvases.map((c) => [c.width, c.height])).toEqual([
			[300, 150],
			[1588, 2246],
			[1588, 2246]
		]);
		expect(latin1(data)).toContain('/Count 2 ');
		expect(contains(data, jpegOf(1)) && contains(data, jpegOf(2))).toBe(true);
		expect(latin1(data)).toContain('/Width 1588 /Height 2246');
		// The title in UTF-16: "فاکتور" begins with U+0641.
		expect(latin1(data)).toContain('/Title <FEFF0641');
	});

	it('hands the one tall JPEG of a long invoice, and a cancelled dialog answers null', async () => {
		const bridge = shop(log, { save_export_file: () => null });
		expect(await exportInvoice(invoice({ lines: 30, partyName: null }), 'jpg', env)).toBeNull();
		const { fileName, format, data } = bridge.calls.find((c) => c.cmd === 'save_export_file')!.args;
		expect([fileName, format]).toEqual(['فاکتور فروش 12', 'jpg']);
		expect(data).toEqual(jpegOf(1));
		expect(env.canvases).toHaveLength(2);
		expect(env.canvases[1].height).toBeGreaterThan(2246);
	});

	it('saves nothing when drawing fails', async () => {
		const bridge = shop(log);
		env.createCanvas = () => ({ width: 0, height: 0, getContext: () => null }) as unknown as OutputCanvas;
		await expect(exportInvoice(invoice(), 'pdf', env)).rejects.toThrow('ساخت تصویر فاکتور در این دستگاه ممکن نیست');
		expect(bridge.count('save_export_file')).toBe(0);
	});
});

// --- the drawing input ---

describe('drawing input', () => {
	it('takes the seller from the shop data and the accent and currency word from the settings', async () => {
		shop(log);
		currencyUnit.set('rial');
		const value = invoice();
		expect(await invoiceDrawingInput(value)).toEqual({
			invoice: value,
			sellerName: 'فروشگاه آوا',
			sellerPhone: '021-1234',
			sellerAddress: 'تهران',
			sellerNote: 'با تشکر',
			accent: accentTextColour(),
			currency: 'ریال',
			sample: false
		});
	});

	it('falls back to the shown shop name and to empty details when the shop data lacks them', async () => {
		shop(log, { get_quorva_data: () => ({ quorvaName: '   ', currencyUnit: 'toman', setupDone: true }) });
		quorvaName.set('لوازم خانگی مهر');
		expect(await invoiceDrawingInput(invoice())).toMatchObject({
			sellerName: 'لوازم خانگی مهر',
			sellerPhone: '',
			sellerAddress: '',
			sellerNote: ''
		});
	});

	it('asks the core whether the shop is the sample shop before every drawing; the shop data stays cached', async () => {
		let active = false;
		const bridge = shop(log, {
			get_sample_status: () => (log.push('get_sample_status'), { active, exists: true, welcomeDue: false })
		});
		const watermarks = () => log.filter((entry) => entry.startsWith('fillText(نمونه,')).length;

		await exportInvoice(invoice(), 'pdf', env);
		expect(log.indexOf('get_sample_status')).toBeLessThan(log.indexOf('fonts.load'));
		expect(watermarks()).toBe(0);

		// The shop turned into the sample shop while the viewer stayed open.
		active = true;
		log.length = 0;
		await exportInvoice(invoice(), 'jpg', env);
		expect(log.indexOf('get_sample_status')).toBeLessThan(log.indexOf('fonts.load'));
		expect(watermarks()).toBe(1);
		expect(log.some((entry) => entry.startsWith('fillText(فاکتور نمونه — '))).toBe(true);

		expect(bridge.count('get_sample_status')).toBe(2);
		expect(bridge.count('get_quorva_data')).toBe(1);
	});

	it('draws nothing while the sample status is unknown: its failure fails the action', async () => {
		const bridge = shop(log, {
			get_sample_status: () => {
				throw 'خواندن وضعیت فروشگاه نمونه ناموفق بود: disk I/O error';
			}
		});
		await runWithEnvironment('pdf');
		expect(toast.error).toHaveBeenCalledWith('خواندن وضعیت فروشگاه نمونه ناموفق بود: disk I/O error');
		expect(log).not.toContain('fonts.load');
		expect(bridge.count('save_export_file')).toBe(0);
	});
});

// --- the notices of an action ---

describe('output action notices', () => {
	it("offers the saved file's folder; opening it ignores a failure", async () => {
		const bridge = shop(log, {
			save_export_file: () => '/home/user/فاکتور فروش 12.pdf',
			open_file_directory: () => {
				throw 'فایل یافت نشد';
			}
		});
		// A failure to open the folder is swallowed: Vitest fails the run on an unhandled rejection.
		await runWithEnvironment('pdf');
		expect(toast.error).not.toHaveBeenCalled();
		expect(toast.action).toHaveBeenCalledTimes(1);
		const [title, label, open] = vi.mocked(toast.action).mock.calls[0];
		expect([title, label]).toEqual(['فاکتور ذخیره شد', 'نمایش در پوشه']);
		open();
		await flush();
		expect(bridge.calls.filter((c) => c.cmd === 'open_file_directory').map((c) => c.args)).toEqual([
			{ filePath: '/home/user/فاکتور فروش 12.pdf' }
		]);
	});

	it.each([
		['a cancelled save dialog shows nothing', () => null, []],
		[
			"a refused file shows the core's text",
			() => {
				throw 'فایل خروجی سالم نیست';
			},
			['فایل خروجی سالم نیست']
		]
	])('%s', async (_, save, errors) => {
		shop(log, { save_export_file: save });
		await runWithEnvironment('jpg');
		expect(toast.action).not.toHaveBeenCalled();
		expect(vi.mocked(toast.error).mock.calls.map(([text]) => text)).toEqual(errors);
	});
});

/** runOutputAction draws in the document; in these tests the stub environment stands in for it. */
async function runWithEnvironment(action: 'pdf' | 'jpg') {
	vi.stubGlobal('document', {
		createElement: () => env.createCanvas(),
		fonts: env.fonts
	});
	try {
		await runOutputAction(invoice(), action);
	} finally {
		vi.unstubAllGlobals();
	}
}

// --- one action at a time ---

describe('output actions', () => {
	it('runs one action at a time and none before the invoice is loaded', async () => {
		const first = deferred<void>();
		const performed: OutputAction[] = [];
		const states: (OutputAction | null)[] = [];
		const actions = new OutputActions(
			(running) => states.push(running),
			(_, action) => {
				performed.push(action);
				return first.promise;
			}
		);
		expect(await actions.run(null, 'print')).toBe(false);

		const running = actions.run(invoice(), 'pdf');
		expect(actions.running).toBe('pdf');
		for (const action of ['print', 'pdf', 'jpg'] as const) {
			expect(await actions.run(invoice(), action)).toBe(false);
		}
		first.resolve();
		expect(await running).toBe(true);
		expect(performed).toEqual(['pdf']);
		expect(states).toEqual(['pdf', null]);

		// Free again once it ended.
		expect(await actions.run(invoice(), 'jpg')).toBe(true);
		expect(performed).toEqual(['pdf', 'jpg']);
	});

	it('ends the busy state when the action throws', async () => {
		const actions = new OutputActions(undefined, async () => {
			throw new Error('broken');
		});
		await expect(actions.run(invoice(), 'print')).rejects.toThrow('broken');
		expect(actions.running).toBeNull();
	});
});
