import { describe, expect, it } from 'vitest';
import {
	accentTextColour,
	accentTokens,
	brandColourOrDefault,
	contrastRatio,
	ensureContrast,
	hexToHsl,
	hslLuminance,
	readableForeground,
	tintToken
} from '$lib/theme/accent';

describe('colour maths', () => {
	it.each([
		['#241F31', { h: 257, s: 23, l: 16 }],
		['#3498db', { h: 204, s: 70, l: 53 }],
		['#0A7A2E', { h: 139, s: 85, l: 26 }],
		['#3BD44A', { h: 126, s: 64, l: 53 }],
		['#808080', { h: 0, s: 0, l: 50 }],
		['#ffffff', { h: 0, s: 0, l: 100 }]
	])('hexToHsl(%s)', (hex, hsl) => {
		expect(hexToHsl(hex)).toEqual(hsl);
	});

	it('measures luminance and contrast like WCAG 2', () => {
		expect(hslLuminance({ h: 0, s: 0, l: 100 })).toBeCloseTo(1, 6);
		expect(hslLuminance({ h: 0, s: 0, l: 0 })).toBe(0);
		expect(contrastRatio(1, 0)).toBe(21);
	});

	it('leaves colours at the ends of the lightness range alone', () => {
		const bg = { h: 0, s: 0, l: 50 };
		expect(ensureContrast({ h: 10, s: 50, l: 100 }, bg)).toEqual({ h: 10, s: 50, l: 100 });
		expect(ensureContrast({ h: 10, s: 50, l: 0 }, bg)).toEqual({ h: 10, s: 50, l: 0 });
	});

	it('tints proportionally greyer for grey brand colours', () => {
		expect(tintToken('--s2', { h: 257, s: 23, l: 16 }, 'dark')).toEqual({ h: 257, s: 10.2, l: 10.6 });
		expect(tintToken('--bg', { h: 0, s: 0, l: 50 }, 'light')).toEqual({ h: 0, s: 0, l: 97.3 });
		expect(tintToken('--fg', { h: 204, s: 70, l: 53 }, 'dark')).toEqual({ h: 204, s: 41.7, l: 95.3 });
	});

	it('picks dark text on ties and light colours', () => {
		expect(readableForeground({ h: 0, s: 0, l: 100 })).toBe('225 15.4% 5.1%');
		expect(readableForeground({ h: 0, s: 0, l: 0 })).toBe('0 0% 100%');
	});
});

describe('brand tokens', () => {
	it.each([
		[
			'#241F31',
			'dark',
			{
				'--primary': '257 23% 58%',
				'--primary-foreground': '225 15.4% 5.1%',
				'--s2': '257 10.2% 10.6%',
				'--bg': '257 11.9% 5.3%',
				'--fg': '257 19.2% 95.3%',
				'--action-1': '257 23% 55%',
				'--action-2': '257 23% 46%',
				'--action-3': '257 23% 39%',
				'--on-action': '0 0% 100%'
			}
		],
		[
			'#241F31',
			'light',
			{
				'--primary': '257 23% 16%',
				'--primary-foreground': '0 0% 100%',
				'--s2': '257 11.9% 94.7%',
				'--bg': '257 13.2% 97.3%',
				'--fg': '257 13.8% 7.8%',
				'--action-1': '257 23% 25%',
				'--action-2': '257 23% 16%',
				'--action-3': '257 23% 9%',
				'--on-action': '0 0% 100%'
			}
		],
		[
			'#3498db',
			'dark',
			{
				'--primary': '204 70% 53%',
				'--action-1': '204 70% 62%',
				'--action-2': '204 70% 53%',
				'--action-3': '204 70% 46%',
				'--on-action': '225 15.4% 5.1%'
			}
		],
		[
			'#3498db',
			'light',
			{
				'--primary': '204 70% 39%',
				'--action-1': '204 70% 62%',
				'--action-2': '204 70% 53%',
				'--action-3': '204 70% 46%',
				'--on-action': '225 15.4% 5.1%'
			}
		]
	] as const)('%s in the %s theme', (hex, theme, expected) => {
		expect(accentTokens(hex, theme)).toMatchObject(expected);
	});

	it.each([
		['#0A7A2E', 'dark', '126 64% 53%'],
		['#0a7a2e', 'dark', '126 64% 53%'],
		['#0a7a2e', 'light', '139 85% 26%']
	] as const)('the icon green %s keeps the sheet palette (%s)', (hex, theme, primary) => {
		const tokens = accentTokens(hex, theme);
		expect(tokens['--primary']).toBe(primary);
		expect(tokens['--bg']).toBeUndefined();
		expect(tokens['--s2']).toBeUndefined();
		expect(tokens['--action-1']).toBe('100 66.2% 58.2%');
		expect(tokens['--on-action']).toBe('150 66.7% 4.7%');
	});

	it('darkens a very light brand colour to contrast 4.5 on the light surface', () => {
		const tokens = accentTokens('#cfff45', 'light');
		const [h, s, l] = tokens['--primary'].replace(/%/g, '').split(' ').map(Number);
		const surface = tintToken('--s2', hexToHsl('#cfff45'), 'light');
		expect(contrastRatio(hslLuminance({ h, s, l }), hslLuminance(surface))).toBeGreaterThanOrEqual(4.5);
		expect(contrastRatio(hslLuminance({ h, s, l: l + 1 }), hslLuminance(surface))).toBeLessThan(4.5);
	});

	it('gives untinted greys for a grey brand colour', () => {
		const tokens = accentTokens('#808080', 'dark');
		for (const token of ['--bg', '--s1', '--s2', '--fg', '--mute']) {
			expect(tokens[token]).toMatch(/^0 0% /);
		}
	});

	it.each(['#abc', 'red', '', '#12345g', '#1234567', 'NaN'])(
		'reads the unusable colour %j as the default, never NaN',
		(stored) => {
			expect(brandColourOrDefault(stored)).toBe('#241F31');
			const tokens = Object.values(accentTokens(stored, 'dark')).join(' ');
			expect(tokens).not.toMatch(/NaN/);
			expect(accentTokens(stored, 'dark')).toEqual(accentTokens('#241F31', 'dark'));
		}
	);

	it.each([
		['#f1c40f', 'hsl(48, 89%, 29%)'],
		['#241F31', 'hsl(257, 23%, 16%)']
	])('accentTextColour for %s', (hex, expected) => {
		expect(accentTextColour(hex)).toBe(expected);
	});
});
