// An amount of money written out in Persian words, as printed under an
// invoice's total ("یک میلیون و دویست و پنجاه هزار").
//
// Amounts reach the pages as JSON numbers, exact up to 2^53 - 1, which covers
// every amount the core accepts (at most 10^15 either way). A bigint or a text
// of digits is written exactly whatever its size, up to the largest scale word
// (below 10^18); a number past 2^53 - 1 is no longer the amount it stood for,
// so it gives no words at all rather than wrong ones.

const ONES = [
	'',
	'یک',
	'دو',
	'سه',
	'چهار',
	'پنج',
	'شش',
	'هفت',
	'هشت',
	'نه',
	'ده',
	'یازده',
	'دوازده',
	'سیزده',
	'چهارده',
	'پانزده',
	'شانزده',
	'هفده',
	'هجده',
	'نوزده'
];
const TENS = ['', '', 'بیست', 'سی', 'چهل', 'پنجاه', 'شصت', 'هفتاد', 'هشتاد', 'نود'];
const HUNDREDS = ['', 'صد', 'دویست', 'سیصد', 'چهارصد', 'پانصد', 'ششصد', 'هفتصد', 'هشتصد', 'نهصد'];
const SCALES = ['', 'هزار', 'میلیون', 'میلیارد', 'تریلیون', 'کوادریلیون'];

/** 1..999 in words, the parts joined by " و ". */
function groupInWords(group: number): string {
	const words: string[] = [];
	if (group >= 100) words.push(HUNDREDS[Math.floor(group / 100)]);
	const rest = group % 100;
	if (rest >= 20) {
		words.push(TENS[Math.floor(rest / 10)]);
		if (rest % 10 !== 0) words.push(ONES[rest % 10]);
	} else if (rest >= 1) {
		words.push(ONES[rest]);
	}
	return words.join(' و ');
}

/** The amount as a sign and an exact magnitude, or null when it has none. */
function exactAmount(amount: number | bigint | string): { negative: boolean; magnitude: bigint } | null {
	if (typeof amount === 'bigint') {
		return { negative: amount < 0n, magnitude: amount < 0n ? -amount : amount };
	}
	if (typeof amount === 'string') {
		const match = /^\s*([+-]?)(\d+)\s*$/.exec(amount);
		if (!match) return null;
		return { negative: match[1] === '-', magnitude: BigInt(match[2]) };
	}
	if (!Number.isFinite(amount)) return null;
	const rounded = Math.round(Math.abs(amount));
	if (rounded > Number.MAX_SAFE_INTEGER) return null;
	return { negative: amount < 0, magnitude: BigInt(rounded) };
}

/**
 * The amount in Persian words: 0 is "صفر", 1000 "یک هزار", -1000
 * "منفی یک هزار". A fractional number is rounded first. Empty when the amount
 * cannot be written exactly (see above).
 */
export function amountInWords(amount: number | bigint | string): string {
	const exact = exactAmount(amount);
	if (!exact) return '';
	let rest = exact.magnitude;
	if (rest === 0n) return 'صفر';

	const parts: string[] = [];
	for (let scale = 0; rest > 0n; scale++) {
		if (scale >= SCALES.length) return '';
		const group = Number(rest % 1000n);
		rest /= 1000n;
		if (group === 0) continue;
		const words = groupInWords(group);
		parts.unshift(scale === 0 ? words : `${words} ${SCALES[scale]}`);
	}
	return (exact.negative ? 'منفی ' : '') + parts.join(' و ');
}
