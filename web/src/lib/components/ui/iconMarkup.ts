// Icons drawn as fixed markup, for places that repeat one icon on every row of a
// long table: far cheaper to create than the icon components.

export interface IconData {
	node: [string, Record<string, string | number>][];
	size?: number;
}

// Per drawing, the text for each size and class: the drawings are module constants,
// so a row asks for a known text without reading the drawing again.
const cache = new WeakMap<IconData, Map<string, string>>();
const escape = (v: string | number) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** The SVG document of a Lucide icon's data, stroked in black. */
function iconSvg(icon: IconData): string {
	const box = icon.size ?? 24;
	const children = icon.node
		.map(([tag, attrs]) => {
			const list = Object.entries(attrs)
				.map(([k, v]) => ` ${k}="${escape(v)}"`)
				.join('');
			return `<${tag}${list}/>`;
		})
		.join('');
	return (
		`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${box} ${box}" fill="none" stroke="black" ` +
		`stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${children}</svg>`
	);
}

/**
 * The markup of a Lucide icon's data at a size, in the current colour: one element
 * whose background shows through the drawing used as a mask. An inline SVG is a
 * tree of elements, and on a page of a few hundred rows those trees made up half
 * the page's elements and most of the time the web view spent restyling it.
 */
export function iconMarkup(icon: IconData, size: number, className = ''): string {
	let texts = cache.get(icon);
	if (!texts) cache.set(icon, (texts = new Map()));
	const key = `${size}|${className}`;
	let markup = texts.get(key);
	if (!markup) {
		const mask = `url(&quot;data:image/svg+xml,${encodeURIComponent(iconSvg(icon))}&quot;) center / contain no-repeat`;
		markup =
			`<span class="inline-block shrink-0 bg-current${className ? ` ${escape(className)}` : ''}" ` +
			`style="width:${size}px;height:${size}px;mask:${mask}" aria-hidden="true"></span>`;
		texts.set(key, markup);
	}
	return markup;
}
