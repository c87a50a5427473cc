// The rows a long table draws for a view of the scrolling area.
import { describe, expect, it } from 'vitest';
import { rowWindow } from '$lib/components/rowWindow';

describe('row window', () => {
	it.each([
		['table below the view', { top: -900, bottom: -100 }, 100, 3000, 2, { start: 0, end: 2 }],
		['top of the table', { top: -200, bottom: 700 }, 50, 3000, 2, { start: 0, end: 16 }],
		['scrolled into the middle', { top: 5000, bottom: 5900 }, 50, 3000, 2, { start: 98, end: 120 }],
		['past the last row', { top: 200_000, bottom: 200_900 }, 50, 3000, 2, { start: 3000, end: 3000 }],
		['fewer rows than the view holds', { top: 0, bottom: 900 }, 50, 5, 6, { start: 0, end: 5 }],
		['no rows', { top: 0, bottom: 900 }, 50, 0, 6, { start: 0, end: 0 }],
		['a row height of 0 is taken as 1', { top: 0, bottom: 10 }, 0, 100, 0, { start: 0, end: 10 }]
	])('%s', (_, view, height, count, overscan, range) => {
		expect(rowWindow(view, height, count, overscan)).toEqual(range);
	});
});
