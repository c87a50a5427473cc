// Long tables draw only the rows near the visible part of the scrolling area;
// spacer rows above and below keep the table at its full height, so the
// scroll bar and the page look as if every row were drawn.

export interface RowRange {
	start: number;
	end: number;
}

/**
 * The rows to draw: `top` and `bottom` are the visible part of the scrolling
 * area measured from the top of the first row, in pixels.
 */
export function rowWindow(
	view: { top: number; bottom: number },
	rowHeight: number,
	count: number,
	overscan = 12
): RowRange {
	if (count <= 0) return { start: 0, end: 0 };
	const height = Math.max(1, rowHeight);
	const first = Math.floor(Math.max(0, view.top) / height);
	const last = Math.ceil(Math.max(0, view.bottom) / height);
	const start = Math.min(count, Math.max(0, first - overscan));
	const end = Math.min(count, Math.max(start, last + overscan));
	return { start, end };
}
