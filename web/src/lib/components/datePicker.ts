// The month grid of the Persian date picker.
import { isDrawable, localDayStart, localNoon } from '$lib/format/formatters';
import { persianMonthLength } from '$lib/format/persianCalendar';

export const weekdayHeads = ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج'];

/** Empty cells before the first day (weeks start on Saturday) and the days at 12:00; none for no month. */
export function monthGrid(monthStart: Date): { blanks: number; days: Date[] } {
	if (!isDrawable(monthStart)) return { blanks: 0, days: [] };
	const blanks = (monthStart.getDay() + 1) % 7;
	const length = persianMonthLength(monthStart);
	const days = Array.from({ length }, (_, i) => localNoon(localDayStart(monthStart, i)));
	return { blanks, days };
}
