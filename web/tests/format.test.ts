import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	dayOffsetFromToday,
	formatDate,
	formatDateTime,
	formatNumber,
	formatTime,
	localDayStart,
	parseAmount,
	relativeDayLabel,
	timestampForPickedDate,
	toUnixSeconds,
	transactionTitle,
	balanceLabel,
	kindSign
} from '$lib/format/formatters';
import { formatQuantity, multiplyScaled, parseQuantity } from '$lib/format/quantities';
import { normalizePersianLetters, toLatinDigits } from '$lib/format/letters';

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
const secs = (date: Date) => Math.floor(date.getTime() / 1000);

it('runs in the pinned time zone', () => {
	expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Asia/Tehran');
});

describe('amounts', () => {
	it.each([
		['1,250,000', 1_250_000],
		['12.99', 12],
		['12٫99', 12],
		['-500', 500],
		['', 0],
		['abc', 0],
		['۱۲۳', 0],
		[12.5, 13],
		[0.49999999999999994, 0],
		[-0.4, 0],
		[4_503_599_627_370_497, 4_503_599_627_370_497],
		[Number.NaN, 0],
		[Number.POSITIVE_INFINITY, 0]
	])('parseAmount(%j) = %d', (input, expected) => {
		expect(parseAmount(input)).toBe(expected);
	});

	it.each([
		[1_250_000, '1,250,000'],
		[0, '0'],
		[2.5, '3'],
		[-2.5, '-2'],
		[-1_234_567, '-1,234,567'],
		[1e15, '1,000,000,000,000,000'],
		// Adding 0.5 before flooring rounds these wrongly in floating point.
		[0.49999999999999994, '0'],
		[4_503_599_627_370_497, '4,503,599,627,370,497'],
		[-0.4, '0']
	])('formatNumber(%d) = %s', (value, expected) => {
		expect(formatNumber(value)).toBe(expected);
	});
});

describe('quantities', () => {
	it.each([
		['', 0],
		['.', 0],
		['1.5', 1500],
		['1,5', 1500],
		['1،25', 1250],
		['۱٫۲۵', 1250],
		['١٫٢٥', 1250],
		['1/2', 1200],
		['1,500', 1_500_000],
		['12,345,67', 12_345_670],
		['0.0005', 1],
		['0.0004', 0],
		['0.00049', 0],
		['0.9995', 1000],
		['2.9996', 3000],
		['1.2.3', 1200],
		['-3', 3000],
		['kg', 0],
		['  2٬5  ', 2500]
	])('parseQuantity(%j) = %d', (input, expected) => {
		expect(parseQuantity(input)).toBe(expected);
	});

	it.each([
		[1500, '1.5'],
		[1000, '1'],
		[1_234_567, '1,234.567'],
		[5, '0.005'],
		[-250, '-0.25'],
		[0, '0'],
		[10, '0.01'],
		[1_000_000, '1,000'],
		[-1500, '-1.5'],
		[1050, '1.05']
	])('formatQuantity(%d) = %s', (value, expected) => {
		expect(formatQuantity(value)).toBe(expected);
	});

	it.each([
		[1000, 5000, 5000],
		[1500, 7, 11],
		[1, 499, 0],
		[1, 500, 1],
		[333, 3, 1],
		[2_500_000, 1_000_000, 2_500_000_000],
		// quantity × price exceeds 2^53 here; the split keeps it exact.
		[999_999_999, 999_999_999, 999_999_998_000_000]
	])('multiplyScaled(%d, %d) = %d', (q, p, expected) => {
		expect(multiplyScaled(q, p)).toBe(expected);
	});
});

describe('letters and digits', () => {
	it('turns Persian and Arabic-Indic digits into ASCII and leaves the rest', () => {
		expect(toLatinDigits('۰۱۲۳۴۵۶۷۸۹ ٠١٢٣٤٥٦٧٨٩ abc ی')).toBe('0123456789 0123456789 abc ی');
	});

	it('replaces Arabic letter forms only', () => {
		expect(normalizePersianLetters('كتاب علي ى مدرسة 12 x')).toBe('کتاب علی ی مدرسه 12 x');
	});
});

describe('dates and days', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		vi.setSystemTime(at(2024, 10, 26, 15, 30));
	});
	afterEach(() => vi.useRealTimers());

	it('formats Persian-calendar dates and times with ASCII digits', () => {
		const t = secs(at(2024, 10, 26, 9, 5));
		expect(formatDate(t)).toBe('1403/08/05');
		expect(formatTime(t)).toBe('09:05');
		expect(formatDateTime(t)).toMatch(/^1403\/08\/05.*09:05$/);
		expect(formatDate(secs(at(2025, 3, 20, 12)))).toBe('1403/12/30');
	});

	it.each([
		[at(2024, 10, 25, 23, 59), 'دیروز'],
		[at(2024, 10, 26, 0, 0), 'امروز'],
		[at(2024, 10, 26, 23, 59), 'امروز'],
		[at(2024, 10, 27, 8, 0), 'فردا'],
		[at(2024, 10, 28, 0, 1), '2 روز دیگر'],
		[at(2024, 10, 23, 12, 0), '3 روز پیش'],
		[at(2023, 10, 26, 12, 0), '366 روز پیش']
	])('relativeDayLabel(%s) = %s', (date, expected) => {
		expect(relativeDayLabel(secs(date))).toBe(expected);
	});

	it('counts calendar days across the old daylight-saving change', () => {
		vi.setSystemTime(at(2021, 3, 23, 10));
		// 22 March 2021 had 23 hours in Tehran.
		expect(relativeDayLabel(secs(at(2021, 3, 21, 23, 30)))).toBe('2 روز پیش');
		expect(toUnixSeconds(localDayStart(at(2021, 3, 21, 23, 30), 2))).toBe(secs(at(2021, 3, 23, 0, 0)));
	});

	it('stores today at the moment of saving and other days at 12:00', () => {
		expect(timestampForPickedDate(at(2024, 10, 26, 12))).toBe(secs(at(2024, 10, 26, 15, 30)));
		expect(timestampForPickedDate(at(2024, 10, 25, 0))).toBe(secs(at(2024, 10, 25, 12)));
		expect(timestampForPickedDate(at(2024, 11, 2, 23))).toBe(secs(at(2024, 11, 2, 12)));
	});

	it('truncates to whole seconds toward minus infinity', () => {
		expect(toUnixSeconds(new Date(-1500))).toBe(-2);
		expect(toUnixSeconds(new Date(1999))).toBe(1);
	});
});

describe('times that cannot be drawn', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		vi.setSystemTime(at(2024, 10, 26, 15, 30));
	});
	afterEach(() => vi.useRealTimers());

	// A file may hold any value where a time belongs; JavaScript's dates reach
	// 8.64e15 ms either side of 1970 and no further.
	it.each([
		['10^13 s', 1e13],
		['-10^13 s', -1e13],
		['one second past the reach', 8.64e12 + 1],
		['NaN', Number.NaN],
		['Infinity', Number.POSITIVE_INFINITY],
		['-Infinity', Number.NEGATIVE_INFINITY],
		['a text of digits', '1729900000'],
		['null', null],
		['undefined', undefined]
	])('%s: every text is the placeholder and there is no day', (_, value) => {
		const seconds = value as number;
		for (const draw of [formatDate, formatDateTime, formatTime, relativeDayLabel]) {
			expect(draw(seconds)).toBe('تاریخ نامعتبر');
		}
		expect(dayOffsetFromToday(seconds)).toBeNull();
	});

	it.each([
		// 03:25:44 in Tehran, whose clocks then ran on local mean time.
		['1900-01-01T00:00:00Z, the first time the core admits', -2_208_988_800, '1278/10/11', '03:25', '45589 روز پیش'],
		['9999-12-31T23:59:59Z, the last', 253_402_300_799, '9378/10/11', '03:29', '2912875 روز دیگر'],
		['an ordinary afternoon', secs(at(2024, 10, 26, 9, 5)), '1403/08/05', '09:05', 'امروز']
	])('%s is drawn as a date', (_, seconds, date, time, relative) => {
		expect(formatDate(seconds)).toBe(date);
		expect(formatTime(seconds)).toBe(time);
		expect(formatDateTime(seconds)).toBe(`${date}, ${time}`);
		expect(relativeDayLabel(seconds)).toBe(relative);
	});

	it('draws the ends of the reach, and has no day where the first day starts beyond it', () => {
		expect(formatDate(8.64e12)).toBe('275139/07/12');
		expect(dayOffsetFromToday(8.64e12)).toBeGreaterThan(99_000_000);
		// The very first moment is 03:25 in Tehran; that day's midnight lies before the reach.
		expect(formatDate(-8.64e12)).toMatch(/272442\/01\/10$/);
		expect(dayOffsetFromToday(-8.64e12)).toBeNull();
		expect(relativeDayLabel(-8.64e12)).toBe('تاریخ نامعتبر');
		expect(dayOffsetFromToday(-8.64e12 + 86_400)).toBeLessThan(-99_000_000);
	});
});

describe('labels', () => {
	it.each([
		[{ kind: 'income', invoiceNumber: 12, invoiceKind: 'sale', title: 'x' }, 'فاکتور فروش شماره 12'],
		[{ kind: 'receipt', invoiceNumber: 12, invoiceKind: '' }, 'دریافت از طرفحساب'],
		[{ kind: 'expense', title: 'اجاره خرداد' }, 'اجاره خرداد'],
		[{ kind: 'transfer', toAccountName: null }, 'انتقال به حساب دیگر'],
		[{ kind: 'transfer', toAccountName: 'صندوق' }, 'انتقال به صندوق'],
		[{ kind: 'receipt', partyName: 'رضا' }, 'دریافت از رضا'],
		[{ kind: 'payment' }, 'پرداخت به طرفحساب'],
		[{ kind: 'payment', partyName: '' }, 'پرداخت به '],
		[{ kind: 'expense', categoryName: 'قبوض' }, 'قبوض'],
		[{ kind: 'expense' }, 'هزینه']
	])('transactionTitle(%j) = %s', (row, expected) => {
		expect(transactionTitle(row)).toBe(expected);
	});

	it('names balances and money directions', () => {
		expect([5, -5, 0].map(balanceLabel)).toEqual(['بدهکار', 'بستانکار', 'تسویه']);
		expect(['income', 'receipt', 'transfer', 'expense', 'payment'].map(kindSign)).toEqual([1, 1, 0, -1, -1]);
	});
});
