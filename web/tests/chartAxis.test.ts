// Cases: steps; axes and their tick labels; thinning of the labels under the
// bars; slots and bars (right to left, series 0 rightmost, rounding, tiny
// bars); the tooltip's place.
import { describe, expect, it } from 'vitest';
import {
	barPath,
	chartLayout,
	formatChartValue,
	labelEvery,
	niceScale,
	niceStep,
	tickLabel,
	tooltipPosition,
	type BarSeries
} from '$lib/reports/chartAxis';

const one = (values: number[]): BarSeries[] => [{ label: 'فروش', values, slot: 1 }];
const three = (values: number[][]): BarSeries[] =>
	values.map((v, i) => ({ label: String(i), values: v, slot: (i + 1) as 1 | 2 | 3 }));

describe('axis', () => {
	it.each([
		[0, 1],
		[-3, 1],
		[1, 0.25],
		[7, 2],
		[10, 2.5],
		[1000, 250],
		[2000, 500],
		[3_000_000, 1_000_000],
		[5_000_000, 2_000_000]
	])('niceStep(%d) = %d', (range, step) => {
		expect(niceStep(range)).toBe(step);
	});

	it.each<[string, number[], number, number, number, string[]]>([
		['all zeros', [0, 0, 0], 0, 1, 1, ['0', '1']],
		['no values', [], 0, 1, 1, ['0', '1']],
		['-500 and 1500', [-500, 1500, 200], -500, 1500, 500, ['-0.5K', '0', '0.5K', '1.0K', '1.5K']],
		['0 to 3,000,000', [0, 3_000_000, 1_234_567], 0, 3_000_000, 1_000_000, ['0', '1M', '2M', '3M']],
		['a quarter step needs two decimals', [900], 0, 1000, 250, ['0', '0.25K', '0.50K', '0.75K', '1.00K']],
		['below a thousand, no unit', [0, 730], 0, 800, 200, ['0', '200', '400', '600', '800']],
		['losses only still reach one step above 0', [-300, -20], -300, 100, 100, ['-300', '-200', '-100', '0', '100']],
		['fractions below 1', [0, 1], 0, 1, 0.25, ['0', '0.25', '0.50', '0.75', '1.00']],
		[
			'a value just past a tick opens one more step',
			[0, 3_000_001],
			0,
			4_000_000,
			1_000_000,
			['0', '1M', '2M', '3M', '4M']
		],
		[
			'missing and broken values count as 0',
			[Number.NaN, Number.POSITIVE_INFINITY, 40],
			0,
			40,
			10,
			['0', '10', '20', '30', '40']
		]
	])('%s', (_name, values, min, max, step, labels) => {
		const scale = niceScale(values);
		expect([scale.min, scale.max, scale.step]).toEqual([min, max, step]);
		expect(scale.ticks.map((t) => tickLabel(t, scale))).toEqual(labels);
	});
});

describe('labels under the bars', () => {
	it.each([
		// labels, plot width, every k-th written
		[31, 536, 3], // the default width of 600
		[31, 1136, 1],
		[31, 236, 6],
		[31, 10, 31], // narrower than one label: the first only
		[12, 536, 1],
		[0, 536, 1]
	])('%d labels on %d px: every %d-th', (count, plotWidth, every) => {
		expect(labelEvery(count, plotWidth)).toBe(every);
	});

	it('writes every k-th day of a 31-day month, yet keeps every slot to hover', () => {
		const labels = Array.from({ length: 31 }, (_, i) => String(i + 1));
		const layout = chartLayout({ width: 300, labels, series: one(labels.map(Number)) });
		expect(layout.plot.width).toBe(236);
		expect(layout.slots).toHaveLength(31);
		expect(layout.slots.filter((s) => s.showLabel).map((s) => s.label)).toEqual(['1', '7', '13', '19', '25', '31']);
		expect(layout.slots.every((s) => s.width === 236 / 31)).toBe(true);
		expect(layout.labelY).toBe(252);
	});
});

describe('slots and bars', () => {
	it('places the first label at the right edge and runs right to left', () => {
		const layout = chartLayout({ width: 264, labels: ['فروردین', 'اردیبهشت'], series: one([1, 2]) });
		expect(layout.slots.map((s) => [s.x, s.centre])).toEqual([
			[156, 206],
			[56, 106]
		]);
	});

	it('groups the bars of a slot in the middle, series 0 rightmost, 2 px apart', () => {
		const layout = chartLayout({ width: 264, labels: ['x'], series: three([[10], [20], [30]]) });
		// slot 200 wide: bars (140 - 4) / 3 capped at 24, group 76 wide from x 118
		expect(layout.slots[0].bars.map((b) => [b.series, b.x, b.width])).toEqual([
			[0, 170, 24],
			[1, 144, 24],
			[2, 118, 24]
		]);
	});

	it('narrows bars in a crowded chart, never below 2 px', () => {
		const month = Array.from({ length: 31 }, () => 'd');
		const wide = chartLayout({ labels: month, series: three([[5], [5], [5]]) });
		expect(wide.slots[0].bars[0].width).toBeCloseTo((0.7 * (536 / 31) - 4) / 3, 10);
		const narrow = chartLayout({ width: 200, labels: month, series: three([[5], [5], [5]]) });
		expect(narrow.slots[0].bars.map((b) => b.width)).toEqual([2, 2, 2]);
	});

	it('runs bars from the zero line, rounding the corners away from it', () => {
		// height 260: plot 12..234, axis -500..1500, zero at 178.5
		const layout = chartLayout({ width: 264, labels: ['a', 'b'], series: one([1500, -500]) });
		expect(layout.zeroY).toBe(178.5);
		expect(layout.grid.map((g) => [g.y, g.label])).toEqual([
			[234, '-0.5K'],
			[178.5, '0'],
			[123, '0.5K'],
			[67.5, '1.0K'],
			[12, '1.5K']
		]);
		const [up] = layout.slots[0].bars;
		const [down] = layout.slots[1].bars;
		expect(up).toMatchObject({ y: 12, height: 166.5, radius: 4, negative: false });
		expect(down).toMatchObject({ y: 178.5, height: 55.5, radius: 4, negative: true });
		// Top corners rounded above; bottom corners below; flat on the zero line.
		const x = up.x;
		expect(up.path).toBe(`M${x} 178.5V16A4 4 0 0 1 ${x + 4} 12H${x + 20}A4 4 0 0 1 ${x + 24} 16V178.5Z`);
		const d = down.x;
		expect(down.path).toBe(`M${d} 178.5H${d + 24}V230A4 4 0 0 1 ${d + 20} 234H${d + 4}A4 4 0 0 1 ${d} 230Z`);
	});

	it('limits the corner radius by half the width and by the height', () => {
		expect(barPath({ x: 0, y: 10, width: 2, height: 3, radius: 1, negative: false })).toBe(
			'M0 13V11A1 1 0 0 1 1 10H1A1 1 0 0 1 2 11V13Z'
		);
		const layout = chartLayout({ width: 264, labels: ['a'], series: one([1000, 0]).concat(one([9])) });
		// 9 of 1000 on a 222 px plot: 1.998 px tall, so the radius is the height
		const short = layout.slots[0].bars.find((b) => b.series === 1)!;
		expect(short.height).toBeCloseTo(1.998, 10);
		expect(short.radius).toBe(short.height);
	});

	it('draws no bar shorter than half a pixel, and none for zeros', () => {
		const layout = chartLayout({ width: 264, labels: ['a', 'b', 'c'], series: one([1_000_000, 2000, 3000]) });
		// on a 222 px plot 2,000 of a million is 0.44 px, 3,000 is 0.67 px
		expect(layout.slots.map((s) => s.bars.length)).toEqual([1, 0, 1]);
		const zeros = chartLayout({ labels: ['a', 'b'], series: three([[0, 0], [0], []]) });
		expect(zeros.scale.ticks).toEqual([0, 1]);
		expect(zeros.slots.flatMap((s) => s.bars)).toEqual([]);
	});

	it('uses 600 px until the container is measured, and the given height', () => {
		const layout = chartLayout({ width: 0, height: 200, labels: ['a'], series: one([1]) });
		expect([layout.width, layout.plot.width, layout.plot.height, layout.tickLabelX]).toEqual([600, 536, 162, 48]);
	});
});

describe('exact sums as values', () => {
	it('draws a bigint like its number and writes it unit for unit', () => {
		const exact = 9_999_999_999_999_997n;
		const series: BarSeries[] = [{ label: 'فروش', values: [exact, -exact / 2n], slot: 1 }];
		const layout = chartLayout({ width: 264, labels: ['a', 'b'], series });
		expect([layout.scale.min, layout.scale.max, layout.scale.step]).toEqual([-5e15, 1e16, 5e15]);
		expect(layout.grid.map((g) => g.label)).toEqual(['-5000000000M', '0', '5000000000M', '10000000000M']);
		expect(layout.slots.map((s) => s.bars[0].negative)).toEqual([false, true]);
		expect(formatChartValue(exact)).toBe('9,999,999,999,999,997');
		expect(formatChartValue(1_250_000.4)).toBe('1,250,000');
		expect(formatChartValue(undefined)).toBe('0');
	});
});

describe('tooltip', () => {
	it.each([
		[300, 600, 1, 300, 12],
		[583, 600, 3, 510, 40],
		[64, 600, 2, 90, 40]
	])('slot centre %d on a %d px chart with %d series: x %d, top %d', (centre, width, count, x, top) => {
		expect(tooltipPosition({ centre }, width, count)).toEqual({ x, top });
	});
});
