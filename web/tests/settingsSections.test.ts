// The settings page's sections: the backup section's last run and folder; the sample-shop buttons and the one piece of work at a time;
// the Excel export's size checks; the shell's open dialog.
import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import type { BackupHistoryEntry, ExportRecords } from '$lib/api/types';
import type { SampleStatus } from '$lib/api/settingsApi';
import { autoBackupCanRun, lastRunOf, storedFolder } from '$lib/components/settings/backupSection';
import {
	cellTextBytes,
	EXPORT_SIZE_LIMIT,
	exportFailureText,
	ROW_FLOOR,
	sheetRowFloors,
	sizeCheckedSteps,
	TOO_LARGE,
	workbookSizeFloor
} from '$lib/components/settings/excelExport';
import { pickPath } from '$lib/components/settings/nativeDialog';
import { sampleView } from '$lib/components/settings/sampleSection';
import { claimWork, releaseWork, settingsWork, type SettingsWork } from '$lib/components/settings/settingsWork';
import { buildWorkbookSheets, exportWorkbook } from '$lib/export/workbook';
import { xlsxParts } from '$lib/xlsx/xlsx';
import { fakeBridge } from './fakes';

const entry = (createdAt: number, success: boolean, message = 'm'): BackupHistoryEntry => ({
	id: 1,
	destination: '/b/velmora.db',
	createdAt,
	success,
	message
});

describe('backup section', () => {
	it.each([
		['an empty history', [], null],
		[
			'a successful newest run',
			[entry(1722772800, true), entry(1709622542, false)],
			{ text: 'آخرین: 1403/05/14, 15:30', parts: ['آخرین: ', '1403/05/14, 15:30', ''], success: true, message: 'm' }
		],
		[
			'a failed newest run, even after good ones',
			[entry(1709622542, false, 'پوشه نیست'), entry(1000, true)],
			{
				text: 'آخرین: 1402/12/15, 10:39 (ناموفق)',
				parts: ['آخرین: ', '1402/12/15, 10:39', ' (ناموفق)'],
				success: false,
				message: 'پوشه نیست'
			}
		]
	])('shows the last run of %s', (_, history, expected) => {
		expect(lastRunOf(history)).toEqual(expected);
	});

	it.each([
		['10^13 s', 1e13],
		['-10^13 s', -1e13],
		['NaN', Number.NaN],
		['a text', 'abc' as unknown as number],
		['null', null as unknown as number]
	])('shows a last run at %s with the placeholder date', (_, createdAt) => {
		expect(lastRunOf([entry(createdAt, false, 'پوشه نیست'), entry(1000, true)])).toEqual({
			text: 'آخرین: تاریخ نامعتبر (ناموفق)',
			parts: ['آخرین: ', 'تاریخ نامعتبر', ' (ناموفق)'],
			success: false,
			message: 'پوشه نیست'
		});
	});

	it.each([
		['  /home/kaveh/backups  ', '/home/kaveh/backups'],
		['\t/media/usb/پشتیبان\n', '/media/usb/پشتیبان'],
		['\u00a0/x\u3000\u2009', '/x'],
		// The core trims NEL and keeps a byte-order mark; JavaScript's trim does the opposite.
		['\u0085/x\u0085', '/x'],
		['\ufeff/x', '\ufeff/x'],
		['/a b /c d', '/a b /c d'],
		[' \t\n ', '']
	])('shows the folder %j as the core stores it, %j', (picked, stored) => {
		expect(storedFolder(picked)).toBe(stored);
	});

	it.each([
		['', false],
		['  ', false],
		['/home/kaveh/Documents/Velmora Backups', true]
	])('calls the automatic backup active only with a folder: %j', (destination, active) => {
		expect(autoBackupCanRun(destination)).toBe(active);
	});
});

describe('sample-shop section', () => {
	const status = (active: boolean, exists: boolean): SampleStatus => ({ active, exists, welcomeDue: false });
	type Row = [string, SampleStatus | null, SettingsWork | null, boolean, string[], boolean, string | null];
	// name, status, work, badge, buttons (label/variant), disabled, loading button
	// prettier-ignore
	const rows: Row[] = [
		['no status yet', null, null, false, ['باز کردن فروشگاه نمونه/outline'], false, null],
		['never built', status(false, false), null, false, ['باز کردن فروشگاه نمونه/outline'], false, null],
		['closed', status(false, true), null, false, ['ساختن از نو/outline', 'باز کردن فروشگاه نمونه/outline'], false, null],
		['open', status(true, true), null, true, ['ساختن از نو/outline', 'شروع کار واقعی/soft'], false, null],
		['open, leaving', status(true, true), 'real', true, ['ساختن از نو/outline', 'شروع کار واقعی/soft'], true, 'real'],
		['closed, rebuilding', status(false, true), 'fresh', false, ['ساختن از نو/outline', 'باز کردن فروشگاه نمونه/outline'], true, 'fresh'],
		['closed, a restore running', status(false, true), 'restore', false, ['ساختن از نو/outline', 'باز کردن فروشگاه نمونه/outline'], true, null]
	];
	it.each(rows)('%s', (_, sampleStatus, work, badge, buttons, disabled, loading) => {
		const view = sampleView(sampleStatus, work);
		expect(view.active).toBe(badge);
		expect(view.explanation.startsWith(badge ? 'برنامه الان روی فروشگاه نمونه است.' : 'یک فروشگاه لوازم')).toBe(true);
		expect(view.buttons.map((b) => `${b.label}/${b.variant}`)).toEqual(buttons);
		expect(view.buttons.every((b) => b.disabled === disabled)).toBe(true);
		expect(view.buttons.filter((b) => b.loading).map((b) => b.action)).toEqual(loading ? [loading] : []);
	});

	it('lets one piece of work run at a time: no sample switch during a restore, no restore during a switch', () => {
		expect(claimWork('restore')).toBe(true);
		expect(claimWork('open')).toBe(false);
		expect(claimWork('fresh')).toBe(false);
		releaseWork('open');
		expect(get(settingsWork)).toBe('restore');
		releaseWork('restore');
		expect(claimWork('real')).toBe(true);
		expect(claimWork('restore')).toBe(false);
		releaseWork('real');
		expect(get(settingsWork)).toBe(null);
	});
});

// Records whose every optional value is empty or zero: the smallest rows.
function smallestRecords(rows: number): ExportRecords {
	const times = (make: () => unknown) => Array.from({ length: rows }, make) as never[];
	return {
		accounts: [],
		parties: [],
		products: [],
		cheques: [],
		invoices: times(() => ({
			kind: '',
			number: 0,
			at: 0,
			party: null,
			itemsAmount: 0,
			discountAmount: 0,
			totalAmount: 0,
			paidAmount: 0,
			status: '',
			cancelledAt: null,
			note: ''
		})),
		invoiceLines: times(() => ({
			kind: '',
			number: 0,
			at: 0,
			status: '',
			party: null,
			code: '',
			title: '',
			quantity: 0,
			unit: '',
			unitPrice: 0,
			totalAmount: 0,
			unitCost: 0
		})),
		money: times(() => ({
			kind: '',
			at: 0,
			amount: 0,
			paid: true,
			title: '',
			category: null,
			account: null,
			toAccount: null,
			party: null,
			invoiceKind: null,
			invoiceNumber: null,
			chequeNumber: null,
			note: ''
		})),
		stock: times(() => ({
			at: 0,
			code: '',
			product: '',
			unit: '',
			kind: '',
			quantity: 0,
			invoiceNumber: null,
			note: ''
		}))
	};
}

const sheetBytes = (records: ExportRecords) => {
	const sheets = buildWorkbookSheets(records, { shopName: 'x', currencyLabel: 'تومان', now: 0 });
	const encoder = new TextEncoder();
	return Object.fromEntries(
		xlsxParts(sheets)
			.filter((part) => part.name.startsWith('xl/worksheets/'))
			.map((part) => [part.name, encoder.encode(part.text).length])
	);
};

// Rows with texts of every kind the floor counts: Persian, escaped characters,
// characters XML drops, a surrogate pair, a lone half of one, blanks at the ends.
function richRecords(): ExportRecords {
	const records = smallestRecords(0);
	const texts = ['باند کنوود 6 اینچ', 'A&B <C> "D"', 'بی\u0001صدا\u0008', '😀 ok', 'x\ud800y', '  فاصله  ', '', null];
	const pick = (i: number, k: number) => texts[(i + k) % texts.length];
	for (let i = 0; i < 40; i++) {
		records.invoices.push({
			kind: 'sale',
			number: i + 1,
			at: 1722772800 + i,
			party: pick(i, 0),
			itemsAmount: 1250000 * i,
			discountAmount: i,
			totalAmount: 99 * i,
			paidAmount: 7,
			status: 'active',
			cancelledAt: null,
			note: pick(i, 1) ?? ''
		});
		records.invoiceLines.push({
			kind: 'purchase',
			number: i + 1,
			at: 1722772800,
			status: 'cancelled',
			party: pick(i, 2),
			code: pick(i, 3) ?? '',
			title: pick(i, 4) ?? '',
			quantity: 1500 * i,
			unit: pick(i, 5) ?? '',
			unitPrice: 3,
			totalAmount: 4,
			unitCost: 5
		});
		records.money.push({
			kind: 'expense',
			at: 1722772800,
			amount: 100,
			paid: i % 2 === 0,
			title: pick(i, 0) ?? '',
			category: pick(i, 1),
			account: pick(i, 2),
			toAccount: pick(i, 3),
			party: pick(i, 4),
			invoiceKind: 'sale',
			invoiceNumber: i,
			chequeNumber: pick(i, 5),
			note: pick(i, 6) ?? ''
		});
		records.stock.push({
			at: 1722772800,
			code: pick(i, 1) ?? '',
			product: pick(i, 2) ?? '',
			unit: pick(i, 3) ?? '',
			kind: 'adjust',
			quantity: -2500,
			invoiceNumber: null,
			note: pick(i, 7) ?? ''
		});
	}
	return records;
}

describe('Excel export size checks', () => {
	const parts = {
		invoices: 'xl/worksheets/sheet2.xml',
		invoiceLines: 'xl/worksheets/sheet3.xml',
		money: 'xl/worksheets/sheet4.xml',
		stock: 'xl/worksheets/sheet9.xml'
	} as const;

	it.each(Object.entries(parts))('never puts a row of %s above its real size', (key, part) => {
		const sheet = key as keyof typeof parts;
		// Rows 2 to 9 have the shortest addresses; the difference from one row is 7 rows.
		const perRow = (sheetBytes(smallestRecords(8))[part] - sheetBytes(smallestRecords(1))[part]) / 7;
		expect(ROW_FLOOR[sheet]).toBeLessThanOrEqual(perRow);
		// And close enough to it to stop a large shop early.
		expect(ROW_FLOOR[sheet]).toBeGreaterThan(perRow * 0.9);
	});

	it('never puts rows with texts above their real size, and counts their texts', () => {
		const records = richRecords();
		const floors = sheetRowFloors(records);
		const withRows = sheetBytes(records);
		const without = sheetBytes(smallestRecords(0));
		for (const [key, part] of Object.entries(parts)) {
			const real = withRows[part] - without[part];
			const floor = floors[key as keyof typeof parts];
			expect(floor, key).toBeLessThanOrEqual(real);
			expect(floor, key).toBeGreaterThan(real * 0.75);
		}
		expect(workbookSizeFloor(records)).toBe(Object.values(floors).reduce((a, b) => a + b, 0));
	});

	it.each([
		['', 0],
		['abc', 3],
		['باند', 8],
		['6 اینچ', 10],
		['😀', 4],
		['\ud800', 2],
		['a\u0001\u0008\ufffe\uffffb', 2],
		['\t\n\r', 3]
	])('counts %j as at least %i bytes of cell text', (text, bytes) => {
		expect(cellTextBytes(text)).toBe(bytes);
		// Never above what the text really takes.
		expect(bytes).toBeLessThanOrEqual(new TextEncoder().encode(text).length);
	});

	const base = () => {
		const saved: { fileName: string; format: string; bytes: Uint8Array }[] = [];
		return {
			saved,
			steps: {
				exportRecords: async () => smallestRecords(3),
				saveExportFile: async (fileName: string, format: 'xlsx', bytes: Uint8Array) => {
					saved.push({ fileName, format, bytes });
					return '/home/kaveh/x.xlsx';
				},
				shopName: () => 'کاوه',
				currencyLabel: () => 'تومان',
				now: () => 1722772800
			}
		};
	};

	it('refuses a shop whose rows alone pass the limit before building anything', async () => {
		const { saved, steps } = base();
		const huge = smallestRecords(1);
		huge.money[0].note = 'x'.repeat(EXPORT_SIZE_LIMIT);
		await expect(exportWorkbook(sizeCheckedSteps({ ...steps, exportRecords: async () => huge }))).rejects.toBe(
			TOO_LARGE
		);
		expect(saved).toEqual([]);
		expect(workbookSizeFloor(huge)).toBeGreaterThan(EXPORT_SIZE_LIMIT);
	});

	it('sends a workbook up to the limit and refuses one byte more without sending it', async () => {
		const { saved, steps } = base();
		const checked = sizeCheckedSteps(steps);
		await expect(checked.saveExportFile('a', 'xlsx', new Uint8Array(EXPORT_SIZE_LIMIT))).resolves.toBe(
			'/home/kaveh/x.xlsx'
		);
		await expect(checked.saveExportFile('a', 'xlsx', new Uint8Array(EXPORT_SIZE_LIMIT + 1))).rejects.toBe(TOO_LARGE);
		expect(saved.map((s) => s.bytes.length)).toEqual([EXPORT_SIZE_LIMIT]);
	});

	it('saves a small shop under the shop name and day', async () => {
		const { saved, steps } = base();
		await expect(exportWorkbook(sizeCheckedSteps(steps))).resolves.toBe('/home/kaveh/x.xlsx');
		expect(saved[0].fileName).toBe('کاوه - 1403-05-14');
		expect(String.fromCharCode(...saved[0].bytes.slice(0, 2))).toBe('PK');
	});

	it.each([
		['a build that outgrew a string', new RangeError('Invalid string length'), TOO_LARGE],
		['a buffer that could not be had', new RangeError('Array buffer allocation failed'), TOO_LARGE],
		[
			"the core's text",
			'خواندن اطلاعات برای خروجی اکسل ناموفق بود: disk',
			'خواندن اطلاعات برای خروجی اکسل ناموفق بود: disk'
		],
		['another error', new Error('boom'), 'boom']
	])('shows %s as its notice', (_, failure, text) => {
		expect(exportFailureText(failure)).toBe(text);
	});
});

describe("the shell's open dialog", () => {
	afterEach(() => fakeBridge({}));

	it.each([
		['a chosen path', '/home/kaveh/backups', '/home/kaveh/backups'],
		['a cancelled dialog', null, null],
		['a list of one', ['/a.db'], '/a.db']
	])('answers %s', async (_, answer, expected) => {
		const bridge = fakeBridge({ 'plugin:dialog|open': () => answer });
		const options = { directory: true, multiple: false, title: 'پوشه' };
		await expect(pickPath(options)).resolves.toBe(expected);
		expect(bridge.calls).toEqual([{ cmd: 'plugin:dialog|open', args: { options } }]);
	});
});
