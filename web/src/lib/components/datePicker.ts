// The month grid of the Persian date picker.
import { localDayStart, localNoon } from '$lib/format/formatters';
import { persianMonthLength } from '$lib/format/persianCalendar';

export const weekdayHeads = ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج'];

/** Empty cells before the first day (weeks start on Saturday) and the days at 12:00. */
export function monthGrid(monthStart: Date): { blanks: number; days: Date[] } {
	const blanks = (monthStart.getDay() + 1) % 7;
	const length = persianMonthLength(monthStart);
	const days = Array.from({ length }, (_, i) => localNoon(localDayStart(monthStart, i)));
	return { blanks, days };
}
