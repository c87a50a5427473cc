// Persian (solar) calendar arithmetic on local dates, through the web view's Intl.
//
// A date that holds no moment (an Invalid Date, made from a stored time the
// calendar cannot reach) never makes these throw: its parts read 0, its month
// name is the placeholder, its month starts hold no moment either and its
// month has no days.
import { INVALID_DATE_TEXT, isDrawable, localDayStart, onFirstUse } from './formatters';

export interface PersianParts {
	year: number;
	month: number;
	day: number;
}

const DAY_MS = 86_400_000;

const partsFormat = onFirstUse(
	() => new Intl.DateTimeFormat('en-US-u-ca-persian', { year: 'numeric', month: 'numeric', day: 'numeric' })
);
const monthFormat = onFirstUse(() => new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', { month: 'long' }));

export function persianParts(date: Date): PersianParts {
	const out: PersianParts = { year: 0, month: 0, day: 0 };
	if (!isDrawable(date)) return out;
	for (const part of partsFormat().formatToParts(date)) {
		if (part.type === 'year' || part.type === 'month' || part.type === 'day') {
			out[part.type] = Number.parseInt(part.value, 10) || 0;
		}
	}
	return out;
}

export function persianMonthName(date: Date): string {
	return isDrawable(date) ? monthFormat().format(date) : INVALID_DATE_TEXT;
}

export function startOfPersianMonth(date: Date): Date {
	return localDayStart(date, 1 - persianParts(date).day);
}

export function addPersianMonths(date: Date, count: number): Date {
	let month = startOfPersianMonth(date);
	// A month beyond the calendar's reach holds no moment, and neither do the ones after it.
	for (let n = 0; n < Math.abs(count) && isDrawable(month); n++) {
		month = startOfPersianMonth(localDayStart(month, count > 0 ? 32 : -1));
	}
	return month;
}

export function startOfPersianYear(date: Date): Date {
	return addPersianMonths(startOfPersianMonth(date), 1 - persianParts(date).month);
}

/** Number of days of the Persian month that begins at `start`; 0 when there is no such month. */
export function persianMonthLength(start: Date): number {
	const days = Math.round((addPersianMonths(start, 1).getTime() - start.getTime()) / DAY_MS);
	return Number.isNaN(days) ? 0 : days;
}
