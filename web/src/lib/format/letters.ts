// Letter and digit normalisation for typed text and searching.

const PERSIAN_ZERO = 0x06f0;
const ARABIC_INDIC_ZERO = 0x0660;

/** Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits to ASCII. */
export function toLatinDigits(text: string): string {
	return text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (ch) => {
		const code = ch.charCodeAt(0);
		const zero = code >= PERSIAN_ZERO ? PERSIAN_ZERO : ARABIC_INDIC_ZERO;
		return String(code - zero);
	});
}

/** Arabic yeh, alef maksura, kaf and teh marbuta to their Persian forms. */
export function normalizePersianLetters(text: string): string {
	return text.replace(/[\u064a\u0649\u0643\u0629]/g, (ch) => {
		switch (ch) {
			case '\u064a':
			case '\u0649':
				return '\u06cc';
			case '\u0643':
				return '\u06a9';
			default:
				return '\u0647';
		}
	});
}
