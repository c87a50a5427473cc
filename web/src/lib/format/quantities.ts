// Quantities are integer thousandths of a product's unit.
import { formatNumber } from './formatters';
import { toLatinDigits } from './letters';

export const QUANTITY_SCALE = 1000;

/** Reads a typed quantity as thousandths; never negative, 0 when nothing usable. */
export function parseQuantity(input: string): number {
	let text = toLatinDigits(input).trim();
	// "2,5" and "2،50" are decimals; "2,500" is grouping.
	text = text.replace(/[,\u060c\u066c]([0-9]{1,2})$/, '.$1');
	text = text.replace(/[/\u066b]/g, '.');
	text = text.replace(/[^0-9.]/g, '');
	const [whole = '', fraction = ''] = text.split('.');
	const padded = fraction.padEnd(4, '0');
	const result = Number(whole || '0') * QUANTITY_SCALE + Number(padded.slice(0, 3)) + (Number(padded[3]) >= 5 ? 1 : 0);
	return Number.isFinite(result) ? result : 0;
}

/** Thousandths as text with up to three decimals: 1,234.5; 0.005; 12. */
export function formatQuantity(value: number): string {
	const sign = value < 0 ? '-' : '';
	const abs = Math.round(Math.abs(value));
	const whole = Math.trunc(abs / QUANTITY_SCALE);
	const fraction = String(abs % QUANTITY_SCALE)
		.padStart(3, '0')
		.replace(/0+$/, '');
	return sign + formatNumber(whole) + (fraction ? '.' + fraction : '');
}

/**
 * The line amount quantity × price / 1000 with halves rounded up, computed
 * without forming the full product so it stays exact for large amounts.
 */
export function multiplyScaled(quantity: number, price: number): number {
	const r = Math.trunc(quantity / QUANTITY_SCALE);
	const i = quantity % QUANTITY_SCALE;
	const a = Math.trunc(price / QUANTITY_SCALE);
	const o = price % QUANTITY_SCALE;
	return r * price + i * a + Math.trunc((i * o + 500) / QUANTITY_SCALE);
}
