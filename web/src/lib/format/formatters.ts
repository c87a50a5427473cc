// Money, numbers, dates and labels as the pages show them.

/**
 * A value made on first use and kept. Making an Intl formatter takes milliseconds
 * while the page starts (its locale data loads then), so none is made before a
 * page shows a number or a date.
 */
export function onFirstUse<T>(make: () => T): () => T {
	let value: T | undefined;
	return () => (value ??= make());
}

const groupFormat = onFirstUse(() => new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 }));
const dateFormat = onFirstUse(
	() =>
		new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', {
			year: 'numeric',
			month: '2-digit',
			day: '2-digit'
		})
);
const dateTimeFormat = onFirstUse(
	() =>
		new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', {
			year: 'numeric',
			month: '2-digit',
			day: '2-digit',
			hour: '2-digit',
			minute: '2-digit',
			hourCycle: 'h23'
		})
);
const timeFormat = onFirstUse(
	() => new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
);

const DAY_MS = 86_400_000;

/**
 * Halves toward plus infinity. Math.round does exactly that (unlike adding 0.5
 * and flooring, which goes wrong just below a half and above 2^52); adding 0
 * turns its -0 into 0, which would otherwise be written "-0".
 */
const roundHalfUp = (value: number) => Math.round(value) + 0;

/** Rounded (halves up) and grouped with ASCII digits: 1,250,000. A bigint is written exactly. */
export function formatNumber(value: number | bigint): string {
	return groupFormat().format(typeof value === 'bigint' ? value : roundHalfUp(value));
}

/** A typed or given amount as a non-negative whole number; 0 when nothing usable. */
export function parseAmount(input: string | number): number {
	if (typeof input === 'number') return Number.isFinite(input) ? roundHalfUp(input) : 0;
	const digits = input.split(/[.\u066b]/, 1)[0].replace(/[^0-9]/g, '');
	return digits ? Number(digits) : 0;
}

/**
 * What the pages show in place of a time they cannot draw. A time comes from a
 * stored row, and a file may hold anything: text, null, or seconds beyond the
 * reach of the web view's calendar (about 275,000 years either side of 1970).
 */
export const INVALID_DATE_TEXT = 'تاریخ نامعتبر';

/**
 * What a part of a page shows, in place of its rows or figures, when drawing
 * them failed: never the text for "nothing there", which would be untrue.
 */
export const DRAW_FAILED_TEXT = 'نمایش این بخش ناموفق بود';

/** Whether a date holds a moment at all (an Invalid Date does not). */
export const isDrawable = (date: Date) => date instanceof Date && !Number.isNaN(date.getTime());

/**
 * The moment that `seconds` (Unix seconds) stands for, or null when it stands
 * for none: not a number, not finite, or outside the calendar's reach. Every
 * function that draws or counts with a stored time goes through here, so none
 * of them throws on a value it is given.
 */
export function dateOfSeconds(seconds: unknown): Date | null {
	if (typeof seconds !== 'number') return null;
	const date = new Date(seconds * 1000);
	return isDrawable(date) ? date : null;
}

/** The time drawn by `format`, or the placeholder when there is none to draw. */
export function drawTime(format: Intl.DateTimeFormat, seconds: unknown): string {
	const date = dateOfSeconds(seconds);
	return date ? format.format(date) : INVALID_DATE_TEXT;
}

export function formatDate(seconds: number): string {
	return drawTime(dateFormat(), seconds);
}

export function formatDateTime(seconds: number): string {
	return drawTime(dateTimeFormat(), seconds);
}

export function formatTime(seconds: number): string {
	return drawTime(timeFormat(), seconds);
}

export function toUnixSeconds(date: Date): number {
	return Math.floor(date.getTime() / 1000);
}

export function localNoon(date: Date): Date {
	return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 12, 0, 0, 0);
}

export function localDayStart(date: Date, days = 0): Date {
	return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, 0, 0, 0, 0);
}

export function sameLocalDay(a: Date, b: Date): boolean {
	return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Today's pick keeps the moment of saving; any other day is stored at 12:00. */
export function timestampForPickedDate(date: Date): number {
	const now = new Date();
	return sameLocalDay(date, now) ? toUnixSeconds(now) : toUnixSeconds(localNoon(date));
}

/** Calendar days from today to the day of `seconds`; null for a time that is no day (see `dateOfSeconds`). */
export function dayOffsetFromToday(seconds: number): number | null {
	const date = dateOfSeconds(seconds);
	if (!date) return null;
	// The start of the calendar's first day may lie before its reach.
	const day = localDayStart(date).getTime();
	if (Number.isNaN(day)) return null;
	const today = localDayStart(new Date()).getTime();
	// Rounding absorbs days of 23 or 25 hours.
	return Math.round((day - today) / DAY_MS);
}

export function relativeDayLabel(seconds: number): string {
	const n = dayOffsetFromToday(seconds);
	if (n === null) return INVALID_DATE_TEXT;
	if (n === 0) return 'امروز';
	if (n === 1) return 'فردا';
	if (n === -1) return 'دیروز';
	// The count of past days is shown without its sign.
	if (n < -1) return `${Math.abs(n)} روز پیش`;
	return `${n} روز دیگر`;
}

export const transactionKindLabels: Record<string, string> = {
	income: 'درآمد',
	expense: 'هزینه',
	transfer: 'انتقال',
	receipt: 'دریافت',
	payment: 'پرداخت'
};

export const invoiceKindLabels: Record<string, string> = {
	sale: 'فاکتور فروش',
	purchase: 'فاکتور خرید'
};

export const statementKindLabels: Record<string, string> = {
	opening: 'مانده اولیه',
	sale: 'فاکتور فروش',
	purchase: 'فاکتور خرید',
	receipt: 'دریافت',
	payment: 'پرداخت',
	cheque_received: 'چک دریافتی (در جریان)',
	cheque_issued: 'چک پرداختی (در جریان)'
};

export const chequeStatusLabels: Record<string, string> = {
	pending: 'در جریان',
	cleared: 'وصولشده',
	bounced: 'برگشتی'
};

export interface TransactionTitleRow {
	kind: string;
	title?: string | null;
	invoiceNumber?: number | null;
	invoiceKind?: string | null;
	toAccountName?: string | null;
	partyName?: string | null;
	categoryName?: string | null;
}

export function transactionTitle(row: TransactionTitleRow): string {
	if (row.invoiceNumber && row.invoiceKind) {
		const label = invoiceKindLabels[row.invoiceKind] ?? row.invoiceKind;
		return `${label} شماره ${row.invoiceNumber}`;
	}
	if (row.title) return row.title;
	if (row.kind === 'transfer') return 'انتقال به ' + (row.toAccountName ?? 'حساب دیگر');
	if (row.kind === 'receipt') return 'دریافت از ' + (row.partyName ?? 'طرفحساب');
	if (row.kind === 'payment') return 'پرداخت به ' + (row.partyName ?? 'طرفحساب');
	return row.categoryName ?? transactionKindLabels[row.kind] ?? row.kind;
}

export function balanceLabel(balance: number): string {
	if (balance > 0) return 'بدهکار';
	if (balance < 0) return 'بستانکار';
	return 'تسویه';
}

export function kindSign(kind: string): number {
	if (kind === 'income' || kind === 'receipt') return 1;
	if (kind === 'transfer') return 0;
	return -1;
}
