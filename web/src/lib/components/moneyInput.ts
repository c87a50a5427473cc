// Typing rules of the money field: a grouped whole amount, never above the
// ledger's bound, with the caret kept beside the digit the user typed.
import { formatNumber, parseAmount } from '$lib/format/formatters';

export const MAX_AMOUNT = 1_000_000_000_000_000;

export const shownAmount = (amount: number) => (amount === 0 ? '' : formatNumber(amount));

export interface MoneyEdit {
	value: number;
	text: string;
	caret: number;
	refused: boolean;
}

/**
 * Re-reads the field after an input event. `text` and `caret` are the field as
 * the user left it; `previous` is what it showed before. An amount above
 * MAX_AMOUNT is refused: the previous text and amount come back.
 */
export function editMoney(text: string, caret: number, previous: { text: string; value: number }): MoneyEdit {
	const amount = parseAmount(text);
	if (amount > MAX_AMOUNT) {
		const inserted = Math.max(0, text.length - previous.text.length);
		return {
			value: previous.value,
			text: previous.text,
			caret: Math.min(previous.text.length, Math.max(0, caret - inserted)),
			refused: true
		};
	}
	const shown = shownAmount(amount);
	// Count the significant digits left of the caret in the kept part, then
	// put the caret after as many digits of the new text.
	const kept = text.split(/[.\u066b]/, 1)[0];
	const before = kept.slice(0, Math.min(caret, kept.length)).replace(/[^0-9]/g, '');
	const leadingZeros = kept.replace(/[^0-9]/g, '').match(/^0*/)?.[0].length ?? 0;
	let digitsLeft = Math.max(0, before.length - Math.min(leadingZeros, before.length));
	let position = 0;
	while (position < shown.length && digitsLeft > 0) {
		if (/[0-9]/.test(shown[position])) digitsLeft--;
		position++;
	}
	return { value: amount, text: shown, caret: position, refused: false };
}
