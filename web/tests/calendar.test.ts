import { describe, expect, it } from 'vitest';
import {
	addPersianMonths,
	persianMonthLength,
	persianMonthName,
	persianParts,
	startOfPersianMonth,
	startOfPersianYear
} from '$lib/format/persianCalendar';
import { monthGrid } from '$lib/components/datePicker';

const at = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);

describe('Persian calendar', () => {
	it('reads parts and month names', () => {
		expect(persianParts(at(2024, 10, 26, 12))).toEqual({ year: 1403, month: 8, day: 5 });
		expect(persianParts(at(2025, 3, 21, 12))).toEqual({ year: 1404, month: 1, day: 1 });
		expect(persianMonthName(at(2024, 10, 26))).toBe('آبان');
		expect(persianMonthName(at(2025, 3, 1))).toBe('اسفند');
	});

	it.each([
		// from, months, first day of the resulting month
		[at(2025, 3, 15, 18), 1, at(2025, 3, 21)],
		[at(2025, 3, 20, 23), 1, at(2025, 3, 21)],
		[at(2025, 3, 25, 9), -1, at(2025, 2, 19)],
		[at(2024, 10, 26), 13, at(2025, 11, 22)],
		[at(2024, 10, 26), 0, at(2024, 10, 22)],
		[at(2024, 10, 26), -12, at(2023, 10, 23)]
	])('addPersianMonths(%s, %d) starts %s', (from, count, expected) => {
		expect(addPersianMonths(from, count)).toEqual(expected);
	});

	it('finds the starts of month and year at local midnight', () => {
		expect(startOfPersianMonth(at(2024, 10, 26, 15))).toEqual(at(2024, 10, 22));
		expect(startOfPersianYear(at(2024, 10, 26, 15))).toEqual(at(2024, 3, 20));
	});

	it.each([
		[at(2025, 2, 19), 30, 'Esfand 1403, a leap year'],
		[at(2024, 2, 20), 29, 'Esfand 1402'],
		[at(2024, 3, 20), 31, 'Farvardin 1403'],
		[at(2024, 9, 22), 30, 'Mehr 1403']
	])('month starting %s has %d days (%s)', (start, days) => {
		expect(persianMonthLength(start)).toBe(days);
	});
});

describe('dates that hold no moment', () => {
	// What `new Date(seconds * 1000)` makes of a stored time beyond the calendar's reach.
	const none = [
		['10^13 s', new Date(1e16)],
		['-10^13 s', new Date(-1e16)],
		['NaN', new Date(Number.NaN)]
	] as const;

	it.each(none)('%s: no parts, the placeholder name, no month and no days, without throwing', (_, date) => {
		expect(persianParts(date)).toEqual({ year: 0, month: 0, day: 0 });
		expect(persianMonthName(date)).toBe('تاریخ نامعتبر');
		for (const start of [startOfPersianMonth(date), addPersianMonths(date, 3), startOfPersianYear(date)]) {
			expect(Number.isNaN(start.getTime())).toBe(true);
		}
		expect(persianMonthLength(date)).toBe(0);
		expect(monthGrid(date)).toEqual({ blanks: 0, days: [] });
	});

	it('stops counting months where the calendar ends', () => {
		// 275139/07 is the last month the calendar reaches; the one after holds no moment.
		const last = startOfPersianMonth(new Date(8.64e15));
		expect(persianParts(last)).toEqual({ year: 275139, month: 7, day: 1 });
		expect(Number.isNaN(addPersianMonths(last, 1).getTime())).toBe(true);
		expect(Number.isNaN(addPersianMonths(last, Number.POSITIVE_INFINITY).getTime())).toBe(true);
		expect(persianMonthLength(last)).toBe(0);
	});

	it.each([
		// The first and the last time the core admits, as Tehran's clocks showed them.
		['1900-01-01T00:00:00Z', -2_208_988_800, { year: 1278, month: 10, day: 11 }, at(1899, 12, 22), 30],
		['9999-12-31T23:59:59Z', 253_402_300_799, { year: 9378, month: 10, day: 11 }, at(9999, 12, 22), 30]
	])('%s: parts, month start and length', (_, seconds, parts, start, days) => {
		const date = new Date(seconds * 1000);
		expect(persianParts(date)).toEqual(parts);
		expect(persianMonthName(date)).toBe('دی');
		expect(startOfPersianMonth(date)).toEqual(start);
		expect(persianMonthLength(start)).toBe(days);
	});
});

describe('date picker grid', () => {
	it.each([
		// month start, weekday, blanks before the first day (weeks start on Saturday)
		[at(2025, 2, 19), 'Wednesday', 4, 30],
		[at(2024, 4, 20), 'Saturday', 0, 31],
		[at(2024, 12, 21), 'Saturday', 0, 30],
		[at(2024, 6, 21), 'Friday', 6, 31]
	])('month of %s (%s) has %d blanks and %d days', (start, _weekday, blanks, days) => {
		const grid = monthGrid(start);
		expect(grid.blanks).toBe(blanks);
		expect(grid.days).toHaveLength(days);
		expect(grid.days.every((d) => d.getHours() === 12)).toBe(true);
		expect(persianParts(grid.days[0]).day).toBe(1);
		expect(persianParts(grid.days[days - 1]).day).toBe(days);
	});
});
