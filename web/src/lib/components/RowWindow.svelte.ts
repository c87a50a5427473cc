// Follows the scrolling area of the pages and tells a table body which of its
// rows to draw (see rowWindow.ts).
import { rowWindow } from './rowWindow';

export class RowWindowState {
	start = $state(0);
	end = $state(40);
	rowHeight = $state(57);
	#count = 0;
	#body: HTMLElement | null = null;

	/** Sets the number of rows; the window is recomputed. */
	setCount(count: number) {
		this.#count = count;
		this.update();
	}

	update() {
		const body = this.#body;
		const area = body?.closest('#app-main') ?? null;
		if (!body || !area) {
			this.start = 0;
			this.end = Math.min(this.#count, 40);
			return;
		}
		const row = body.querySelector<HTMLElement>('tr[data-row]');
		if (row && row.offsetHeight > 0) this.rowHeight = row.offsetHeight;
		const bodyTop = body.getBoundingClientRect().top;
		const areaRect = area.getBoundingClientRect();
		const range = rowWindow(
			{ top: areaRect.top - bodyTop, bottom: areaRect.bottom - bodyTop },
			this.rowHeight,
			this.#count,
			6
		);
		this.start = range.start;
		this.end = range.end;
	}

	/** An attachment for the table body: follows scrolling and resizing while it is shown. */
	attach = (body: HTMLElement) => {
		this.#body = body;
		const area = body.closest('#app-main') ?? window;
		const update = () => this.update();
		area.addEventListener('scroll', update, { passive: true });
		window.addEventListener('resize', update);
		this.update();
		return () => {
			area.removeEventListener('scroll', update);
			window.removeEventListener('resize', update);
			this.#body = null;
		};
	};
}
