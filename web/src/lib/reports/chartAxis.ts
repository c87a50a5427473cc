// Geometry of the grouped bar chart: the value axis with its steps and tick
// labels, the slots (the first label at the right edge, time running right to
// left), the bars, the thinning of the labels under them and the tooltip's
// place. Pure numbers and texts; BarChart.svelte only draws what this answers.
import { formatNumber } from '$lib/format/formatters';
import { formatAmount } from './reportAggregator';

/** A bar's value: a number, or an exact bigint sum that the tooltip writes unit for unit. */
export type ChartValue = number | bigint;

export interface BarSeries {
	label: string;
	/** One value per chart label; a missing value counts as 0. */
	values: readonly ChartValue[];
	/** The colour: --series-1, --series-2 or --series-3. */
	slot: 1 | 2 | 3;
}

export interface AxisScale {
	min: number;
	max: number;
	step: number;
	/** From min to max by step; 0 is always among them. */
	ticks: number[];
}

export const CHART_MARGIN = { top: 12, right: 8, bottom: 26, left: 56 } as const;
/** Width used until the container has been measured. */
export const DEFAULT_CHART_WIDTH = 600;
export const DEFAULT_CHART_HEIGHT = 260;
/** Room each written label under the bars needs. */
const LABEL_ROOM = 34;
const BAR_GAP = 2;
const MAX_BAR_WIDTH = 24;
const MIN_BAR_WIDTH = 2;
const MAX_CORNER = 4;
/** A bar shorter than this is not drawn. */
const MIN_BAR_HEIGHT = 0.5;
/** The tooltip's centre keeps this far from either edge. */
const TOOLTIP_HALF_WIDTH = 90;

/**
 * Snaps a quotient that should be whole but carries a binary rounding error
 * (0.3 / 0.1), so floor and ceil do not step one too far.
 */
function snap(x: number): number {
	const whole = Math.round(x);
	return Math.abs(x - whole) < 1e-9 ? whole : x;
}

/** A round step that cuts the range into about four: 1, 2, 2.5 or 5 times a power of ten. */
export function niceStep(range: number): number {
	if (!(range > 0)) return 1;
	const target = range / 4;
	let power = 10 ** Math.floor(Math.log10(target));
	// log10 can land a hair off at exact powers of ten.
	if (power * 10 <= target) power *= 10;
	else if (power > target) power /= 10;
	for (const factor of [1, 2, 2.5, 5, 10]) {
		if (factor * power >= target) return factor * power;
	}
	return 10 * power;
}

/** The value as the geometry uses it: a bigint to the nearest number, missing or broken as 0. */
function finite(value: ChartValue | undefined): number {
	if (typeof value === 'bigint') return Number(value);
	return value !== undefined && Number.isFinite(value) ? value : 0;
}

/** The tooltip's default text of a value, grouped; a bigint is written exactly. */
export function formatChartValue(value: ChartValue | undefined): string {
	if (typeof value === 'bigint') return formatAmount(value);
	return formatNumber(value ?? 0);
}

/** The value axis over the given values, always holding 0 and never empty. */
export function niceScale(values: Iterable<ChartValue>): AxisScale {
	let lo = 0;
	let hi = 0;
	for (const raw of values) {
		const value = finite(raw);
		if (value < lo) lo = value;
		if (value > hi) hi = value;
	}
	const step = niceStep(hi - lo);
	const first = Math.floor(snap(lo / step));
	const last = Math.max(1, Math.ceil(snap(hi / step)));
	// Ticks as whole multiples of the step, so none drifts from its label.
	const ticks: number[] = [];
	for (let i = first; i <= last; i++) ticks.push(i * step + 0);
	return { min: first * step + 0, max: last * step, step, ticks };
}

/**
 * A tick's text: thousands as "K" and millions as "M" when the axis reaches
 * them, with the decimals the step needs (at most three), "0" for zero.
 */
export function tickLabel(value: number, scale: AxisScale): string {
	if (value === 0) return '0';
	const reach = Math.max(Math.abs(scale.min), Math.abs(scale.max));
	const [unit, letter] = reach >= 1_000_000 ? [1_000_000, 'M'] : reach >= 1000 ? [1000, 'K'] : [1, ''];
	let decimals = 3;
	for (let d = 0; d <= 3; d++) {
		const scaled = Math.round((scale.step / unit) * 10 ** d * 1e6) / 1e6;
		if (Number.isInteger(scaled)) {
			decimals = d;
			break;
		}
	}
	return (value / unit).toFixed(decimals) + letter;
}

/** Every how many slots a label is written under the bars, so written labels do not collide. */
export function labelEvery(labelCount: number, plotWidth: number): number {
	return Math.max(1, Math.ceil(labelCount / Math.max(1, Math.floor(plotWidth / LABEL_ROOM))));
}

export interface ChartBar {
	/** Index of the bar's series. */
	series: number;
	slot: 1 | 2 | 3;
	value: number;
	x: number;
	y: number;
	width: number;
	height: number;
	/** The corners away from the zero line are rounded with this radius. */
	radius: number;
	/** Below the zero line: the bottom corners are rounded, not the top ones. */
	negative: boolean;
	/** SVG path of the bar with its two rounded corners. */
	path: string;
}

export interface ChartSlot {
	index: number;
	label: string;
	x: number;
	width: number;
	centre: number;
	/** Whether the label is written under the slot; every slot can be hovered all the same. */
	showLabel: boolean;
	bars: ChartBar[];
}

export interface ChartGridLine {
	value: number;
	y: number;
	label: string;
}

export interface ChartLayout {
	width: number;
	height: number;
	plot: { left: number; top: number; width: number; height: number };
	scale: AxisScale;
	zeroY: number;
	/** x of the tick labels' right ends, 8 px left of the plot. */
	tickLabelX: number;
	/** Baseline of the labels under the bars, 8 px above the bottom edge. */
	labelY: number;
	grid: ChartGridLine[];
	slots: ChartSlot[];
}

const px = (value: number) => String(Math.round(value * 100) / 100 + 0);

/**
 * A bar from the zero line to its value, its two far corners rounded: a
 * positive bar's top corners, a negative bar's bottom ones.
 */
export function barPath(bar: Pick<ChartBar, 'x' | 'y' | 'width' | 'height' | 'radius' | 'negative'>): string {
	const { x, y, width: w, height: h, radius: r } = bar;
	const arc = (toX: number, toY: number) => `A${px(r)} ${px(r)} 0 0 1 ${px(toX)} ${px(toY)}`;
	if (bar.negative) {
		const bottom = y + h;
		return [
			`M${px(x)} ${px(y)}`,
			`H${px(x + w)}`,
			`V${px(bottom - r)}`,
			arc(x + w - r, bottom),
			`H${px(x + r)}`,
			arc(x, bottom - r),
			'Z'
		].join('');
	}
	const bottom = y + h;
	return [
		`M${px(x)} ${px(bottom)}`,
		`V${px(y + r)}`,
		arc(x + r, y),
		`H${px(x + w - r)}`,
		arc(x + w, y + r),
		`V${px(bottom)}`,
		'Z'
	].join('');
}

export interface ChartInput {
	/** The container's width; 0 or less (not yet measured) means the default. */
	width?: number;
	height?: number;
	labels: readonly string[];
	series: readonly BarSeries[];
}

/** Everything the chart draws, in pixels of a drawing `width` by `height`. */
export function chartLayout(input: ChartInput): ChartLayout {
	const width = input.width && input.width > 0 ? input.width : DEFAULT_CHART_WIDTH;
	const height = input.height ?? DEFAULT_CHART_HEIGHT;
	const { top, left } = CHART_MARGIN;
	const plotWidth = Math.max(10, width - CHART_MARGIN.left - CHART_MARGIN.right);
	const plotHeight = Math.max(0, height - CHART_MARGIN.top - CHART_MARGIN.bottom);
	const { labels, series } = input;

	const scale = niceScale(series.flatMap((s) => s.values));
	const span = scale.max - scale.min || 1;
	const yOf = (value: number) => top + plotHeight - ((value - scale.min) / span) * plotHeight;
	const zeroY = yOf(0);

	const grid = scale.ticks.map((value) => ({ value, y: yOf(value), label: tickLabel(value, scale) }));

	const slotWidth = plotWidth / Math.max(1, labels.length);
	const count = series.length;
	const barWidth = Math.max(
		MIN_BAR_WIDTH,
		Math.min(MAX_BAR_WIDTH, (0.7 * slotWidth - BAR_GAP * (count - 1)) / Math.max(1, count))
	);
	const groupWidth = count * barWidth + BAR_GAP * (count - 1);
	const every = labelEvery(labels.length, plotWidth);

	const slots = labels.map((label, index): ChartSlot => {
		const x = left + plotWidth - slotWidth * (index + 1);
		const groupX = x + (slotWidth - groupWidth) / 2;
		const bars: ChartBar[] = [];
		series.forEach((s, si) => {
			const value = finite(s.values[index]);
			const valueY = yOf(value);
			const barHeight = Math.abs(valueY - zeroY);
			if (barHeight < MIN_BAR_HEIGHT) return;
			const negative = value < 0;
			const bar = {
				series: si,
				slot: s.slot,
				value,
				x: groupX + (count - 1 - si) * (barWidth + BAR_GAP),
				y: Math.min(valueY, zeroY),
				width: barWidth,
				height: barHeight,
				radius: Math.min(MAX_CORNER, barWidth / 2, barHeight),
				negative
			};
			bars.push({ ...bar, path: barPath(bar) });
		});
		return {
			index,
			label,
			x,
			width: slotWidth,
			centre: x + slotWidth / 2,
			showLabel: index % every === 0,
			bars
		};
	});

	return {
		width,
		height,
		plot: { left, top, width: plotWidth, height: plotHeight },
		scale,
		zeroY,
		tickLabelX: left - 8,
		labelY: height - 8,
		grid,
		slots
	};
}

/** Where the tooltip of a hovered slot stands: its centre x and its top. */
export function tooltipPosition(
	slot: Pick<ChartSlot, 'centre'>,
	width: number,
	seriesCount: number
): { x: number; top: number } {
	const x = Math.min(Math.max(slot.centre, TOOLTIP_HALF_WIDTH), width - TOOLTIP_HALF_WIDTH);
	return { x, top: seriesCount > 1 ? 40 : 12 };
}
