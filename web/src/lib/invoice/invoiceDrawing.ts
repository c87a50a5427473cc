// The printed invoice: lays one invoice out as A4 pages (or one tall page for
// an image) of recorded drawing operations, replays them on canvases, and
// encodes a canvas as JPEG.
//
// Rules the layout keeps:
// 1. Coordinates are CSS pixels of a 794-wide page, y downward; text is drawn
//    at its vertical middle, right-aligned and right to left unless it is a
//    number, a code or a phone number.
// 2. In paged mode nothing is drawn below the content limit (1067) except the
//    page number in the bottom margin, and nothing on a continuation page
//    above the end of its header (80). A block taller than what is left moves
//    to a new page; the totals and the invoice note, which may be taller than
//    a whole page, continue on the next page; the seller's note is cut to what
//    one page holds beside the signatures, its last line ending in "…".
// 3. Whether the shop is the sample shop is part of the input and never
//    guessed: a sample invoice carries the watermark and notice on every page.
// 4. The layout is measured once at 1:1 with the caller's measuring context;
//    rasterising replays the same operations at any scale.

import type { InvoiceDetail } from '$lib/api/types';
import { formatDate, formatNumber, formatTime, invoiceKindLabels } from '$lib/format/formatters';
import { formatQuantity } from '$lib/format/quantities';
import { amountInWords } from './amountInWords';

/** Everything one drawing needs; the caller reads each value before drawing. */
export interface InvoiceDrawingInput {
	invoice: InvoiceDetail;
	sellerName: string;
	sellerPhone: string;
	sellerAddress: string;
	/** Printed under sale invoices only. */
	sellerNote: string;
	/** The brand colour made readable on white. */
	accent: string;
	/** "تومان" or "ریال". */
	currency: string;
	/** The open shop is the sample shop: watermark and notice on every page. */
	sample: boolean;
}

export type TextAlignment = 'right' | 'left' | 'center';

export type DrawOp =
	| {
			op: 'text';
			text: string;
			x: number;
			y: number;
			size: number;
			weight: number;
			colour: string;
			align: TextAlignment;
			/** Drawn left to right (numbers, codes, phone numbers). */
			ltr: boolean;
	  }
	/** A filled rectangle: bars, rules and fills. */
	| { op: 'fill'; x: number; y: number; w: number; h: number; colour: string; alpha: number }
	/** A rounded rectangle, filled and/or outlined. */
	| {
			op: 'box';
			x: number;
			y: number;
			w: number;
			h: number;
			radius: number;
			fill: string | null;
			stroke: string | null;
			lineWidth: number;
	  }
	/** Operations drawn in a frame turned by `angle` about (x, y), at an alpha. */
	| { op: 'turned'; x: number; y: number; angle: number; alpha: number; ops: DrawOp[] };

export interface InvoicePage {
	/** CSS pixels: 1123 for an A4 page, else what the content needs. */
	height: number;
	ops: DrawOp[];
}

/** The part of a 2-D context that measuring needs. */
export interface TextMeasurer {
	font: string;
	measureText(text: string): { width: number };
}

export const PAGE_WIDTH = 794;
export const A4_PAGE_HEIGHT = 1123;
const MARGIN = 44;
const RIGHT = PAGE_WIDTH - MARGIN; // 750
const CONTENT_WIDTH = RIGHT - MARGIN; // 706
/** Text in a panel or a box keeps this far from its sides. */
const BOX_INSET = 14;
const BOX_RIGHT = RIGHT - BOX_INSET; // 736
const BOX_LEFT = MARGIN + BOX_INSET; // 58
export const CONTENT_LIMIT = A4_PAGE_HEIGHT - 56; // 1067
/** Where content starts on a page after the continuation header. */
export const CONTINUATION_TOP = 80;

export const FONT_FAMILY = 'Vazirmatn';
export const fontFor = (size: number, weight: number) => `${weight} ${size}px ${FONT_FAMILY}, sans-serif`;

const INK = '#17201b';
const MUTED = '#5f6b65';
const LIGHT_RULE = '#d5dcd8';
const STRONG_RULE = '#98a39d';
const PANEL = '#f3f6f4';
const RED = '#c0392b';
const WATERMARK = '#eceeed';

export const JPEG_QUALITY = 0.92;
export const NO_CANVAS_TEXT = 'ساخت تصویر فاکتور در این دستگاه ممکن نیست';
export const NO_JPEG_TEXT = 'ساخت تصویر فاکتور ناموفق بود';

/** Table columns from right to left. */
const COLUMNS = [
	{ title: 'ردیف', width: 40 },
	{ title: 'کد کالا', width: 68 },
	{ title: 'شرح کالا یا خدمات', width: 256 },
	{ title: 'مقدار', width: 64 },
	{ title: 'واحد', width: 58 },
	{ title: 'قیمت واحد', width: 104 },
	{ title: 'مبلغ کل', width: 116 }
].reduce<{ title: string; width: number; right: number; left: number; middle: number }[]>((columns, column) => {
	const right = columns.length ? columns[columns.length - 1].left : RIGHT;
	const left = right - column.width;
	return [...columns, { ...column, right, left, middle: right - column.width / 2 }];
}, []);
const [NUMBER_COL, CODE_COL, TITLE_COL, QUANTITY_COL, UNIT_COL, PRICE_COL, AMOUNT_COL] = COLUMNS;
/** Numbers keep this much room to their column's sides. */
const CELL_PADDING = 8;

const TOTALS_WIDTH = 278; // the unit, price and amount columns
const TOTALS_ROW = 28;
const WORDS_WIDTH = CONTENT_WIDTH - TOTALS_WIDTH - 18; // 410

const SAMPLE_NOTICE = 'فاکتور نمونه — ساختهشده در فروشگاه نمونه برنامه، بدون اعتبار';

interface TotalsRow {
	label: string;
	value: number;
	strong: boolean;
	main: boolean;
}

/** One line of the words area beside the totals box. */
interface WordsSlot {
	height: number;
	/** Middle of the text from the slot's top. */
	middle: number;
	text: string;
	size: number;
	weight: number;
	colour: string;
}

/** Lays out one invoice; `pages` holds the result. */
class InvoiceLayout {
	readonly pages: InvoicePage[] = [];
	private page!: InvoicePage;
	private y = 0;
	/** Top of the table's header on the current page. */
	private headerTop = 0;
	private readonly widths = new Map<string, number>();
	private readonly invoice: InvoiceDetail;
	private readonly isSale: boolean;
	private readonly kindWord: string;

	constructor(
		private readonly input: InvoiceDrawingInput,
		private readonly paged: boolean,
		private readonly measurer: TextMeasurer
	) {
		this.invoice = input.invoice;
		this.isSale = this.invoice.kind === 'sale';
		this.kindWord = invoiceKindLabels[this.invoice.kind] ?? String(this.invoice.kind);
	}

	// --- measuring and text helpers ---

	width(text: string, size: number, weight = 400): number {
		const font = fontFor(size, weight);
		const key = font + '\u0000' + text;
		let width = this.widths.get(key);
		if (width === undefined) {
			this.measurer.font = font;
			width = this.measurer.measureText(text).width;
			this.widths.set(key, width);
		}
		return width;
	}

	/** The text as it is when it fits, else cut at the end and closed with "…". */
	fit(text: string, width: number, size: number, weight = 400): string {
		if (this.width(text, size, weight) <= width) return text;
		const chars = Array.from(text);
		// The longest prefix (at least one character) that fits with the ellipsis.
		let low = 1;
		let high = chars.length - 1;
		while (low < high) {
			const mid = Math.ceil((low + high) / 2);
			if (this.width(chars.slice(0, mid).join('') + '…', size, weight) <= width) low = mid;
			else high = mid - 1;
		}
		return chars.slice(0, Math.max(1, low)).join('').trimEnd() + '…';
	}

	/** Lines of the text filled greedily to the width; the last kept line says when more was cut. */
	wrap(text: string, width: number, size: number, weight = 400, maxLines = 99): string[] {
		let lines: string[] = [];
		for (const paragraph of text.split('\n')) {
			const words = paragraph.split(/\s+/).filter(Boolean);
			let line = '';
			for (const word of words) {
				const longer = line ? `${line} ${word}` : word;
				if (line && this.width(longer, size, weight) > width) {
					lines.push(line);
					line = word;
				} else {
					line = longer;
				}
			}
			if (line) lines.push(line);
		}
		if (lines.length > maxLines) {
			lines = lines.slice(0, maxLines);
			lines[maxLines - 1] = this.fit(lines[maxLines - 1] + ' …', width, size, weight);
		}
		return lines.map((line) => this.fit(line, width, size, weight));
	}

	/** A font size at which a number fits its room; numbers are never cut. */
	numberSize(text: string, room: number, size: number, weight: number): number {
		const width = this.width(text, size, weight);
		return width <= room ? size : Math.floor(((size * room) / width) * 4) / 4;
	}

	// --- drawing operations ---

	text(
		text: string,
		x: number,
		y: number,
		size: number,
		weight = 400,
		colour = INK,
		align: TextAlignment = 'right',
		ltr = false
	) {
		if (!text) return;
		this.page.ops.push({ op: 'text', text, x, y, size, weight, colour, align, ltr });
	}

	/** A number centred in a table column, made smaller when it is wider than the column. */
	cellNumber(
		text: string,
		column: { middle: number; width: number },
		y: number,
		size: number,
		weight: number,
		colour = INK
	) {
		const fitted = this.numberSize(text, column.width - CELL_PADDING, size, weight);
		this.text(text, column.middle, y, fitted, weight, colour, 'center', true);
	}

	fill(x: number, y: number, w: number, h: number, colour: string, alpha = 1) {
		this.page.ops.push({ op: 'fill', x, y, w, h, colour, alpha });
	}

	labelValue(
		label: string,
		value: string,
		x: number,
		y: number,
		style: { size: number; weight: number; colour?: string; ltr?: boolean }
	) {
		this.text(label, x, y, 11.5, 400, MUTED);
		const valueX = x - this.width(label, 11.5) - 6;
		this.text(value, valueX, y, style.size, style.weight, style.colour ?? INK, 'right', style.ltr ?? false);
	}

	panel(x: number, y: number, w: number, h: number) {
		this.page.ops.push({
			op: 'box',
			x: x + 0.5,
			y: y + 0.5,
			w: w - 1,
			h: h - 1,
			radius: 6,
			fill: PANEL,
			stroke: LIGHT_RULE,
			lineWidth: 1
		});
	}

	frame(x: number, y: number, w: number, h: number, colour: string) {
		this.fill(x, y, w, 1, colour);
		this.fill(x, y + h, w, 1, colour);
		this.fill(x, y, 1, h + 1, colour);
		this.fill(x + w - 1, y, 1, h + 1, colour);
	}

	// --- pages ---

	newPage() {
		this.page = { height: A4_PAGE_HEIGHT, ops: [] };
		this.pages.push(this.page);
		this.y = MARGIN;
		if (this.pages.length > 1) {
			this.text(this.fit(this.input.sellerName, 353, 12.5, 700), RIGHT, 52, 12.5, 700);
			this.text(`${this.kindWord} شماره ${this.invoice.number} — ادامه`, MARGIN, 52, 11.5, 400, MUTED, 'left');
			this.fill(MARGIN, 66, CONTENT_WIDTH, 1, this.input.accent);
			this.y = CONTINUATION_TOP;
		}
	}

	/** Room left on the page; unlimited on an unpaged image. */
	get room(): number {
		return this.paged ? CONTENT_LIMIT - this.y : Infinity;
	}

	// --- the invoice, top to bottom ---

	layOut(): InvoicePage[] {
		this.newPage();
		const sellerEnd = this.sellerBlock();
		this.infoPanel();
		this.y = Math.max(sellerEnd - 4, 159) + 14;
		this.fill(MARGIN, this.y, CONTENT_WIDTH, 2, this.input.accent);
		this.y += 16;
		this.partyBox();
		this.caption();
		this.table();
		this.totals();
		const footerTop = this.footer();
		if (!this.paged) this.page.height = footerTop + 76 + MARGIN;
		this.decoratePages();
		return this.pages;
	}

	/** Shop name, address, phone and the kind word; answers where the block ends. */
	sellerBlock(): number {
		const { sellerName, sellerAddress, sellerPhone, accent } = this.input;
		this.text(this.fit(sellerName, 486, 21, 700), RIGHT, 58, 21, 700);
		let y = 88;
		for (const line of this.wrap(sellerAddress, 486, 11.5, 400, 2)) {
			this.text(line, RIGHT, y, 11.5, 400, MUTED);
			y += 19;
		}
		if (sellerPhone) {
			const room = 486 - this.width('تلفن:', 11.5) - 6;
			const phone = this.fit(sellerPhone, room, 11.5);
			this.labelValue('تلفن:', phone, RIGHT, y, { size: 11.5, weight: 400, colour: MUTED, ltr: true });
			y += 19;
		}
		this.text(this.kindWord, MARGIN, 58, 21, 700, accent, 'left');
		return y;
	}

	infoPanel() {
		const at = this.invoice.at;
		const width = 196;
		this.panel(MARGIN, 80, width, 79);
		const rows: [string, string][] = [
			['شماره', String(this.invoice.number)],
			['تاریخ', formatDate(at)],
			['ساعت', formatTime(at)]
		];
		rows.forEach(([label, value], k) => {
			const y = 96.5 + 23 * k;
			this.text(label, MARGIN + width - BOX_INSET, y, 11.5, 400, MUTED);
			this.text(value, BOX_LEFT, y, 12.5, 700, INK, 'left', true);
		});
	}

	partyBox() {
		const { invoice } = this;
		const addressLabel = 'نشانی:';
		const addressLabelWidth = this.width(addressLabel, 11.5);
		const address = this.wrap(invoice.partyAddress, CONTENT_WIDTH - 2 * BOX_INSET - addressLabelWidth - 6, 12, 400, 2);
		const height = 38 + (address.length ? 20 * address.length + 2 : 0);
		const top = this.y;
		this.panel(MARGIN, top, CONTENT_WIDTH, height);

		const name = invoice.partyName ? this.fit(invoice.partyName, 406, 13, 700) : this.isSale ? 'مشتری گذری' : '—';
		this.labelValue(this.isSale ? 'خریدار:' : 'فروشنده:', name, BOX_RIGHT, top + 19, { size: 13, weight: 700 });
		if (invoice.partyPhone) {
			const phone = this.fit(invoice.partyPhone, 160, 12, 500);
			this.text(phone, BOX_LEFT, top + 19, 12, 500, INK, 'left', true);
			this.text('تلفن:', BOX_LEFT + this.width(phone, 12, 500) + 6, top + 19, 11.5, 400, MUTED, 'left');
		}
		address.forEach((line, k) => {
			const y = top + 43 + 20 * k;
			if (k === 0) this.labelValue(addressLabel, line, BOX_RIGHT, y, { size: 12, weight: 400 });
			else this.text(line, BOX_RIGHT - addressLabelWidth - 6, y, 12);
		});
		this.y += height + 14;
	}

	caption() {
		this.text(`مبلغها به ${this.input.currency} است`, MARGIN, this.y + 5, 10.5, 400, MUTED, 'left');
		this.text('اقلام فاکتور', RIGHT, this.y + 5, 11.5, 700);
		this.y += 20;
	}

	tableHeader() {
		this.headerTop = this.y;
		this.fill(MARGIN, this.y, CONTENT_WIDTH, 30, PANEL);
		const middle = this.y + 15;
		for (const column of COLUMNS) {
			if (column === TITLE_COL) this.text(column.title, column.right - 10, middle, 11, 700);
			else this.text(column.title, column.middle, middle, 11, 700, INK, 'center');
		}
		this.y += 30;
		this.fill(MARGIN, this.y, CONTENT_WIDTH, 1, STRONG_RULE);
	}

	closeTable() {
		const height = this.y - this.headerTop;
		for (const column of COLUMNS.slice(0, -1)) this.fill(column.left, this.headerTop, 1, height, LIGHT_RULE);
		this.frame(MARGIN, this.headerTop, CONTENT_WIDTH, height, STRONG_RULE);
	}

	table() {
		this.tableHeader();
		this.invoice.items.forEach((line, k) => {
			const titleLines = this.wrap(line.title, TITLE_COL.width - 20, 12, 500, 3);
			const height = Math.max(30, 18 * titleLines.length + 12);
			if (height > this.room) {
				this.closeTable();
				this.newPage();
				this.tableHeader();
			}
			const middle = this.y + height / 2;
			this.cellNumber(String(k + 1), NUMBER_COL, middle, 11.5, 400, MUTED);
			this.text(
				this.fit(line.code, CODE_COL.width - 10, 11.5),
				CODE_COL.middle,
				middle,
				11.5,
				400,
				INK,
				'center',
				true
			);
			titleLines.forEach((text, j) => {
				const y = middle + (j - (titleLines.length - 1) / 2) * 18;
				this.text(text, TITLE_COL.right - 10, y, 12, 500);
			});
			this.cellNumber(formatQuantity(line.quantity), QUANTITY_COL, middle, 12, 400);
			this.text(this.fit(line.unit, UNIT_COL.width - 10, 11.5), UNIT_COL.middle, middle, 11.5, 400, MUTED, 'center');
			this.cellNumber(formatNumber(line.unitPrice), PRICE_COL, middle, 12, 400);
			// The amount the invoice stored for the line, so the lines add up to its items amount.
			this.cellNumber(formatNumber(line.totalAmount), AMOUNT_COL, middle, 12, 700);
			this.y += height;
			this.fill(MARGIN, this.y, CONTENT_WIDTH, 1, LIGHT_RULE);
		});
	}

	totalsRows(): TotalsRow[] {
		const { invoice } = this;
		const rows: TotalsRow[] = [];
		const row = (label: string, value: number, strong = false, main = false) =>
			rows.push({ label, value, strong, main });
		if (invoice.discountAmount !== 0) {
			row('جمع اقلام', invoice.itemsAmount);
			row('تخفیف', invoice.discountAmount);
		}
		row('مبلغ نهایی', invoice.totalAmount, true, true);
		const paidWord = this.isSale ? 'دریافتی' : 'پرداختی';
		for (const payment of invoice.payments) row(`${paidWord} — ${payment.accountName}`, payment.amount);
		if (invoice.status === 'active' && invoice.totalAmount > invoice.paidAmount) {
			row('مانده (نسیه)', invoice.totalAmount - invoice.paidAmount, true);
		}
		return rows;
	}

	/** The amount in words and the invoice note, as slots of the words area. */
	wordsSlots(): WordsSlot[] {
		const words = `${amountInWords(this.invoice.totalAmount)} ${this.input.currency}`;
		const slots: WordsSlot[] = [
			{ height: 30, middle: 18, text: 'مبلغ به حروف:', size: 11, weight: 400, colour: MUTED }
		];
		for (const line of this.wrap(words, WORDS_WIDTH, 12.5, 500)) {
			slots.push({ height: 20, middle: 10, text: line, size: 12.5, weight: 500, colour: INK });
		}
		const note = this.wrap(this.invoice.note, WORDS_WIDTH, 11.5);
		if (note.length) {
			slots.push({ height: 30, middle: 20, text: 'توضیحات:', size: 11, weight: 400, colour: MUTED });
			for (const line of note) slots.push({ height: 18, middle: 10, text: line, size: 11.5, weight: 400, colour: INK });
		}
		return slots;
	}

	/**
	 * The totals box and, beside it, the words area. The block moves to a new
	 * page when it does not fit the rest of this one; when it is taller than
	 * a whole page it starts here and continues page after page.
	 */
	totals() {
		const rows = this.totalsRows();
		const slots = this.wordsSlots();
		const slotsHeight = slots.reduce((sum, slot) => sum + slot.height, 0) + 4;
		const height = Math.max(TOTALS_ROW * rows.length, slotsHeight);
		this.closeTable();
		if (height > this.room && height <= CONTENT_LIMIT - CONTINUATION_TOP) this.newPage();

		let row = 0;
		let slot = 0;
		for (;;) {
			const room = this.room;
			const rowCount = Math.min(rows.length - row, Math.floor(room / TOTALS_ROW));
			let slotCount = 0;
			let slotsUsed = 0;
			while (slot + slotCount < slots.length && slotsUsed + slots[slot + slotCount].height <= room) {
				slotsUsed += slots[slot + slotCount].height;
				slotCount++;
			}
			if (rowCount === 0 && slotCount === 0) {
				this.newPage();
				continue;
			}
			this.totalsBox(rows.slice(row, row + rowCount));
			this.wordsArea(slots.slice(slot, slot + slotCount));
			row += rowCount;
			slot += slotCount;
			const done = row === rows.length && slot === slots.length;
			this.y += Math.max(TOTALS_ROW * rowCount, slotsUsed + (done ? 4 : 0));
			if (done) return;
			this.newPage();
		}
	}

	totalsBox(rows: TotalsRow[]) {
		if (!rows.length) return;
		const top = this.y;
		const accent = this.input.accent;
		rows.forEach((row, r) => {
			const y = top + TOTALS_ROW * r;
			const middle = y + TOTALS_ROW / 2;
			if (row.main) this.fill(MARGIN, y, TOTALS_WIDTH, TOTALS_ROW, accent, 0.1);
			const weight = row.strong ? 700 : 400;
			const labelColour = row.main ? accent : row.strong ? INK : MUTED;
			this.text(this.fit(row.label, 144, 11.5, weight), 312, middle, 11.5, weight, labelColour);
			const valueColour = row.main ? accent : INK;
			if (row.strong) this.cellNumber(formatNumber(row.value), AMOUNT_COL, middle, 13, 700, valueColour);
			else this.cellNumber(formatNumber(row.value), AMOUNT_COL, middle, 12, 500, valueColour);
			if (r > 0) this.fill(MARGIN, y, TOTALS_WIDTH, 1, LIGHT_RULE);
		});
		const height = TOTALS_ROW * rows.length;
		this.fill(AMOUNT_COL.right, top, 1, height, LIGHT_RULE);
		this.frame(MARGIN, top, TOTALS_WIDTH, height, STRONG_RULE);
	}

	wordsArea(slots: WordsSlot[]) {
		let y = this.y;
		for (const slot of slots) {
			this.text(slot.text, RIGHT, y + slot.middle, slot.size, slot.weight, slot.colour);
			y += slot.height;
		}
	}

	/** The seller's note and the signatures; answers the top of the signatures. */
	footer(): number {
		// On paper the seller's note has to fit one page together with the signatures.
		const maxNoteLines = this.paged
			? Math.floor((CONTENT_LIMIT - CONTINUATION_TOP - 24 - 76 - 18 - 40) / 18)
			: undefined;
		const note =
			this.isSale && this.input.sellerNote
				? this.wrap(this.input.sellerNote, CONTENT_WIDTH - 2 * BOX_INSET, 11.5, 400, maxNoteLines)
				: [];
		const noteHeight = note.length ? 40 + 18 * note.length : 0;
		const height = (noteHeight ? noteHeight + 18 : 0) + 76;
		if (this.paged && 24 + height > this.room) this.newPage();
		let top = this.paged ? CONTENT_LIMIT - height : this.y + 30;

		if (noteHeight) {
			this.page.ops.push({
				op: 'box',
				x: MARGIN + 0.5,
				y: top + 0.5,
				w: CONTENT_WIDTH - 1,
				h: noteHeight - 1,
				radius: 6,
				fill: null,
				stroke: LIGHT_RULE,
				lineWidth: 1
			});
			this.text('توضیحات فروشنده', BOX_RIGHT, top + 18, 11, 700, MUTED);
			note.forEach((line, k) => this.text(line, BOX_RIGHT, top + 40 + 18 * k, 11.5));
			top += noteHeight + 18;
		}

		const signatures: [number, string][] = [
			[540, 'مهر و امضای فروشنده'],
			[MARGIN, 'مهر و امضای خریدار']
		];
		for (const [x, label] of signatures) {
			this.fill(x, top + 50, 210, 1, STRONG_RULE);
			this.text(label, x + 105, top + 66, 11.5, 400, MUTED, 'center');
		}
		return top;
	}

	/** Watermark, sample notice, page numbers and the cancelled stamp. */
	decoratePages() {
		const count = this.pages.length;
		this.pages.forEach((page, k) => {
			if (this.input.sample) {
				page.ops.unshift({
					op: 'turned',
					x: PAGE_WIDTH / 2,
					y: page.height / 2,
					angle: -0.6,
					alpha: 1,
					ops: [textOp('نمونه', 0, 0, 150, 700, WATERMARK, 'center')]
				});
				page.ops.push(textOp(SAMPLE_NOTICE, PAGE_WIDTH / 2, 22, 10.5, 700, RED, 'center'));
			}
			if (count > 1) {
				page.ops.push(textOp(`صفحه ${k + 1} از ${count}`, PAGE_WIDTH / 2, 1093, 10.5, 400, MUTED, 'center'));
			}
			if (this.invoice.status === 'cancelled') {
				page.ops.push({
					op: 'turned',
					x: PAGE_WIDTH / 2,
					y: Math.min(page.height / 2, 480),
					angle: -0.36,
					alpha: 0.16,
					ops: [
						{ op: 'box', x: -210, y: -64, w: 420, h: 128, radius: 14, fill: null, stroke: RED, lineWidth: 5 },
						textOp('باطل شده', 0, 4, 78, 700, RED, 'center')
					]
				});
			}
		});
	}
}

function textOp(
	text: string,
	x: number,
	y: number,
	size: number,
	weight: number,
	colour: string,
	align: TextAlignment
): DrawOp {
	return { op: 'text', text, x, y, size, weight, colour, align, ltr: false };
}

/**
 * The invoice as pages of drawing operations: A4 pages when `paged`, else one
 * page as tall as the content. `measurer` only measures text widths.
 */
export function renderInvoicePages(input: InvoiceDrawingInput, paged: boolean, measurer: TextMeasurer): InvoicePage[] {
	if (typeof input.sample !== 'boolean') {
		throw new TypeError('The invoice drawing needs to know whether the shop is the sample shop');
	}
	return new InvoiceLayout(input, paged, measurer).layOut();
}

// --- rasterising ---

/** The part of a canvas the rasteriser uses. */
export interface RasterCanvas {
	width: number;
	height: number;
	getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

export interface RasterEnvironment {
	createCanvas(): RasterCanvas;
	fonts: { load(font: string, text?: string): Promise<unknown> };
}

const browserEnvironment = (): RasterEnvironment => ({
	createCanvas: () => document.createElement('canvas'),
	fonts: document.fonts
});

/** Waits until the weights the drawing uses are loaded, for Persian and Latin letters. */
export async function loadInvoiceFonts(fonts: RasterEnvironment['fonts']): Promise<void> {
	await Promise.all([400, 500, 700].map((weight) => fonts.load(fontFor(16, weight), 'آب 0123456789,%Aa…—')));
}

/** Scale of the raster: twice the CSS size, less for a page taller than 8000 pixels. */
export const rasterScale = (height: number) => Math.min(2, 16000 / height);

export function drawOps(ctx: CanvasRenderingContext2D, ops: DrawOp[]) {
	for (const op of ops) {
		switch (op.op) {
			case 'text':
				ctx.font = fontFor(op.size, op.weight);
				ctx.fillStyle = op.colour;
				ctx.textAlign = op.align;
				ctx.direction = op.ltr ? 'ltr' : 'rtl';
				ctx.fillText(op.text, op.x, op.y);
				break;
			case 'fill': {
				const alpha = ctx.globalAlpha;
				ctx.globalAlpha = alpha * op.alpha;
				ctx.fillStyle = op.colour;
				ctx.fillRect(op.x, op.y, op.w, op.h);
				ctx.globalAlpha = alpha;
				break;
			}
			case 'box':
				ctx.beginPath();
				ctx.roundRect(op.x, op.y, op.w, op.h, op.radius);
				if (op.fill) {
					ctx.fillStyle = op.fill;
					ctx.fill();
				}
				if (op.stroke) {
					ctx.strokeStyle = op.stroke;
					ctx.lineWidth = op.lineWidth;
					ctx.stroke();
				}
				break;
			case 'turned':
				ctx.save();
				ctx.translate(op.x, op.y);
				ctx.rotate(op.angle);
				ctx.globalAlpha *= op.alpha;
				drawOps(ctx, op.ops);
				ctx.restore();
				break;
		}
	}
}

/** Draws the invoice's pages on canvases, each at twice the CSS size where it can. */
export async function rasteriseInvoicePages(
	input: InvoiceDrawingInput,
	paged: boolean,
	environment: RasterEnvironment = browserEnvironment()
): Promise<RasterCanvas[]> {
	await loadInvoiceFonts(environment.fonts);
	const measurer = environment.createCanvas().getContext('2d');
	if (!measurer) throw new Error(NO_CANVAS_TEXT);
	const pages = renderInvoicePages(input, paged, measurer);
	return pages.map((page) => {
		const scale = rasterScale(page.height);
		const canvas = environment.createCanvas();
		canvas.width = Math.round(PAGE_WIDTH * scale);
		canvas.height = Math.round(page.height * scale);
		const ctx = canvas.getContext('2d');
		if (!ctx) throw new Error(NO_CANVAS_TEXT);
		ctx.fillStyle = '#ffffff';
		ctx.fillRect(0, 0, canvas.width, canvas.height);
		ctx.scale(scale, scale);
		ctx.textBaseline = 'middle';
		drawOps(ctx, page.ops);
		return canvas;
	});
}

/** The canvas as JPEG bytes at the invoice's quality. */
export async function encodeJpeg(canvas: Pick<HTMLCanvasElement, 'toBlob'>): Promise<Uint8Array> {
	const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY));
	if (!blob) throw new Error(NO_JPEG_TEXT);
	return new Uint8Array(await blob.arrayBuffer());
}
