// The workbook of all records: nine right-to-left sheets with Persian headings
// and display values, built from the answer of `export_records`.
//
// - Amounts stay numbers so that the spreadsheet can add them up; quantities
//   become units (1500 thousandths is 1.5); dates are Persian-calendar text.
// - Deleted accounts, parties and products, cancelled invoices, unpaid
//   expenses and cheques of every state are all listed, each with its mark.
// - Sums are exact: they are added as bigints and written as bigints when
//   they leave the safe range of a double.
import {
	balanceLabel,
	chequeStatusLabels,
	dateOfSeconds,
	formatDate,
	formatTime,
	INVALID_DATE_TEXT,
	invoiceKindLabels,
	transactionKindLabels
} from '$lib/format/formatters';
import { QUANTITY_SCALE } from '$lib/format/quantities';
import { buildXlsx, type CellValue, type SheetColumn, type SheetSpec } from '$lib/xlsx/xlsx';
import type { ExportProduct, ExportRecords } from '$lib/api/types';

export interface WorkbookOptions {
	shopName: string;
	/** The currency word, "تومان" or "ریال". */
	currencyLabel: string;
	/** The moment of the export, Unix seconds. */
	now: number;
}

export const invoiceStatusLabels: Record<string, string> = { active: 'معتبر', cancelled: 'باطل' };
export const accountKindLabels: Record<string, string> = { cash: 'صندوق', bank: 'بانک' };
export const partyKindLabels: Record<string, string> = { customer: 'مشتری', supplier: 'تأمینکننده' };
export const chequeKindLabels: Record<string, string> = { received: 'دریافتی', issued: 'پرداختی' };
export const movementKindLabels: Record<string, string> = { sale: 'فروش', purchase: 'خرید', adjust: 'شمارش' };
export const moneyDirectionLabels: Record<string, string> = {
	income: 'ورود',
	receipt: 'ورود',
	expense: 'خروج',
	payment: 'خروج',
	transfer: 'انتقال'
};

const WALK_IN_CUSTOMER = 'مشتری گذری';
const DELETED = 'حذف شده';
const YES = 'بله';
const NO = 'خیر';
const NOT_PAID_YET = 'خیر (یادآوری)';

/** A label from its table; an unknown value is shown as it stands. */
const label = (table: Record<string, string>, value: string) => table[value] ?? value;

/** Date and 24-hour time, "1403/05/12 14:30"; empty for none; the placeholder once for a time the calendar cannot reach. */
export function dateTimeText(seconds: number | null): string {
	if (seconds === null) return '';
	return dateOfSeconds(seconds) ? formatDate(seconds) + ' ' + formatTime(seconds) : INVALID_DATE_TEXT;
}

export function dateText(seconds: number | null): string {
	return seconds === null ? '' : formatDate(seconds);
}

/** Thousandths as a number of units. */
export const units = (thousandths: number) => thousandths / QUANTITY_SCALE;

const yesNo = (value: boolean) => (value ? YES : NO);
const deletedMark = (active: boolean) => (active ? '' : DELETED);

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

/** A number while it is exact as a double, else the bigint itself. */
export function exactValue(value: bigint): number | bigint {
	return value <= MAX_SAFE && value >= -MAX_SAFE ? Number(value) : value;
}

function sumOf<T>(rows: T[], amount: (row: T) => number | bigint): bigint {
	let total = 0n;
	for (const row of rows) total += BigInt(amount(row));
	return total;
}

/**
 * The stock at its buying price: the stock (none when below 0) × the price
 * ÷ 1000, halves rounded up, in whole thousands and remainders like every
 * line amount, but as a bigint so that no product is too large to be exact.
 */
export function stockValue(product: Pick<ExportProduct, 'stock' | 'buyPrice'>): bigint {
	const quantity = BigInt(Math.max(product.stock, 0));
	const price = BigInt(product.buyPrice);
	const scale = BigInt(QUANTITY_SCALE);
	const wholeUnits = quantity / scale;
	const restOfUnit = quantity % scale;
	return wholeUnits * price + restOfUnit * (price / scale) + (restOfUnit * (price % scale) + 500n) / scale;
}

const text = (header: string, width: number): SheetColumn => ({ header, width, format: 'text' });
const number = (header: string, width: number): SheetColumn => ({ header, width, format: 'number' });

function sheet(name: string, columns: SheetColumn[], rows: CellValue[][]): SheetSpec {
	return { name, columns, rows };
}

function summarySheet(records: ExportRecords, options: WorkbookOptions): SheetSpec {
	const activeParties = records.parties.filter((p) => p.active);
	const activeInvoices = (kind: string) => records.invoices.filter((i) => i.kind === kind && i.status === 'active');
	const sales = activeInvoices('sale');
	const purchases = activeInvoices('purchase');
	const pendingCheques = (kind: string) => records.cheques.filter((c) => c.kind === kind && c.status === 'pending');
	const rows: [string, CellValue][] = [
		['نام فروشگاه', options.shopName],
		['تاریخ خروجی', dateTimeText(options.now)],
		['واحد پول', options.currencyLabel],
		[
			'موجودی همه حسابها',
			sumOf(
				records.accounts.filter((a) => a.active),
				(a) => a.balance
			)
		],
		['طلب از طرفحسابها', sumOf(activeParties, (p) => Math.max(p.balance, 0))],
		['بدهی به طرفحسابها', sumOf(activeParties, (p) => -Math.min(p.balance, 0))],
		[
			'ارزش موجودی کالا (به قیمت خرید)',
			sumOf(
				records.products.filter((p) => p.active && p.trackStock),
				stockValue
			)
		],
		['تعداد فاکتورهای فروش (معتبر)', sales.length],
		['جمع فروش', sumOf(sales, (i) => i.totalAmount)],
		['تعداد فاکتورهای خرید (معتبر)', purchases.length],
		['جمع خرید', sumOf(purchases, (i) => i.totalAmount)],
		['چکهای دریافتی در جریان', sumOf(pendingCheques('received'), (c) => c.amount)],
		['چکهای پرداختی در جریان', sumOf(pendingCheques('issued'), (c) => c.amount)],
		[
			'هزینههای پرداختنشده',
			sumOf(
				records.money.filter((m) => !m.paid),
				(m) => m.amount
			)
		]
	];
	return sheet(
		'خلاصه',
		[text('عنوان', 34), { header: 'مقدار', width: 24, format: 'money' }],
		rows.map(([title, value]) => [title, typeof value === 'bigint' ? exactValue(value) : value])
	);
}

/**
 * The nine sheets in order: summary, invoices, invoice lines, money rows,
 * cheques, parties, products, accounts and stock movements.
 */
export function buildWorkbookSheets(records: ExportRecords, options: WorkbookOptions): SheetSpec[] {
	const money = (header: string): SheetColumn => ({
		header: `${header} (${options.currencyLabel})`,
		width: 17,
		format: 'money'
	});

	const invoices = sheet(
		'فاکتورها',
		[
			text('نوع', 12),
			number('شماره', 8),
			text('تاریخ', 17),
			text('طرفحساب', 24),
			money('جمع اقلام'),
			money('تخفیف'),
			money('مبلغ نهایی'),
			money('پرداخت همان روز'),
			money('نسیه'),
			text('وضعیت', 9),
			text('تاریخ ابطال', 17),
			text('توضیحات', 30)
		],
		records.invoices.map((i) => [
			label(invoiceKindLabels, i.kind),
			i.number,
			dateTimeText(i.at),
			i.party ?? (i.kind === 'sale' ? WALK_IN_CUSTOMER : ''),
			i.itemsAmount,
			i.discountAmount,
			i.totalAmount,
			i.paidAmount,
			i.status === 'active' ? i.totalAmount - i.paidAmount : 0,
			label(invoiceStatusLabels, i.status),
			dateTimeText(i.cancelledAt),
			i.note
		])
	);

	const invoiceLines = sheet(
		'اقلام فاکتورها',
		[
			text('نوع فاکتور', 12),
			number('شماره فاکتور', 10),
			text('تاریخ', 17),
			text('طرفحساب', 22),
			text('کد کالا', 10),
			text('شرح', 30),
			number('مقدار', 9),
			text('واحد', 8),
			money('قیمت واحد'),
			money('مبلغ'),
			money('قیمت تمامشده واحد'),
			text('وضعیت فاکتور', 10)
		],
		records.invoiceLines.map((x) => [
			label(invoiceKindLabels, x.kind),
			x.number,
			dateTimeText(x.at),
			x.party ?? '',
			x.code,
			x.title,
			units(x.quantity),
			x.unit,
			x.unitPrice,
			x.totalAmount,
			x.unitCost,
			label(invoiceStatusLabels, x.status)
		])
	);

	const moneyRows = sheet(
		'دخل و خرج',
		[
			text('تاریخ', 17),
			text('نوع', 9),
			text('جهت', 8),
			money('مبلغ'),
			text('پرداختشده', 10),
			text('شرح', 28),
			text('دسته', 16),
			text('حساب', 14),
			text('به حساب', 14),
			text('طرفحساب', 22),
			text('فاکتور', 16),
			text('چک', 12),
			text('توضیحات', 26)
		],
		records.money.map((m) => [
			dateTimeText(m.at),
			label(transactionKindLabels, m.kind),
			label(moneyDirectionLabels, m.kind),
			m.amount,
			m.paid ? YES : NOT_PAID_YET,
			m.title,
			m.category,
			m.account,
			m.toAccount,
			m.party,
			m.invoiceKind !== null && m.invoiceNumber !== null
				? `${label(invoiceKindLabels, m.invoiceKind)} ${m.invoiceNumber}`
				: '',
			m.chequeNumber,
			m.note
		])
	);

	const cheques = sheet(
		'چکها',
		[
			text('نوع', 9),
			text('شماره', 12),
			text('بانک', 12),
			text('طرفحساب', 22),
			text('دسته (بدون طرفحساب)', 18),
			money('مبلغ'),
			text('سررسید', 11),
			text('وضعیت', 10),
			text('تاریخ وصول یا برگشت', 17),
			text('حساب', 14),
			text('توضیحات', 26)
		],
		records.cheques.map((q) => [
			label(chequeKindLabels, q.kind),
			q.number,
			q.bank,
			q.party,
			q.category,
			q.amount,
			dateText(q.dueAt),
			label(chequeStatusLabels, q.status),
			q.status === 'pending' ? '' : dateTimeText(q.settledAt),
			q.account,
			q.note
		])
	);

	const parties = sheet(
		'طرفحسابها',
		[
			text('نام', 24),
			text('نوع', 12),
			text('تلفن', 14),
			text('نشانی', 30),
			money('مانده اولیه'),
			money('مانده'),
			text('وضعیت حساب', 11),
			text('توضیحات', 24),
			text('حذف شده', 9)
		],
		records.parties.map((p) => [
			p.name,
			label(partyKindLabels, p.kind),
			p.phone,
			p.address,
			p.openingBalance,
			p.balance,
			balanceLabel(p.balance),
			p.note,
			deletedMark(p.active)
		])
	);

	const products = sheet(
		'کالاها',
		[
			text('کد', 10),
			text('نام', 30),
			text('واحد', 8),
			money('قیمت فروش'),
			money('قیمت خرید'),
			text('شمارش موجودی', 12),
			number('موجودی', 10),
			number('حد هشدار', 10),
			money('ارزش موجودی'),
			text('حذف شده', 9)
		],
		records.products.map((p) => [
			p.code,
			p.name,
			p.unit,
			p.salePrice,
			p.buyPrice,
			yesNo(p.trackStock),
			p.trackStock ? units(p.stock) : null,
			p.trackStock ? units(p.lowStock) : null,
			p.trackStock ? exactValue(stockValue(p)) : null,
			deletedMark(p.active)
		])
	);

	const accounts = sheet(
		'حسابها',
		[text('نام', 20), text('نوع', 9), money('موجودی اولیه'), money('موجودی'), text('توضیحات', 26), text('حذف شده', 9)],
		records.accounts.map((a) => [
			a.name,
			label(accountKindLabels, a.kind),
			a.openingBalance,
			a.balance,
			a.note,
			deletedMark(a.active)
		])
	);

	const stock = sheet(
		'گردش کالا',
		[
			text('تاریخ', 17),
			text('کد کالا', 10),
			text('کالا', 30),
			text('نوع', 8),
			number('مقدار (+ ورود، − خروج)', 18),
			text('واحد', 8),
			number('شماره فاکتور', 11),
			text('توضیحات', 24)
		],
		records.stock.map((m) => [
			dateTimeText(m.at),
			m.code,
			m.product,
			label(movementKindLabels, m.kind),
			units(m.quantity),
			m.unit,
			m.invoiceNumber,
			m.note
		])
	);

	return [
		summarySheet(records, options),
		invoices,
		invoiceLines,
		moneyRows,
		cheques,
		parties,
		products,
		accounts,
		stock
	];
}

/** What an export needs from the core and the settings. */
export interface WorkbookExportSteps {
	/** `export_records`, called directly (it changes nothing). */
	exportRecords: () => Promise<ExportRecords>;
	/** `save_export_file`: the saved path, or null when the dialog was cancelled. */
	saveExportFile: (fileName: string, format: 'xlsx', bytes: Uint8Array) => Promise<string | null>;
	/** The current shop name and currency word. */
	shopName: () => string;
	currencyLabel: () => string;
	/** Unix seconds; the clock when not given. */
	now?: () => number;
}

/** The proposed file name: the shop name and the day, "کاوه - 1403-05-12". */
export function workbookFileName(shopName: string, now: number): string {
	return `${shopName} - ${formatDate(now).replaceAll('/', '-')}`;
}

/**
 * Reads every record, builds the workbook and offers it to be saved. Answers
 * the saved path, or null when the save was cancelled; a failure of either
 * command rejects with its text.
 */
export async function exportWorkbook(steps: WorkbookExportSteps): Promise<string | null> {
	const records = await steps.exportRecords();
	const now = steps.now ? steps.now() : Math.floor(Date.now() / 1000);
	const shopName = steps.shopName();
	const sheets = buildWorkbookSheets(records, { shopName, currencyLabel: steps.currencyLabel(), now });
	return steps.saveExportFile(workbookFileName(shopName, now), 'xlsx', buildXlsx(sheets));
}
