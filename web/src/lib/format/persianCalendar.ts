// Persian (solar) calendar arithmetic on local dates, through the web view's Intl.
import { localDayStart, onFirstUse } from './formatters';

export interface PersianParts {
	year: number;
	month: number;
	day: number;
}

const partsFormat = onFirstUse(
	() => new Intl.DateTimeFormat('en-US-u-ca-persian', { year: 'numeric', month: 'numeric', day: 'numeric' })
);
const monthFormat = onFirstUse(() => new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', { month: 'long' }));

export function persianParts(date: Date): PersianParts {
	const out: PersianParts = { year: 0, month: 0, day: 0 };
	for (const part of partsFormat().formatToParts(date)) {
		if (part.type === 'year' || part.type === 'month' || part.type === 'day') {
			out[part.type] = Number.parseInt(part.value, 10) || 0;
		}
	}
	return out;
}

export function persianMonthName(date: Date): string {
	return monthFormat().format(date);
}

export function startOfPersianMonth(date: Date): Date {
	return localDayStart(date, 1 - persianParts(date).day);
}

export function addPersianMonths(date: Date, count: number): Date {
	let month = startOfPersianMonth(date);
	for (let n = 0; n < Math.abs(count); n++) {
		month = startOfPersianMonth(localDayStart(month, count > 0 ? 32 : -1));
	}
	return month;
}

export function startOfPersianYear(date: Date): Date {
	return addPersianMonths(startOfPersianMonth(date), 1 - persianParts(date).month);
}

/** Number of days of the Persian month that begins at `start`. */
export function persianMonthLength(start: Date): number {
	return Math.round((addPersianMonths(start, 1).getTime() - start.getTime()) / 86_400_000);
}
