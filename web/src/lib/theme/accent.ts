// Brand colour: tints the design tokens of the current theme from one colour.

export type ThemeName = 'dark' | 'light';
export interface Hsl {
	h: number;
	s: number;
	l: number;
}

export const DEFAULT_ACCENT = '#241F31';
export const ICON_GREEN = '#0A7A2E';
const ICON_GREEN_DARK = '#3BD44A';
const GREEN_ACTION = ['100 66.2% 58.2%', '124.3 60.8% 51%', '131.9 83.9% 34.1%'];
const GREEN_ON_ACTION = '150 66.7% 4.7%';
const DARK_TEXT = '225 15.4% 5.1%';
const WHITE_TEXT = '0 0% 100%';

export const accentPresets: { name: string; value: string }[] = [
	{ name: 'بنفش تیره (پیشفرض)', value: '#241F31' },
	{ name: 'سبز ولمورا', value: '#0A7A2E' },
	{ name: 'زغالی', value: '#1B1F27' },
	{ name: 'کاراملی', value: '#b5835a' },
	{ name: 'آبی', value: '#3498db' },
	{ name: 'سبز روشن', value: '#2ecc71' },
	{ name: 'بنفش', value: '#9b59b6' },
	{ name: 'زرد', value: '#f1c40f' },
	{ name: 'نارنجی', value: '#e67e22' },
	{ name: 'قرمز', value: '#e74c3c' },
	{ name: 'فسفری', value: '#cfff45' },
	{ name: 'فیروزهای', value: '#40ebff' },
	{ name: 'آبی کاربنی', value: '#485BE0' }
];

export const themeTints: Record<ThemeName, Record<string, [number, number]>> = {
	dark: {
		'--bg': [25.9, 5.3],
		'--field': [25.7, 6.9],
		'--s1': [23.8, 8.2],
		'--s2': [22.2, 10.6],
		'--s3': [20.6, 13.3],
		'--s4': [19, 16.5],
		'--fg': [41.7, 95.3],
		'--mute': [11.9, 68.8],
		'--faint': [8.8, 57.8],
		'--brand2': [11.9, 68.8],
		'--brand-soft': [41.7, 95.3]
	},
	light: {
		'--bg': [28.6, 97.3],
		'--s2': [25.9, 94.7],
		'--s3': [22.7, 91.4],
		'--s4': [20.6, 86.7],
		'--fg': [30, 7.8],
		'--mute': [10.2, 34.5],
		'--faint': [8.6, 38.6],
		'--brand2': [10.2, 34.5],
		'--brand-soft': [29.2, 12.7],
		'--tint': [30, 7.8]
	}
};

const TINTED_TOKENS = [...new Set([...Object.keys(themeTints.dark), ...Object.keys(themeTints.light)])];

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

/** True for "#" and six hexadecimal digits, the only form the tints can use. */
export function isBrandColour(value: unknown): value is string {
	return typeof value === 'string' && HEX_COLOUR.test(value);
}

/** Anything that is not a usable colour reads as the default brand colour. */
export function brandColourOrDefault(value: unknown): string {
	return isBrandColour(value) ? value : DEFAULT_ACCENT;
}

const roundHalfUp = (x: number) => Math.floor(x + 0.5);
const roundOneDecimal = (x: number) => Math.floor(x * 10 + 0.5) / 10;

export function hexToHsl(hex: string): Hsl {
	const body = hex.replace('#', '');
	const r = parseInt(body.slice(0, 2), 16) / 255;
	const g = parseInt(body.slice(2, 4), 16) / 255;
	const b = parseInt(body.slice(4, 6), 16) / 255;
	const max = Math.max(r, g, b);
	const min = Math.min(r, g, b);
	const l = (max + min) / 2;
	let h = 0;
	let s = 0;
	if (max !== min) {
		const d = max - min;
		s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
		if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
		else if (max === g) h = (b - r) / d + 2;
		else h = (r - g) / d + 4;
		h /= 6;
	}
	return { h: roundHalfUp(h * 360), s: roundHalfUp(s * 100), l: roundHalfUp(l * 100) };
}

/** WCAG 2 relative luminance of sRGB channels in 0..1. */
function relativeLuminance(r: number, g: number, b: number): number {
	const linear = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
	return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function hslLuminance({ h, s, l }: Hsl): number {
	const sp = s / 100;
	const lp = l / 100;
	const a = sp * Math.min(lp, 1 - lp);
	const channel = (n: number) => {
		const k = (n + h / 30) % 12;
		return lp - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
	};
	return relativeLuminance(channel(0), channel(8), channel(4));
}

export function contrastRatio(a: number, b: number): number {
	return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

export function ensureContrast(colour: Hsl, background: Hsl, minimum = 4.5): Hsl {
	const lb = hslLuminance(background);
	const step = background.l < 50 ? 1 : -1;
	let l = colour.l;
	while (l > 2 && l < 98 && contrastRatio(hslLuminance({ ...colour, l }), lb) < minimum) {
		l += step;
	}
	return { h: colour.h, s: colour.s, l };
}

export function tintToken(token: string, brand: Hsl, theme: ThemeName): Hsl {
	const [s, l] = themeTints[theme][token];
	return { h: brand.h, s: roundOneDecimal(s * Math.min(1, brand.s / 50)), l };
}

const DARK_REFERENCE_LUMINANCE = relativeLuminance(11 / 255, 12 / 255, 15 / 255);

export function readableForeground(colour: Hsl): string {
	const l = hslLuminance(colour);
	return contrastRatio(l, DARK_REFERENCE_LUMINANCE) >= contrastRatio(l, 1) ? DARK_TEXT : WHITE_TEXT;
}

export const hslText = ({ h, s, l }: Hsl) => `${h} ${s}% ${l}%`;

/** The token values that `applyAccent` writes, in writing order. */
export function accentTokens(hex: string, theme: ThemeName): Record<string, string> {
	const colour = brandColourOrDefault(hex).toUpperCase();
	const green = colour === ICON_GREEN;
	const base = hexToHsl(green && theme === 'dark' ? ICON_GREEN_DARK : colour);
	const primary = green ? base : ensureContrast(base, tintToken('--s2', base, theme));
	const out: Record<string, string> = {};
	const onPrimary = readableForeground(primary);
	out['--primary'] = out['--accent'] = out['--ring'] = hslText(primary);
	out['--primary-foreground'] = out['--accent-foreground'] = onPrimary;
	if (green) {
		out['--action-1'] = GREEN_ACTION[0];
		out['--action-2'] = GREEN_ACTION[1];
		out['--action-3'] = GREEN_ACTION[2];
		out['--on-action'] = GREEN_ON_ACTION;
		return out;
	}
	for (const token of Object.keys(themeTints[theme])) {
		out[token] = hslText(tintToken(token, base, theme));
	}
	const action =
		colour === DEFAULT_ACCENT && theme === 'dark' ? ensureContrast(base, tintToken('--s1', base, theme), 3) : base;
	out['--action-1'] = hslText({ ...action, l: Math.min(97, action.l + 9) });
	out['--action-2'] = hslText(action);
	out['--action-3'] = hslText({ ...action, l: Math.max(6, action.l - 7) });
	out['--on-action'] = readableForeground(action);
	return out;
}

/** Re-tints the root element's tokens for a brand colour and theme. */
export function applyAccent(hex: string, theme: ThemeName, root: HTMLElement = document.documentElement) {
	for (const token of TINTED_TOKENS) root.style.removeProperty(token);
	for (const [token, value] of Object.entries(accentTokens(hex, theme))) {
		root.style.setProperty(token, value);
	}
}

/** The brand colour made readable on white, for drawings on paper. */
export function accentTextColour(hex: string): string {
	const c = ensureContrast(hexToHsl(brandColourOrDefault(hex)), { h: 0, s: 0, l: 100 });
	return `hsl(${c.h}, ${c.s}%, ${c.l}%)`;
}
