// Ordering, search and quick-add rules of the party picker.
import { filterByQuery, type Party } from '$lib/stores/lookup';

export const SHOWN_ROWS = 200;

export const kindWord = (kind: string) => (kind === 'customer' ? 'مشتری' : 'تأمینکننده');

/** Parties of the picker's kind first; each group keeps the list's order. */
export function orderParties(list: Party[], kind: string): Party[] {
	return [...list.filter((p) => p.kind === kind), ...list.filter((p) => p.kind !== kind)];
}

export function pickerRows(list: Party[], kind: string, query: string) {
	const matches = filterByQuery(orderParties(list, kind), query);
	return {
		rows: matches.slice(0, SHOWN_ROWS),
		total: matches.length,
		hidden: Math.max(0, matches.length - SHOWN_ROWS)
	};
}

/** The name to add, or null when the query is blank or names an existing party. */
export function quickAddName(list: Party[], query: string): string | null {
	const name = query.trim();
	if (!name || list.some((p) => p.name === name)) return null;
	return name;
}

export function moveHighlight(current: number, count: number, step: 1 | -1): number {
	if (count === 0) return current;
	return (current + step + count) % count;
}
