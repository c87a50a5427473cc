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

export function formatDate(seconds: number): string {
	return dateFormat().format(new Date(seconds * 1000));
}

export function formatDateTime(seconds: number): string {
	return dateTimeFormat().format(new Date(seconds * 1000));
}

export function formatTime(seconds: number): string {
	return timeFormat().format(new Date(seconds * 1000));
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

export function dayOffsetFromToday(seconds: number): number {
	const day = localDayStart(new Date(seconds * 1000)).getTime();
	const today = localDayStart(new Date()).getTime();
	// Rounding absorbs days of 23 or 25 hours.
	return Math.round((day - today) / DAY_MS);
}

export function relativeDayLabel(seconds: number): string {
	const n = dayOffsetFromToday(seconds);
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
