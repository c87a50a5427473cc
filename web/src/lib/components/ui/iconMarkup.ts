// Icons drawn as fixed SVG text, for places that repeat one icon on every row
// of a long table: far cheaper to create than the icon components.

export interface IconData {
	node: [string, Record<string, string | number>][];
	size?: number;
}

// Per drawing, the text for each size and class: the drawings are module constants,
// so a row asks for a known text without reading the drawing again.
const cache = new WeakMap<IconData, Map<string, string>>();
const escape = (v: string | number) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** The SVG text of a Lucide icon's data at a size, stroked in the current colour. */
export function iconMarkup(icon: IconData, size: number, className = ''): string {
	let texts = cache.get(icon);
	if (!texts) cache.set(icon, (texts = new Map()));
	const key = `${size}|${className}`;
	let markup = texts.get(key);
	if (!markup) {
		const box = icon.size ?? 24;
		const children = icon.node
			.map(([tag, attrs]) => {
				const list = Object.entries(attrs).map(([k, v]) => ` ${k}="${escape(v)}"`).join('');
				return `<${tag}${list}/>`;
			})
			.join('');
		markup =
			`<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${box} ${box}" ` +
			`fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" ` +
			(className ? `class="${escape(className)}" ` : '') +
			`aria-hidden="true">${children}</svg>`;
		texts.set(key, markup);
	}
	return markup;
}
