// The rules of the Excel export section: the size limit of a saved file,
// checked in the page before the work and the memory it would cost.
//
// `save_export_file` refuses more than 64 MiB, but a page that built a
// workbook of hundreds of megabytes first, and then copied it into the
// command's array of numbers, would spend minutes and gigabytes getting there,
// or break off. So the export stops at the first point where the size is
// known to be too large:
//   1. right after `export_records`, when a floor of the workbook's size
//      (from its rows' fixed cells and texts) is already above the limit;
//   2. when building breaks off because a sheet outgrew what a string or
//      buffer of the page can hold;
//   3. when the finished bytes are above the limit, before they are sent.
// Each gives the core's own refusal text.
import { errorText } from '$lib/api/bridge';
import type { ExportRecords } from '$lib/api/types';
import {
	invoiceStatusLabels,
	moneyDirectionLabels,
	movementKindLabels,
	type WorkbookExportSteps
} from '$lib/export/workbook';
import { invoiceKindLabels, transactionKindLabels } from '$lib/format/formatters';

export const EXPORT_SIZE_LIMIT = 64 * 1024 * 1024;
export const TOO_LARGE = 'فایل خروجی بیش از اندازه بزرگ است';

export const EXPORTED = 'فایل اکسل ذخیره شد';
export const SHOW_IN_FOLDER = 'نمایش در پوشه';

// The fewest bytes one row of each large sheet takes in the worksheet XML, from
// the cells it always has (empty values write no cell; row numbers and cell
// addresses counted at their shortest):
//   row element            <row r="2"></row>                         17
//   number cell            <c r="B2"><v>0</v></c>                      22
//   money cell             <c r="E2" s="2"><v>0</v></c>                28
//   date-time text cell    <c r="C2" t="inlineStr"><is><t>…</t></is></c>
//                          44 + the 16 characters of "1403/05/12 14:30" 60
//   paid text cell         44 + "بله" (6 bytes)                        50
// Rounded down below the sums, so the floor never passes the real size.
export const ROW_FLOOR = {
	// row, number, date-time, items/discount/total/paid/credit money
	invoices: 230,
	// row, invoice number, date-time, quantity, unit price/amount/cost money
	invoiceLines: 200,
	// row, date-time, amount money, paid text
	money: 150,
	// row, date-time, quantity
	stock: 95
} as const;

// A text cell without its text: <c r="A2" t="inlineStr"><is><t></t></is></c>.
const TEXT_CELL = 44;

/**
 * The UTF-8 bytes a text takes inside a cell, at least: the characters XML
 * cannot carry are dropped there, and escaping only adds. Each half of a
 * surrogate pair counts 2 of its 4 bytes; a lone half becomes U+FFFD, 3 bytes.
 */
export function cellTextBytes(text: string | null): number {
	if (!text) return 0;
	let bytes = 0;
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (c < 0x20) bytes += c === 0x09 || c === 0x0a || c === 0x0d ? 1 : 0;
		else if (c < 0x80) bytes += 1;
		else if (c < 0x800) bytes += 2;
		else if (c >= 0xd800 && c <= 0xdfff) bytes += 2;
		else if (c !== 0xfffe && c !== 0xffff) bytes += 3;
	}
	return bytes;
}

/** A text value's cell, at least; nothing for an empty value, which writes no cell. */
function textCell(text: string | null): number {
	return text ? TEXT_CELL + cellTextBytes(text) : 0;
}

function sumRows<T>(rows: readonly T[], floor: number, texts: (row: T) => (string | null)[]): number {
	let total = rows.length * floor;
	for (const row of rows) for (const text of texts(row)) total += textCell(text);
	return total;
}

// A label as the sheets write it: from its table, else the value as it stands.
const label = (table: Record<string, string>, value: string) => table[value] ?? value;

/**
 * The bytes the rows of the four large sheets take at least: each row's fixed
 * cells, its labels, and the texts those sheets write as they stand (names,
 * titles, codes, units and notes).
 */
export function sheetRowFloors(records: ExportRecords) {
	return {
		invoices: sumRows(records.invoices, ROW_FLOOR.invoices, (i) => [
			label(invoiceKindLabels, i.kind),
			label(invoiceStatusLabels, i.status),
			i.party,
			i.note
		]),
		invoiceLines: sumRows(records.invoiceLines, ROW_FLOOR.invoiceLines, (x) => [
			label(invoiceKindLabels, x.kind),
			label(invoiceStatusLabels, x.status),
			x.party,
			x.code,
			x.title,
			x.unit
		]),
		money: sumRows(records.money, ROW_FLOOR.money, (m) => [
			label(transactionKindLabels, m.kind),
			label(moneyDirectionLabels, m.kind),
			m.title,
			m.category,
			m.account,
			m.toAccount,
			m.party,
			m.chequeNumber,
			m.note
		]),
		stock: sumRows(records.stock, ROW_FLOOR.stock, (m) => [
			label(movementKindLabels, m.kind),
			m.code,
			m.product,
			m.unit,
			m.note
		])
	};
}

/** A size the workbook of these records cannot be smaller than, in bytes. */
export function workbookSizeFloor(records: ExportRecords): number {
	const floors = sheetRowFloors(records);
	return floors.invoices + floors.invoiceLines + floors.money + floors.stock;
}

/** The export's steps with the three size checks put in. */
export function sizeCheckedSteps(steps: WorkbookExportSteps): WorkbookExportSteps {
	return {
		...steps,
		exportRecords: async () => {
			const records = await steps.exportRecords();
			if (workbookSizeFloor(records) > EXPORT_SIZE_LIMIT) throw TOO_LARGE;
			return records;
		},
		saveExportFile: (fileName, format, bytes) =>
			bytes.length > EXPORT_SIZE_LIMIT ? Promise.reject(TOO_LARGE) : steps.saveExportFile(fileName, format, bytes)
	};
}

/** The notice for a failed export: a build that outgrew the page's strings or buffers is a file too large. */
export function exportFailureText(failure: unknown): string {
	if (failure instanceof RangeError) return TOO_LARGE;
	return errorText(failure);
}
