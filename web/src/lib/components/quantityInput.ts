// The quantity field keeps the text as typed and reads it as thousandths.
import { formatQuantity, parseQuantity } from '$lib/format/quantities';

/** The text a quantity is shown as: empty for 0. */
export const shownQuantity = (value: number) => (value === 0 ? '' : formatQuantity(value));

/** The text after the value changed from outside: kept while it still reads as the value. */
export const textForValue = (text: string, value: number) =>
	parseQuantity(text) === value ? text : shownQuantity(value);
