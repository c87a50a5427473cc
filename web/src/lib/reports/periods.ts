// The ranges of the reports page: a day, a Persian month or a Persian year,
// each fixed by its anchor (the local midnight it starts at), with the steps
// of the previous and next buttons, the title of the range and the time
// buckets its figures and chart are split into.
//
// Anchors are always the start of their period: the present's day, month or
// year start, and every step from one lands on another (a day moves by
// calendar days, so a day of 23 or 25 hours stays whole; a month or year
// moves to the first of a Persian month).
import { INVALID_DATE_TEXT, isDrawable, localDayStart, onFirstUse, toUnixSeconds } from '$lib/format/formatters';
import {
	addPersianMonths,
	persianMonthName,
	persianParts,
	startOfPersianMonth,
	startOfPersianYear
} from '$lib/format/persianCalendar';
import { dayBuckets, type ReportBucket } from './reportAggregator';

export type ReportPeriod = 'day' | 'month' | 'year';

export const DEFAULT_PERIOD: ReportPeriod = 'month';

export const periodOptions: { value: ReportPeriod; label: string }[] = [
	{ value: 'day', label: 'روز' },
	{ value: 'month', label: 'ماه' },
	{ value: 'year', label: 'سال' }
];

export function isReportPeriod(value: string): value is ReportPeriod {
	return value === 'day' || value === 'month' || value === 'year';
}

const DAY_MS = 86_400_000;

const dayTitleFormat = onFirstUse(
	() =>
		new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', {
			weekday: 'long',
			day: 'numeric',
			month: 'long',
			year: 'numeric'
		})
);

/** The anchor of the period that holds `now`: its day, its Persian month's first day, or 1 Farvardin. */
export function presentAnchor(period: ReportPeriod, now: Date = new Date()): Date {
	switch (period) {
		case 'day':
			return localDayStart(now);
		case 'month':
			return startOfPersianMonth(now);
		case 'year':
			return startOfPersianYear(now);
	}
}

/** The anchor `n` periods away (n < 0 goes back); there is no limit either way. */
export function stepAnchor(period: ReportPeriod, anchor: Date, n: number): Date {
	switch (period) {
		case 'day':
			return localDayStart(anchor, n);
		case 'month':
			return addPersianMonths(anchor, n);
		case 'year':
			return addPersianMonths(anchor, 12 * n);
	}
}

/** The title of the range: the weekday and date, "month year", or "سال year"; the placeholder for no range. */
export function periodTitle(period: ReportPeriod, anchor: Date): string {
	if (!isDrawable(anchor)) return INVALID_DATE_TEXT;
	switch (period) {
		case 'day':
			return dayTitleFormat().format(anchor);
		case 'month':
			return `${persianMonthName(anchor)} ${persianParts(anchor).year}`;
		case 'year':
			return `سال ${persianParts(anchor).year}`;
	}
}

export interface ReportRange {
	period: ReportPeriod;
	anchor: Date;
	/** The first instant after the range: the anchor one step on. */
	end: Date;
	/** Unix seconds of anchor and end: the range [from, to) asked of the core. */
	from: number;
	to: number;
	title: string;
	/**
	 * Cover [from, to) exactly, in order: one for a day, one per day of a month,
	 * one per month of a year; none for a range beyond the calendar's reach.
	 */
	buckets: ReportBucket[];
}

function monthStarts(first: Date, count: number): Date[] {
	const starts = [first];
	for (let i = 1; i <= count; i++) starts.push(addPersianMonths(starts[i - 1], 1));
	return starts;
}

function rangeBuckets(period: ReportPeriod, anchor: Date, end: Date): ReportBucket[] {
	// A range beyond the calendar's reach has no days to split.
	if (!isDrawable(anchor) || !isDrawable(end)) return [];
	switch (period) {
		case 'day':
			return [{ start: toUnixSeconds(anchor), end: toUnixSeconds(end), label: '' }];
		case 'month': {
			// 29, 30 or 31 days; rounding absorbs a day of 23 or 25 hours.
			const days = Math.round((end.getTime() - anchor.getTime()) / DAY_MS);
			return dayBuckets(anchor, days, (day) => String(persianParts(day).day));
		}
		case 'year': {
			const starts = monthStarts(anchor, 12);
			return starts.slice(0, 12).map((start, i) => ({
				start: toUnixSeconds(start),
				end: toUnixSeconds(starts[i + 1]),
				label: persianMonthName(start)
			}));
		}
	}
}

/** Everything the page needs to ask for and show the period that starts at `anchor`. */
export function reportRange(period: ReportPeriod, anchor: Date): ReportRange {
	const end = stepAnchor(period, anchor, 1);
	return {
		period,
		anchor,
		end,
		from: toUnixSeconds(anchor),
		to: toUnixSeconds(end),
		title: periodTitle(period, anchor),
		buckets: rangeBuckets(period, anchor, end)
	};
}

/** Whether two ranges ask for the same rows. */
export function sameRange(a: ReportRange, b: ReportRange): boolean {
	return a.period === b.period && a.from === b.from && a.to === b.to;
}

/** The heading of the chart card, or null for a day, which has no chart. */
export function chartHeading(period: ReportPeriod): string | null {
	switch (period) {
		case 'day':
			return null;
		case 'month':
			return 'روز به روز';
		case 'year':
			return 'ماه به ماه';
	}
}

export function chartAriaLabel(title: string): string {
	return `فروش، هزینه و سود خالص در ${title}`;
}
