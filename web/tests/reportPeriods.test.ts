// Cases: the present's anchor of each period; steps back and forth across
// month and year ends and clock changes; the range, title and buckets of a
// day, a month (Esfand of a leap year and of a common one, a month with a
// clock change) and a year.
import { describe, expect, it } from 'vitest';
import {
	chartAriaLabel,
	chartHeading,
	presentAnchor,
	reportRange,
	sameRange,
	stepAnchor,
	type ReportPeriod
} from '$lib/reports/periods';
import { persianParts } from '$lib/format/persianCalendar';

const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h);
const secs = (date: Date) => Math.floor(date.getTime() / 1000);
const hours = (b: { start: number; end: number }) => (b.end - b.start) / 3600;

/** Buckets cover [from, to) with no gap and no overlap. */
function expectTiled(range: ReturnType<typeof reportRange>) {
	expect(range.buckets[0].start).toBe(range.from);
	expect(range.buckets.at(-1)!.end).toBe(range.to);
	range.buckets.forEach((b, i) => {
		expect(b.end).toBeGreaterThan(b.start);
		if (i > 0) expect(b.start).toBe(range.buckets[i - 1].end);
	});
}

describe('anchors of the present', () => {
	it.each<[ReportPeriod, Date, Date]>([
		// 5 Aban 1403, 15:00
		['day', local(2024, 10, 26, 15), local(2024, 10, 26)],
		['month', local(2024, 10, 26, 15), local(2024, 10, 22)],
		['year', local(2024, 10, 26, 15), local(2024, 3, 20)],
		// 30 Esfand 1403, the last day of a leap year, late evening
		['day', local(2025, 3, 20, 23), local(2025, 3, 20)],
		['month', local(2025, 3, 20, 23), local(2025, 2, 19)],
		['year', local(2025, 3, 20, 23), local(2024, 3, 20)],
		// 1 Farvardin 1404, just after midnight
		['month', local(2025, 3, 21, 0), local(2025, 3, 21)],
		['year', local(2025, 3, 21, 0), local(2025, 3, 21)]
	])('%s of %s starts %s', (period, now, anchor) => {
		expect(presentAnchor(period, now)).toEqual(anchor);
	});
});

describe('steps', () => {
	it.each<[ReportPeriod, Date, number, Date]>([
		// a day across the end of Esfand 1403 and back
		['day', local(2025, 3, 20), 1, local(2025, 3, 21)],
		['day', local(2025, 3, 21), -1, local(2025, 3, 20)],
		// 2 Farvardin 1401 began at 01:00 (clock moved forward at midnight); the next day at midnight
		['day', local(2022, 3, 21), 1, local(2022, 3, 22, 1)],
		['day', local(2022, 3, 22, 1), 1, local(2022, 3, 23)],
		['day', local(2022, 3, 23), -2, local(2022, 3, 21)],
		// months across the year's end: Esfand 1403 (30 days), Farvardin 1404
		['month', local(2025, 2, 19), 1, local(2025, 3, 21)],
		['month', local(2025, 3, 21), -1, local(2025, 2, 19)],
		// Farvardin 1403 back to Esfand 1402 (29 days)
		['month', local(2024, 3, 20), -1, local(2024, 2, 20)],
		['month', local(2024, 10, 22), 14, local(2025, 12, 22)],
		['month', local(2024, 10, 22), -14, local(2023, 8, 23)],
		// 1 Farvardin to 1 Farvardin, past leap and common years
		['year', local(2024, 3, 20), 1, local(2025, 3, 21)],
		['year', local(2024, 3, 20), -1, local(2023, 3, 21)],
		['year', local(2024, 3, 20), 3, local(2027, 3, 21)],
		['year', local(2025, 3, 21), -2, local(2023, 3, 21)]
	])('%s from %s by %d is %s', (period, anchor, n, expected) => {
		expect(stepAnchor(period, anchor, n)).toEqual(expected);
	});

	it('walks months back and forth over years to the same anchor, every stop a month start', () => {
		let anchor = local(2024, 10, 22);
		for (let i = 0; i < 30; i++) {
			anchor = stepAnchor('month', anchor, -1);
			expect(persianParts(anchor).day).toBe(1);
			expect(anchor.getHours()).toBe(0);
		}
		expect(anchor).toEqual(stepAnchor('year', stepAnchor('month', local(2024, 10, 22), -6), -2));
		for (let i = 0; i < 30; i++) anchor = stepAnchor('month', anchor, 1);
		expect(anchor).toEqual(local(2024, 10, 22));
	});
});

describe('ranges', () => {
	it('a day: one unlabelled bucket over the whole day, titled with weekday, day, month and year', () => {
		const range = reportRange('day', local(2025, 3, 20));
		expect(range.from).toBe(secs(local(2025, 3, 20)));
		expect(range.to).toBe(secs(local(2025, 3, 21)));
		expect(range.buckets).toEqual([{ start: range.from, end: range.to, label: '' }]);
		for (const part of ['پنجشنبه', '30', 'اسفند', '1403']) expect(range.title).toContain(part);
		expect(chartHeading('day')).toBeNull();
	});

	it('a day of 23 hours at a clock change', () => {
		const range = reportRange('day', local(2022, 3, 22, 1));
		expect(range.to - range.from).toBe(23 * 3600);
		expect(range.to).toBe(secs(local(2022, 3, 23)));
	});

	it.each([
		// anchor, days, title
		[local(2025, 2, 19), 30, 'اسفند 1403'], // Esfand of the leap year 1403
		[local(2024, 2, 20), 29, 'اسفند 1402'],
		[local(2025, 3, 21), 31, 'فروردین 1404'],
		[local(2024, 9, 22), 30, 'مهر 1403']
	])('the month from %s: %d day buckets labelled 1.., titled %s', (anchor, days, title) => {
		const range = reportRange('month', anchor);
		expect(range.title).toBe(title);
		expect(range.buckets.map((b) => b.label)).toEqual(Array.from({ length: days }, (_, i) => String(i + 1)));
		expect(range.buckets.every((b) => hours(b) === 24)).toBe(true);
		expect(range.to).toBe(secs(stepAnchor('month', anchor, 1)));
		expectTiled(range);
		expect(chartHeading('month')).toBe('روز به روز');
	});

	it('Farvardin 1401: 31 buckets though its second day has 23 hours', () => {
		const range = reportRange('month', local(2022, 3, 21));
		expect(range.buckets).toHaveLength(31);
		expect(range.buckets.map(hours).filter((h) => h !== 24)).toEqual([23]);
		expect(hours(range.buckets[1])).toBe(23);
		expectTiled(range);
	});

	it.each([
		// anchor, title, days in the year, days of its Esfand
		[local(2024, 3, 20), 'سال 1403', 366, 30],
		[local(2023, 3, 21), 'سال 1402', 365, 29]
	])('the year from %s: twelve month buckets, titled %s', (anchor, title, days, esfand) => {
		const range = reportRange('year', anchor);
		expect(range.title).toBe(title);
		expect(range.buckets.map((b) => b.label)).toEqual([
			'فروردین',
			'اردیبهشت',
			'خرداد',
			'تیر',
			'مرداد',
			'شهریور',
			'مهر',
			'آبان',
			'آذر',
			'دی',
			'بهمن',
			'اسفند'
		]);
		expect(range.buckets.map((b) => Math.round(hours(b) / 24))).toEqual([
			31,
			31,
			31,
			31,
			31,
			31,
			30,
			30,
			30,
			30,
			30,
			esfand
		]);
		expect(Math.round((range.to - range.from) / 86_400)).toBe(days);
		expectTiled(range);
		expect(chartHeading('year')).toBe('ماه به ماه');
		expect(chartAriaLabel(range.title)).toBe('فروش، هزینه و سود خالص در ' + title);
	});

	it.each<[ReportPeriod]>([['day'], ['month'], ['year']])(
		'a %s beyond the calendar: the placeholder title and no buckets, without throwing',
		(period) => {
			for (const anchor of [new Date(Number.NaN), new Date(1e16)]) {
				const range = reportRange(period, anchor);
				expect(range.title).toBe('تاریخ نامعتبر');
				expect(range.buckets).toEqual([]);
			}
			// The last period the calendar reaches has no end.
			const last = reportRange(period, presentAnchor(period, new Date(8.64e15)));
			expect(last.title).not.toBe('تاریخ نامعتبر');
			expect(last.buckets).toEqual([]);
		}
	);

	it('tells ranges apart by period and bounds', () => {
		const month = reportRange('month', local(2024, 3, 20));
		expect(sameRange(month, reportRange('month', local(2024, 3, 20)))).toBe(true);
		expect(sameRange(month, reportRange('year', local(2024, 3, 20)))).toBe(false);
		expect(sameRange(month, reportRange('month', local(2024, 4, 20)))).toBe(false);
	});
});
