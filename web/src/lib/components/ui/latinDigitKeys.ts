import { toLatinDigits } from '$lib/format/letters';

const NATIVE_DIGIT = /^[\u06f0-\u06f9\u0660-\u0669]$/;

/**
 * The pass-code cells check every key press against "only ASCII digits" before
 * anything is typed, so the digits of a Persian or Arabic keyboard would never
 * reach the field. Listened to in the capture phase around the cells: such a key
 * is typed as its ASCII digit instead, through the ordinary input path.
 */
export function typeLatinDigit(event: KeyboardEvent): void {
	if (event.ctrlKey || event.metaKey || event.altKey) return;
	if (!NATIVE_DIGIT.test(event.key)) return;
	event.preventDefault();
	event.stopPropagation();
	document.execCommand('insertText', false, toLatinDigits(event.key));
}
