import { describe, expect, it } from 'vitest';
import { amountInWords } from '$lib/invoice/amountInWords';

// 2^53 = 9,007,199,254,740,992 read group by group.
const nearTwoTo53 =
	'نه کوادریلیون و هفت تریلیون و صد و نود و نه میلیارد و دویست و پنجاه و چهار میلیون و هفتصد و چهل هزار و نهصد و نود';

describe('amountInWords', () => {
	it.each<[number | bigint | string, string]>([
		[0, 'صفر'],
		[1000, 'یک هزار'],
		[1_000_000, 'یک میلیون'],
		[-1000, 'منفی یک هزار'],
		[1_250_000, 'یک میلیون و دویست و پنجاه هزار'],
		[19, 'نوزده'],
		[21, 'بیست و یک'],
		[110, 'صد و ده'],
		[999, 'نهصد و نود و نه'],
		[1001, 'یک هزار و یک'],
		[100_100, 'صد هزار و صد'],
		[1_000_000_001, 'یک میلیارد و یک'],
		[1e15, 'یک کوادریلیون'],
		[-1e15, 'منفی یک کوادریلیون'],
		[
			-999_999_999_999_999,
			'منفی نهصد و نود و نه تریلیون و نهصد و نود و نه میلیارد و نهصد و نود و نه میلیون و نهصد و نود و نه هزار و نهصد و نود و نه'
		],
		[Number.MAX_SAFE_INTEGER, nearTwoTo53 + ' و یک'],
		// Past 2^53 - 1 only a bigint or a text of digits still holds the exact amount.
		[2n ** 53n + 1n, nearTwoTo53 + ' و سه'],
		['9007199254740993', nearTwoTo53 + ' و سه'],
		['-9007199254740993', 'منفی ' + nearTwoTo53 + ' و سه'],
		[-(2n ** 53n), 'منفی ' + nearTwoTo53 + ' و دو'],
		[
			10n ** 18n - 1n,
			'نهصد و نود و نه کوادریلیون و نهصد و نود و نه تریلیون و نهصد و نود و نه میلیارد و نهصد و نود و نه میلیون و نهصد و نود و نه هزار و نهصد و نود و نه'
		],
		// Fractions are rounded; a rounded zero has no sign.
		[12.5, 'سیزده'],
		[-0.4, 'صفر'],
		[0n, 'صفر']
	])('%s', (amount, words) => {
		expect(amountInWords(amount)).toBe(words);
	});

	it.each<[number | bigint | string]>([
		// A number past 2^53 - 1 no longer says which amount it was.
		[2 ** 53],
		[1e20],
		// No scale word reaches 10^18.
		[10n ** 18n],
		['1000000000000000000'],
		[Number.NaN],
		[Number.POSITIVE_INFINITY],
		['12a'],
		['']
	])('%s has no words', (amount) => {
		expect(amountInWords(amount)).toBe('');
	});
});
