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
