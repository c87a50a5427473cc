// An xlsx writer: sheets of values become the SpreadsheetML parts of an Office
// Open XML workbook, packed as a zip of stored entries.
//
// - Every sheet reads right to left, with its header row frozen, bold and
//   shaded, and an autofilter over the data when there are data rows.
// - A finite number (or a bigint, written exactly) in a money or number column
//   is a value cell; money cells show grouped thousands. Everything else,
//   numbers in text columns included, is an inline string, so a code such as
//   "0012" keeps its zeros.
// - An empty value writes no cell at all.
// - The same sheets always give the same bytes.
import { writeStoredZip, type ZipEntry } from './zip';

export type ColumnFormat = 'money' | 'number' | 'text';
export type CellValue = number | bigint | string | null | undefined;

export interface SheetColumn {
	header: string;
	/** In the spreadsheet's character units. */
	width: number;
	/** Text when not given. */
	format?: ColumnFormat;
}

export interface SheetSpec {
	name: string;
	columns: SheetColumn[];
	/** Each row lists its values in column order. */
	rows: CellValue[][];
}

const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const MAIN_NS = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const PACKAGE_RELS_NS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const CONTENT_TYPES_NS = 'http://schemas.openxmlformats.org/package/2006/content-types';
const OFFICE_RELS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const SHEET_NAME_LIMIT = 31;

const STYLE_HEADER = '1';
const STYLE_MONEY = '2';

// XML 1.0 forbids these characters even as references.
// eslint-disable-next-line no-control-regex -- these control characters are the ones to find
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;
const XML_SPECIAL = /[&<>"]/g;
const XML_ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/** Text for XML content or a double-quoted attribute; apostrophes stay as they are. */
export function xmlEscape(text: string): string {
	return text.replace(NOT_XML, '').replace(XML_SPECIAL, (c) => XML_ENTITIES[c]);
}

/** 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA (bijective base 26). */
export function columnLetter(index: number): string {
	let letters = '';
	for (let n = Math.floor(index) + 1; n > 0; n = Math.floor((n - 1) / 26)) {
		letters = String.fromCharCode(65 + ((n - 1) % 26)) + letters;
	}
	return letters;
}

/** The first `limit` UTF-16 units of the text, never ending inside a surrogate pair. */
function cut(text: string, limit: number): string {
	if (text.length <= limit) return text;
	const high = text.charCodeAt(limit - 1);
	return text.slice(0, high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit);
}

/** Blanks and apostrophes off both ends, however they are mixed. */
const trimEnds = (text: string) => text.replace(/^[\s']+|[\s']+$/g, '');

/**
 * A sheet name the spreadsheet accepts and no earlier sheet holds (compared
 * without case): [ ] : * ? / \ become blanks, characters XML cannot carry are
 * dropped, the name is at most 31 characters and neither begins nor ends with
 * an apostrophe or a blank; a taken name gets " (2)", " (3)" and so on after
 * as much of it as fits within 31. The chosen name is added to `used` in
 * lower case.
 */
export function uniqueSheetName(name: string, used: Set<string>): string {
	const replaced = name.replace(NOT_XML, '').replace(/[[\]:*?/\\]/g, ' ');
	let base = trimEnds(cut(trimEnds(replaced), SHEET_NAME_LIMIT));
	if (!base) base = 'Sheet';
	let chosen = base;
	for (let k = 2; used.has(chosen.toLowerCase()); k++) {
		const suffix = ` (${k})`;
		chosen = cut(base, SHEET_NAME_LIMIT - suffix.length) + suffix;
	}
	used.add(chosen.toLowerCase());
	return chosen;
}

function numberText(value: number | bigint): string {
	return typeof value === 'bigint' ? value.toString() : String(value);
}

function inlineString(ref: string, text: string, style = ''): string {
	const escaped = xmlEscape(text);
	const space = /^\s|\s$/.test(escaped) ? ' xml:space="preserve"' : '';
	return `<c r="${ref}"${style && ` s="${style}"`} t="inlineStr"><is><t${space}>${escaped}</t></is></c>`;
}

function cell(ref: string, value: CellValue, format: ColumnFormat): string {
	if (value === null || value === undefined || value === '') return '';
	const numeric = typeof value === 'bigint' || (typeof value === 'number' && Number.isFinite(value));
	if (numeric && format !== 'text') {
		const style = format === 'money' ? ` s="${STYLE_MONEY}"` : '';
		return `<c r="${ref}"${style}><v>${numberText(value)}</v></c>`;
	}
	return inlineString(ref, String(value));
}

/** The far corner of a sheet: its range runs from A1 to the last column of the last row. */
function sheetRange(sheet: SheetSpec): { lastColumn: string; lastRow: number } {
	return { lastColumn: columnLetter(Math.max(0, sheet.columns.length - 1)), lastRow: sheet.rows.length + 1 };
}

function worksheetXml(sheet: SheetSpec): string {
	const { lastColumn, lastRow } = sheetRange(sheet);
	const ref = `A1:${lastColumn}${lastRow}`;
	const letters = sheet.columns.map((_, i) => columnLetter(i));
	const parts: string[] = [
		XML_DECLARATION,
		`<worksheet xmlns="${MAIN_NS}">`,
		`<dimension ref="${ref}"/>`,
		'<sheetViews><sheetView rightToLeft="1" workbookViewId="0">',
		'<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>',
		'<selection pane="bottomLeft" activeCell="A2" sqref="A2"/>',
		'</sheetView></sheetViews>',
		'<sheetFormatPr defaultRowHeight="18"/>'
	];
	// An empty <cols> is not allowed.
	if (sheet.columns.length) {
		parts.push('<cols>');
		sheet.columns.forEach((column, i) => {
			parts.push(`<col min="${i + 1}" max="${i + 1}" width="${column.width}" customWidth="1"/>`);
		});
		parts.push('</cols>');
	}
	parts.push('<sheetData><row r="1">');
	sheet.columns.forEach((column, i) => parts.push(inlineString(`${letters[i]}1`, column.header, STYLE_HEADER)));
	parts.push('</row>');
	sheet.rows.forEach((values, r) => {
		const rowNumber = r + 2;
		parts.push(`<row r="${rowNumber}">`);
		values.forEach((value, c) => {
			const format = sheet.columns[c]?.format ?? 'text';
			parts.push(cell(`${letters[c] ?? columnLetter(c)}${rowNumber}`, value, format));
		});
		parts.push('</row>');
	});
	parts.push('</sheetData>');
	if (sheet.rows.length) parts.push(`<autoFilter ref="${ref}"/>`);
	parts.push('</worksheet>');
	return parts.join('');
}

function contentTypesXml(count: number): string {
	const sheets: string[] = [];
	for (let i = 1; i <= count; i++) {
		sheets.push(
			`<Override PartName="/xl/worksheets/sheet${i}.xml" ` +
				'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
		);
	}
	return (
		XML_DECLARATION +
		`<Types xmlns="${CONTENT_TYPES_NS}">` +
		'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
		'<Default Extension="xml" ContentType="application/xml"/>' +
		'<Override PartName="/xl/workbook.xml" ' +
		'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
		sheets.join('') +
		'<Override PartName="/xl/styles.xml" ' +
		'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
		'</Types>'
	);
}

function packageRelsXml(): string {
	return (
		XML_DECLARATION +
		`<Relationships xmlns="${PACKAGE_RELS_NS}">` +
		`<Relationship Id="rId1" Type="${OFFICE_RELS}/officeDocument" Target="xl/workbook.xml"/>` +
		'</Relationships>'
	);
}

function workbookXml(sheets: SheetSpec[], names: string[]): string {
	const entries = names.map((name, i) => `<sheet name="${xmlEscape(name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`);
	const filters: string[] = [];
	sheets.forEach((sheet, i) => {
		if (!sheet.rows.length) return;
		const { lastColumn, lastRow } = sheetRange(sheet);
		const target = `'${names[i].replace(/'/g, "''")}'!$A$1:$${lastColumn}$${lastRow}`;
		filters.push(
			`<definedName name="_xlnm._FilterDatabase" localSheetId="${i}" hidden="1">${xmlEscape(target)}</definedName>`
		);
	});
	return (
		XML_DECLARATION +
		`<workbook xmlns="${MAIN_NS}" xmlns:r="${OFFICE_RELS}">` +
		'<bookViews><workbookView activeTab="0"/></bookViews>' +
		`<sheets>${entries.join('')}</sheets>` +
		(filters.length ? `<definedNames>${filters.join('')}</definedNames>` : '') +
		'</workbook>'
	);
}

function workbookRelsXml(count: number): string {
	const rels: string[] = [];
	for (let i = 1; i <= count; i++) {
		rels.push(`<Relationship Id="rId${i}" Type="${OFFICE_RELS}/worksheet" Target="worksheets/sheet${i}.xml"/>`);
	}
	rels.push(`<Relationship Id="rId${count + 1}" Type="${OFFICE_RELS}/styles" Target="styles.xml"/>`);
	return XML_DECLARATION + `<Relationships xmlns="${PACKAGE_RELS_NS}">${rels.join('')}</Relationships>`;
}

// Styles: 0 plain, 1 header (bold, shaded), 2 money (#,##0).
const STYLES_XML =
	XML_DECLARATION +
	`<styleSheet xmlns="${MAIN_NS}">` +
	'<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0"/></numFmts>' +
	'<fonts count="2">' +
	'<font><sz val="11"/><name val="Tahoma"/><family val="2"/></font>' +
	'<font><b/><sz val="11"/><name val="Tahoma"/><family val="2"/></font>' +
	'</fonts>' +
	'<fills count="3">' +
	'<fill><patternFill patternType="none"/></fill>' +
	'<fill><patternFill patternType="gray125"/></fill>' +
	'<fill><patternFill patternType="solid"><fgColor rgb="FFE9E7EF"/><bgColor indexed="64"/></patternFill></fill>' +
	'</fills>' +
	'<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
	'<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
	'<cellXfs count="3">' +
	'<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
	'<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>' +
	'<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' +
	'</cellXfs>' +
	'<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
	'</styleSheet>';

/** The parts of the workbook, by path, in the order they are packed. */
export function xlsxParts(sheets: SheetSpec[]): { name: string; text: string }[] {
	// A workbook without a sheet is a file no spreadsheet program opens.
	if (!sheets.length) throw new Error('a workbook needs at least one sheet');
	const used = new Set<string>();
	const names = sheets.map((sheet) => uniqueSheetName(sheet.name, used));
	return [
		{ name: '[Content_Types].xml', text: contentTypesXml(sheets.length) },
		{ name: '_rels/.rels', text: packageRelsXml() },
		{ name: 'xl/workbook.xml', text: workbookXml(sheets, names) },
		{ name: 'xl/_rels/workbook.xml.rels', text: workbookRelsXml(sheets.length) },
		{ name: 'xl/styles.xml', text: STYLES_XML },
		...sheets.map((sheet, i) => ({ name: `xl/worksheets/sheet${i + 1}.xml`, text: worksheetXml(sheet) }))
	];
}

/** The bytes of an xlsx file holding the sheets in order. */
export function buildXlsx(sheets: SheetSpec[]): Uint8Array {
	const encoder = new TextEncoder();
	const entries: ZipEntry[] = xlsxParts(sheets).map((part) => ({
		name: part.name,
		data: encoder.encode(part.text)
	}));
	return writeStoredZip(entries);
}
