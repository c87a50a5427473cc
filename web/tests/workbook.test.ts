// The nine sheets of the workbook of all records, their display values and
// exact sums, and the export that saves them.
import { describe, expect, it, vi } from 'vitest';
import type { ExportRecords } from '$lib/api/types';
import { buildWorkbookSheets, exportWorkbook, stockValue } from '$lib/export/workbook';
import type { CellValue, SheetSpec } from '$lib/xlsx/xlsx';

/** 2 August 2024 (12 Mordad 1403) at the given Tehran time. */
const tehran = (hour: number, minute = 0) => Date.UTC(2024, 7, 2, hour - 3, minute - 30) / 1000;
const NOON = tehran(12);
const NOW = tehran(14, 30);

// prettier-ignore
const records: ExportRecords = {
	accounts: [
		{ name: 'صندوق', kind: 'cash', openingBalance: 1000, balance: 5000, note: '', active: true },
		{ name: 'بانک ملت', kind: 'bank', openingBalance: 0, balance: 2500, note: 'اصلی', active: true },
		{ name: 'قدیمی', kind: 'bank', openingBalance: 0, balance: 999, note: '', active: false }
	],
	parties: [
		{ name: 'رضا', kind: 'customer', phone: '0912', address: '', openingBalance: 100, balance: 700, note: '', active: true },
		{ name: 'پخش', kind: 'supplier', phone: '', address: 'تهران', openingBalance: -50, balance: -300, note: '', active: true },
		{ name: 'صفر', kind: 'customer', phone: '', address: '', openingBalance: 0, balance: 0, note: '', active: true },
		{ name: 'رفته', kind: 'customer', phone: '', address: '', openingBalance: 0, balance: 40, note: '', active: false }
	],
	products: [
		{ code: '0012', name: 'برنج', unit: 'کیلو', salePrice: 1500, buyPrice: 1001, trackStock: true, stock: 1500, lowStock: 250, active: true },
		{ code: '0013', name: 'کسری', unit: 'عدد', salePrice: 10, buyPrice: 7, trackStock: true, stock: -2000, lowStock: 0, active: true },
		{ code: '0014', name: 'خدمت', unit: 'ساعت', salePrice: 500, buyPrice: 400, trackStock: false, stock: 3000, lowStock: 0, active: true },
		{ code: '0015', name: 'کهنه', unit: 'عدد', salePrice: 10, buyPrice: 10, trackStock: true, stock: 5000, lowStock: 0, active: false }
	],
	invoices: [
		{ kind: 'sale', number: 1, at: NOON, party: 'رضا', itemsAmount: 3000, discountAmount: 200, totalAmount: 2800, paidAmount: 1000, status: 'active', cancelledAt: null, note: '' },
		{ kind: 'sale', number: 2, at: NOON, party: null, itemsAmount: 500, discountAmount: 0, totalAmount: 500, paidAmount: 500, status: 'active', cancelledAt: null, note: '' },
		{ kind: 'purchase', number: 1, at: NOON, party: null, itemsAmount: 800, discountAmount: 0, totalAmount: 800, paidAmount: 0, status: 'active', cancelledAt: null, note: '' },
		{ kind: 'sale', number: 3, at: NOON, party: 'رضا', itemsAmount: 900, discountAmount: 0, totalAmount: 900, paidAmount: 0, status: 'cancelled', cancelledAt: NOW, note: 'اشتباه' }
	],
	invoiceLines: [
		{ kind: 'sale', number: 1, at: NOON, status: 'active', party: 'رضا', code: '0012', title: 'برنج', quantity: 1500, unit: 'کیلو', unitPrice: 2000, totalAmount: 3000, unitCost: 1001 },
		{ kind: 'sale', number: 3, at: NOON, status: 'cancelled', party: null, code: '', title: 'دستی', quantity: 1000, unit: '', unitPrice: 900, totalAmount: 900, unitCost: 0 }
	],
	money: [
		{ kind: 'receipt', at: NOON, amount: 1000, paid: true, title: '', category: null, account: 'صندوق', toAccount: null, party: 'رضا', invoiceKind: 'sale', invoiceNumber: 1, chequeNumber: null, note: '' },
		{ kind: 'expense', at: NOW, amount: 4000, paid: false, title: 'اجاره مهر', category: 'اجاره', account: null, toAccount: null, party: null, invoiceKind: null, invoiceNumber: null, chequeNumber: null, note: '' },
		{ kind: 'transfer', at: NOW, amount: 300, paid: true, title: '', category: null, account: 'صندوق', toAccount: 'بانک ملت', party: null, invoiceKind: null, invoiceNumber: null, chequeNumber: null, note: '' },
		{ kind: 'payment', at: NOW, amount: 600, paid: true, title: '', category: null, account: 'بانک ملت', toAccount: null, party: 'پخش', invoiceKind: null, invoiceNumber: null, chequeNumber: '0007', note: '' }
	],
	cheques: [
		{ kind: 'received', number: '0042', bank: 'ملت', party: 'رضا', category: null, amount: 1200, dueAt: NOON, status: 'pending', settledAt: null, account: null, note: '' },
		{ kind: 'received', number: '43', bank: 'ملی', party: 'رضا', category: null, amount: 50, dueAt: NOON, status: 'bounced', settledAt: NOW, account: null, note: '' },
		{ kind: 'issued', number: '0007', bank: 'ملت', party: 'پخش', category: null, amount: 600, dueAt: NOON, status: 'cleared', settledAt: NOW, account: 'بانک ملت', note: '' },
		{ kind: 'issued', number: '8', bank: '', party: null, category: 'اجاره', amount: 700, dueAt: NOON, status: 'pending', settledAt: null, account: null, note: '' }
	],
	stock: [
		{ at: NOON, code: '0012', product: 'برنج', unit: 'کیلو', kind: 'purchase', quantity: 3000, invoiceNumber: 1, note: '' },
		{ at: NOW, code: '0012', product: 'برنج', unit: 'کیلو', kind: 'sale', quantity: -1500, invoiceNumber: 1, note: '' },
		{ at: NOW, code: '0013', product: 'کسری', unit: 'عدد', kind: 'adjust', quantity: -2000, invoiceNumber: null, note: 'شمارش انبار' }
	]
};

const options = { shopName: 'فروشگاه کاوه', currencyLabel: 'تومان', now: NOW };
const sheets = buildWorkbookSheets(records, options);

function sheetNamed(name: string): SheetSpec {
	const found = sheets.find((s) => s.name === name);
	if (!found) throw new Error(`no sheet ${name}`);
	return found;
}

/** The value under a header in a data row (0-based). */
function value(sheet: SheetSpec, row: number, header: string): CellValue {
	const column = sheet.columns.findIndex((c) => c.header === header || c.header === `${header} (تومان)`);
	if (column < 0) throw new Error(`no column ${header} in ${sheet.name}`);
	return sheet.rows[row][column];
}

describe('sheets', () => {
	it('lists the nine sheets in order, one row per record', () => {
		expect(sheets.map((s) => [s.name, s.rows.length])).toEqual([
			['خلاصه', 14],
			['فاکتورها', 4],
			['اقلام فاکتورها', 2],
			['دخل و خرج', 4],
			['چکها', 4],
			['طرفحسابها', 4],
			['کالاها', 4],
			['حسابها', 3],
			['گردش کالا', 3]
		]);
		for (const sheet of sheets) {
			for (const row of sheet.rows) expect(row).toHaveLength(sheet.columns.length);
		}
	});

	it('heads money columns with the currency, width 17 and the money format', () => {
		const invoices = sheetNamed('فاکتورها');
		expect(invoices.columns.map((c) => c.header)).toEqual([
			'نوع',
			'شماره',
			'تاریخ',
			'طرفحساب',
			'جمع اقلام (تومان)',
			'تخفیف (تومان)',
			'مبلغ نهایی (تومان)',
			'پرداخت همان روز (تومان)',
			'نسیه (تومان)',
			'وضعیت',
			'تاریخ ابطال',
			'توضیحات'
		]);
		for (const sheet of sheets.slice(1)) {
			for (const c of sheet.columns.filter((c) => c.format === 'money')) {
				expect([c.header.endsWith(' (تومان)'), c.width]).toEqual([true, 17]);
			}
		}
		const rial = buildWorkbookSheets(records, { ...options, currencyLabel: 'ریال' });
		expect(rial[5].columns[5].header).toBe('مانده (ریال)');
	});

	it('keeps codes, numbers and phones of text columns as text', () => {
		for (const [sheet, header] of [
			['اقلام فاکتورها', 'کد کالا'],
			['دخل و خرج', 'چک'],
			['چکها', 'شماره'],
			['طرفحسابها', 'تلفن'],
			['کالاها', 'کد'],
			['گردش کالا', 'کد کالا']
		]) {
			expect(sheetNamed(sheet).columns.find((c) => c.header === header)?.format).toBe('text');
		}
		expect(value(sheetNamed('کالاها'), 0, 'کد')).toBe('0012');
		expect(value(sheetNamed('چکها'), 0, 'شماره')).toBe('0042');
	});

	it('leaves a shop without invoices with a header-only invoice sheet', () => {
		const empty = buildWorkbookSheets(
			{ ...records, invoices: [], invoiceLines: [], money: [], cheques: [], stock: [] },
			options
		);
		expect(empty[1].rows).toEqual([]);
		expect(empty[1].columns).toHaveLength(12);
	});
});

describe('summary', () => {
	const summary = sheetNamed('خلاصه');

	it('titles its two columns, the value column in money format without the currency', () => {
		expect(summary.columns).toEqual([
			{ header: 'عنوان', width: 34, format: 'text' },
			{ header: 'مقدار', width: 24, format: 'money' }
		]);
	});

	it('sums active rows only', () => {
		expect(summary.rows).toEqual([
			['نام فروشگاه', 'فروشگاه کاوه'],
			['تاریخ خروجی', '1403/05/12 14:30'],
			['واحد پول', 'تومان'],
			['موجودی همه حسابها', 7500],
			['طلب از طرفحسابها', 700],
			['بدهی به طرفحسابها', 300],
			// 1.5 × 1001 = 1501.5, rounded up; a stock below 0 is worth nothing
			['ارزش موجودی کالا (به قیمت خرید)', 1502],
			['تعداد فاکتورهای فروش (معتبر)', 2],
			['جمع فروش', 3300],
			['تعداد فاکتورهای خرید (معتبر)', 1],
			['جمع خرید', 800],
			['چکهای دریافتی در جریان', 1200],
			['چکهای پرداختی در جریان', 700],
			['هزینههای پرداختنشده', 4000]
		]);
	});

	it('stays exact beyond the safe range of a double', () => {
		const big = 1_000_000_000_000_000;
		const huge = buildWorkbookSheets(
			{
				...records,
				accounts: Array.from({ length: 10 }, (_, i) => ({ ...records.accounts[0], balance: big + i })),
				invoices: Array.from({ length: 10 }, () => ({ ...records.invoices[0], totalAmount: big + 1 })),
				products: [{ ...records.products[0], stock: 1_000_000_000_001, buyPrice: big - 1 }]
			},
			options
		)[0];
		expect(huge.rows[3][1]).toBe(10_000_000_000_000_045n);
		expect(huge.rows[7][1]).toBe(10);
		expect(huge.rows[8][1]).toBe(10_000_000_000_000_010n);
		expect(huge.rows[6][1]).toBe(1_000_000_000_000_999_000_000_000n);
	});
});

describe('stock value', () => {
	it.each([
		[1500, 1001, 1502n],
		[1499, 1001, 1500n],
		[0, 5000, 0n],
		[-3000, 5000, 0n],
		[1, 499, 0n],
		[1, 500, 1n],
		[2_000_000, 1_000_000_000_000_000, 2_000_000_000_000_000_000n]
	])('stock %d at %d is worth %d', (stock, buyPrice, worth) => {
		expect(stockValue({ stock, buyPrice })).toBe(worth);
	});
});

describe('display values', () => {
	it.each([
		['فاکتورها', 0, 'نوع', 'فاکتور فروش'],
		['فاکتورها', 0, 'شماره', 1],
		['فاکتورها', 0, 'تاریخ', '1403/05/12 12:00'],
		['فاکتورها', 0, 'نسیه', 1800],
		['فاکتورها', 1, 'طرفحساب', 'مشتری گذری'],
		['فاکتورها', 2, 'نوع', 'فاکتور خرید'],
		['فاکتورها', 2, 'طرفحساب', ''],
		['فاکتورها', 3, 'نسیه', 0],
		['فاکتورها', 3, 'وضعیت', 'باطل'],
		['فاکتورها', 3, 'تاریخ ابطال', '1403/05/12 14:30'],
		['فاکتورها', 0, 'وضعیت', 'معتبر'],
		['فاکتورها', 0, 'تاریخ ابطال', ''],
		['اقلام فاکتورها', 0, 'مقدار', 1.5],
		['اقلام فاکتورها', 0, 'کد کالا', '0012'],
		['اقلام فاکتورها', 0, 'قیمت تمامشده واحد', 1001],
		['اقلام فاکتورها', 1, 'طرفحساب', ''],
		['اقلام فاکتورها', 1, 'وضعیت فاکتور', 'باطل'],
		['دخل و خرج', 0, 'نوع', 'دریافت'],
		['دخل و خرج', 0, 'جهت', 'ورود'],
		['دخل و خرج', 0, 'پرداختشده', 'بله'],
		['دخل و خرج', 0, 'فاکتور', 'فاکتور فروش 1'],
		['دخل و خرج', 1, 'جهت', 'خروج'],
		['دخل و خرج', 1, 'پرداختشده', 'خیر (یادآوری)'],
		['دخل و خرج', 1, 'حساب', null],
		['دخل و خرج', 1, 'فاکتور', ''],
		['دخل و خرج', 2, 'جهت', 'انتقال'],
		['دخل و خرج', 2, 'به حساب', 'بانک ملت'],
		['دخل و خرج', 3, 'چک', '0007'],
		['چکها', 0, 'نوع', 'دریافتی'],
		['چکها', 0, 'سررسید', '1403/05/12'],
		['چکها', 0, 'وضعیت', 'در جریان'],
		['چکها', 0, 'تاریخ وصول یا برگشت', ''],
		['چکها', 1, 'وضعیت', 'برگشتی'],
		['چکها', 1, 'تاریخ وصول یا برگشت', '1403/05/12 14:30'],
		['چکها', 2, 'نوع', 'پرداختی'],
		['چکها', 2, 'وضعیت', 'وصولشده'],
		['چکها', 2, 'حساب', 'بانک ملت'],
		['چکها', 3, 'دسته (بدون طرفحساب)', 'اجاره'],
		['طرفحسابها', 0, 'وضعیت حساب', 'بدهکار'],
		['طرفحسابها', 1, 'وضعیت حساب', 'بستانکار'],
		['طرفحسابها', 1, 'نوع', 'تأمینکننده'],
		['طرفحسابها', 1, 'مانده اولیه', -50],
		['طرفحسابها', 2, 'وضعیت حساب', 'تسویه'],
		['طرفحسابها', 0, 'حذف شده', ''],
		['طرفحسابها', 3, 'حذف شده', 'حذف شده'],
		['کالاها', 0, 'شمارش موجودی', 'بله'],
		['کالاها', 0, 'موجودی', 1.5],
		['کالاها', 0, 'حد هشدار', 0.25],
		['کالاها', 0, 'ارزش موجودی', 1502],
		['کالاها', 1, 'موجودی', -2],
		['کالاها', 1, 'ارزش موجودی', 0],
		['کالاها', 2, 'شمارش موجودی', 'خیر'],
		['کالاها', 2, 'موجودی', null],
		['کالاها', 2, 'حد هشدار', null],
		['کالاها', 2, 'ارزش موجودی', null],
		['کالاها', 3, 'حذف شده', 'حذف شده'],
		['حسابها', 0, 'نوع', 'صندوق'],
		['حسابها', 1, 'نوع', 'بانک'],
		['حسابها', 2, 'حذف شده', 'حذف شده'],
		['گردش کالا', 0, 'نوع', 'خرید'],
		['گردش کالا', 1, 'نوع', 'فروش'],
		['گردش کالا', 1, 'مقدار (+ ورود، − خروج)', -1.5],
		['گردش کالا', 2, 'نوع', 'شمارش'],
		['گردش کالا', 2, 'شماره فاکتور', null]
	])('%s row %d, %s: %j', (sheet, row, header, expected) => {
		expect(value(sheetNamed(sheet), row, header)).toEqual(expected);
	});

	it('writes the placeholder, once, for a time the calendar cannot reach', () => {
		const spoilt: ExportRecords = {
			...records,
			invoices: [{ ...records.invoices[3], at: 1e13, cancelledAt: Number.NaN }],
			cheques: [{ ...records.cheques[1], dueAt: -1e13, settledAt: 1e13 }]
		};
		const built = buildWorkbookSheets(spoilt, options);
		const cell = (sheet: string, header: string) =>
			value(
				built.find((s) => s.name === sheet)!,
				0,
				header
			);
		expect([cell('فاکتورها', 'تاریخ'), cell('فاکتورها', 'تاریخ ابطال')]).toEqual(['تاریخ نامعتبر', 'تاریخ نامعتبر']);
		expect([cell('چکها', 'سررسید'), cell('چکها', 'تاریخ وصول یا برگشت')]).toEqual(['تاریخ نامعتبر', 'تاریخ نامعتبر']);
	});
});

describe('export', () => {
	function steps(saved: string | null = '/home/kaveh/x.xlsx') {
		return {
			exportRecords: vi.fn(async () => records),
			saveExportFile: vi.fn(async (_name: string, _format: 'xlsx', _bytes: Uint8Array) => saved),
			shopName: () => 'فروشگاه کاوه',
			currencyLabel: () => 'تومان',
			now: () => NOW
		};
	}

	it('saves the workbook under the shop name and the day', async () => {
		const s = steps();
		expect(await exportWorkbook(s)).toBe('/home/kaveh/x.xlsx');
		const [name, format, bytes] = s.saveExportFile.mock.calls[0];
		expect([name, format]).toEqual(['فروشگاه کاوه - 1403-05-12', 'xlsx']);
		expect(Array.from(bytes.subarray(0, 4))).toEqual([0x50, 0x4b, 0x03, 0x04]);
	});

	it('answers null when the save is cancelled', async () => {
		expect(await exportWorkbook(steps(null))).toBeNull();
	});

	it('passes a failure of the export on and saves nothing', async () => {
		const s = steps();
		s.exportRecords.mockRejectedValueOnce('خواندن اطلاعات برای خروجی اکسل ناموفق بود: x');
		await expect(exportWorkbook(s)).rejects.toBe('خواندن اطلاعات برای خروجی اکسل ناموفق بود: x');
		expect(s.saveExportFile).not.toHaveBeenCalled();
	});
});
