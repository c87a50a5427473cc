// The xlsx writer: helpers, cells, sheet ranges and filters, parts, and the
// stored zip around them.
import { describe, expect, it } from 'vitest';
import { buildXlsx, columnLetter, uniqueSheetName, xlsxParts, xmlEscape, type SheetSpec } from '$lib/xlsx/xlsx';
import { crc32, writeStoredZip } from '$lib/xlsx/zip';

const ascii = (text: string) => new TextEncoder().encode(text);

function part(sheets: SheetSpec[], name: string): string {
	const found = xlsxParts(sheets).find((p) => p.name === name);
	if (!found) throw new Error(`no part ${name}`);
	return found.text;
}

const columns = (n: number, format: 'money' | 'number' | 'text' = 'text') =>
	Array.from({ length: n }, (_, i) => ({ header: `h${i}`, width: 10, format }));

describe('helpers', () => {
	it.each([
		[0, 'A'],
		[25, 'Z'],
		[26, 'AA'],
		[51, 'AZ'],
		[52, 'BA'],
		[701, 'ZZ'],
		[702, 'AAA'],
		[16383, 'XFD']
	])('columnLetter(%d) = %s', (index, letters) => {
		expect(columnLetter(index)).toBe(letters);
	});

	it.each([
		['123456789', 0xcbf43926],
		['', 0],
		['The quick brown fox jumps over the lazy dog', 0x414fa339]
	])('crc32(%j) = %d', (text, crc) => {
		expect(crc32(ascii(text))).toBe(crc);
	});

	it.each([
		['a\u0000b\u0008c\u000bd\u000ce\u001ff\ufffeg\uffffh', 'abcdefgh'],
		['tab\tline\ncr\r', 'tab\tline\ncr\r'],
		['Tom & Jerry', 'Tom &amp; Jerry'],
		['<b>"x"</b>', '&lt;b&gt;&quot;x&quot;&lt;/b&gt;'],
		["it's", "it's"],
		['&amp;', '&amp;amp;'],
		['  دو طرف  ', '  دو طرف  ']
	])('xmlEscape(%j) = %j', (text, escaped) => {
		expect(xmlEscape(text)).toBe(escaped);
	});

	const long = 'x'.repeat(40);
	it.each([
		['the same name twice', ['Sheet', 'Sheet'], ['Sheet', 'Sheet (2)']],
		['names that clean to nothing', ['', '[]', ' ** '], ['Sheet', 'Sheet (2)', 'Sheet (3)']],
		['forbidden characters', ['a/b:c[d]e*f?g\\h'], ['a b c d e f g h']],
		['apostrophes and blanks at the ends', ["'quoted'", " ' x ' "], ['quoted', 'x']],
		['other case of a used name', ['Data', 'DATA', 'data'], ['Data', 'DATA (2)', 'data (3)']],
		['a long name', [long], ['x'.repeat(31)]],
		['a long name twice', [long, long], ['x'.repeat(31), 'x'.repeat(27) + ' (2)']],
		['an apostrophe left at the cut', ['x'.repeat(30) + "'y"], ['x'.repeat(30)]],
		['a pair of surrogates at the cut', ['x'.repeat(30) + '😀'], ['x'.repeat(30)]]
	])('uniqueSheetName: %s', (_, names, expected) => {
		const used = new Set<string>();
		expect(names.map((n) => uniqueSheetName(n, used))).toEqual(expected);
	});

	it('keeps a tenth copy within 31 characters', () => {
		const used = new Set<string>();
		const names = Array.from({ length: 12 }, () => uniqueSheetName('y'.repeat(31), used));
		expect(new Set(names).size).toBe(12);
		expect(names[9]).toBe('y'.repeat(26) + ' (10)');
		for (const name of names) expect(name.length).toBeLessThanOrEqual(31);
	});
});

describe('cells', () => {
	const sheet: SheetSpec = {
		name: 'cells',
		columns: [
			{ header: 'کد', width: 10, format: 'text' },
			{ header: 'مبلغ', width: 17, format: 'money' },
			{ header: 'مقدار', width: 9, format: 'number' },
			{ header: 'شرح', width: 30 }
		],
		rows: [
			['0012', 1_000_000_000_000_000, 1.5, ' leading blank'],
			[null, undefined, '', 'A & B'],
			[42, Number.NaN, -2.5, 'trailing\n'],
			['x', 12_345_678_901_234_567n, 0.001, "it's"]
		]
	};
	const xml = part([sheet], 'xl/worksheets/sheet1.xml');

	it.each([
		['header', 'A1', '<c r="A1" s="1" t="inlineStr"><is><t>کد</t></is></c>'],
		['a code in a text column', 'A2', '<c r="A2" t="inlineStr"><is><t>0012</t></is></c>'],
		['money', 'B2', '<c r="B2" s="2"><v>1000000000000000</v></c>'],
		['a number', 'C2', '<c r="C2"><v>1.5</v></c>'],
		['a leading blank', 'D2', '<c r="D2" t="inlineStr"><is><t xml:space="preserve"> leading blank</t></is></c>'],
		['an ampersand', 'D3', '<c r="D3" t="inlineStr"><is><t>A &amp; B</t></is></c>'],
		['a number in a text column', 'A4', '<c r="A4" t="inlineStr"><is><t>42</t></is></c>'],
		['a number that is not finite', 'B4', '<c r="B4" t="inlineStr"><is><t>NaN</t></is></c>'],
		['a negative number', 'C4', '<c r="C4"><v>-2.5</v></c>'],
		['a trailing line feed', 'D4', '<c r="D4" t="inlineStr"><is><t xml:space="preserve">trailing\n</t></is></c>'],
		['a bigint, exact', 'B5', '<c r="B5" s="2"><v>12345678901234567</v></c>'],
		['a small fraction', 'C5', '<c r="C5"><v>0.001</v></c>'],
		['an apostrophe', 'D5', `<c r="D5" t="inlineStr"><is><t>it's</t></is></c>`]
	])('%s (%s)', (_, ref, expected) => {
		const cell = xml.match(new RegExp(`<c r="${ref}"[^>]*>.*?</c>`, 's'))?.[0];
		expect(cell).toBe(expected);
	});

	it('writes no cell for an empty value', () => {
		expect(xml).toContain('<row r="3"><c r="D3" t="inlineStr">');
		expect(xml).not.toMatch(/r="[ABC]3"/);
	});

	it('sizes each column', () => {
		expect(xml).toContain(
			'<cols><col min="1" max="1" width="10" customWidth="1"/><col min="2" max="2" width="17" customWidth="1"/>'
		);
	});
});

describe('ranges and filters', () => {
	const headerOnly: SheetSpec = { name: 'فاکتورها', columns: columns(12), rows: [] };
	const fourteen: SheetSpec = {
		name: "O'Neil & co",
		columns: columns(2, 'money'),
		rows: Array.from({ length: 14 }, (_, i) => [`t${i}`, i])
	};

	it('leaves a header-only sheet unfiltered', () => {
		const sheet = part([headerOnly], 'xl/worksheets/sheet1.xml');
		expect(sheet).toContain('<dimension ref="A1:L1"/>');
		expect(sheet).not.toContain('autoFilter');
		expect(part([headerOnly], 'xl/workbook.xml')).not.toContain('definedName');
	});

	it('filters a sheet with data rows over its whole range', () => {
		const sheets = [headerOnly, fourteen];
		const sheet = part(sheets, 'xl/worksheets/sheet2.xml');
		expect(sheet).toContain('<dimension ref="A1:B15"/>');
		expect(sheet).toMatch(/<\/sheetData><autoFilter ref="A1:B15"\/><\/worksheet>$/);
		expect(part(sheets, 'xl/workbook.xml')).toContain(
			'<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">' +
				"'O''Neil &amp; co'!$A$1:$B$15</definedName></definedNames>"
		);
	});

	it('freezes the header of a right-to-left sheet', () => {
		expect(part([headerOnly], 'xl/worksheets/sheet1.xml')).toContain(
			'<sheetViews><sheetView rightToLeft="1" workbookViewId="0">' +
				'<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>' +
				'<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>'
		);
	});

	it('gives a sheet without columns a one-cell range and no empty column list', () => {
		const sheet = part([{ name: 'empty', columns: [], rows: [] }], 'xl/worksheets/sheet1.xml');
		expect(sheet).toContain('<dimension ref="A1:A1"/>');
		expect(sheet).not.toContain('<cols');
	});
});

describe('parts', () => {
	const sheets: SheetSpec[] = [
		{ name: 'Sheet', columns: columns(1), rows: [['a']] },
		{ name: 'sheet', columns: columns(1), rows: [] },
		{ name: 'x"y', columns: columns(1), rows: [] }
	];
	const parts = xlsxParts(sheets);

	it('packs the fixed parts, then one part per sheet', () => {
		expect(parts.map((p) => p.name)).toEqual([
			'[Content_Types].xml',
			'_rels/.rels',
			'xl/workbook.xml',
			'xl/_rels/workbook.xml.rels',
			'xl/styles.xml',
			'xl/worksheets/sheet1.xml',
			'xl/worksheets/sheet2.xml',
			'xl/worksheets/sheet3.xml'
		]);
	});

	it('opens every part with the declaration and nothing between elements', () => {
		for (const { text } of parts) {
			expect(text.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<')).toBe(true);
			expect(text.slice(text.indexOf('\n') + 1)).not.toMatch(/>\s+</);
		}
	});

	it('names sheets uniquely and escaped, each with its relationship', () => {
		expect(part(sheets, 'xl/workbook.xml')).toContain(
			'<sheets><sheet name="Sheet" sheetId="1" r:id="rId1"/><sheet name="sheet (2)" sheetId="2" r:id="rId2"/>' +
				'<sheet name="x&quot;y" sheetId="3" r:id="rId3"/></sheets>'
		);
		const rels = part(sheets, 'xl/_rels/workbook.xml.rels');
		expect(rels.match(/Target="[^"]+"/g)).toEqual([
			'Target="worksheets/sheet1.xml"',
			'Target="worksheets/sheet2.xml"',
			'Target="worksheets/sheet3.xml"',
			'Target="styles.xml"'
		]);
		expect(rels).toContain(
			'Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"'
		);
		const types = part(sheets, '[Content_Types].xml');
		expect(types.match(/PartName="[^"]+"/g)).toEqual([
			'PartName="/xl/workbook.xml"',
			'PartName="/xl/worksheets/sheet1.xml"',
			'PartName="/xl/worksheets/sheet2.xml"',
			'PartName="/xl/worksheets/sheet3.xml"',
			'PartName="/xl/styles.xml"'
		]);
	});

	it('refuses a workbook without sheets', () => {
		expect(() => buildXlsx([])).toThrow();
	});
});

/** The entries of a stored zip as its central directory lists them, checked against their local headers. */
function readStoredZip(zip: Uint8Array) {
	const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
	const end = zip.length - 22;
	expect(view.getUint32(end, true)).toBe(0x06054b50);
	const count = view.getUint16(end + 10, true);
	const directorySize = view.getUint32(end + 12, true);
	const directoryStart = view.getUint32(end + 16, true);
	expect(view.getUint16(end + 8, true)).toBe(count);
	expect(directoryStart + directorySize).toBe(end);
	const decoder = new TextDecoder();
	const entries = [];
	let at = directoryStart;
	let expectedOffset = 0;
	for (let i = 0; i < count; i++) {
		expect(view.getUint32(at, true)).toBe(0x02014b50);
		const central = {
			made: view.getUint16(at + 4, true),
			needed: view.getUint16(at + 6, true),
			flags: view.getUint16(at + 8, true),
			method: view.getUint16(at + 10, true),
			time: view.getUint16(at + 12, true),
			date: view.getUint16(at + 14, true),
			crc: view.getUint32(at + 16, true),
			size: view.getUint32(at + 20, true),
			plainSize: view.getUint32(at + 24, true),
			extra: view.getUint16(at + 30, true) + view.getUint16(at + 32, true)
		};
		const nameLength = view.getUint16(at + 28, true);
		const offset = view.getUint32(at + 42, true);
		const name = decoder.decode(zip.subarray(at + 46, at + 46 + nameLength));
		at += 46 + nameLength;
		expect(offset).toBe(expectedOffset);
		expect(view.getUint32(offset, true)).toBe(0x04034b50);
		const local = {
			needed: view.getUint16(offset + 4, true),
			flags: view.getUint16(offset + 6, true),
			method: view.getUint16(offset + 8, true),
			time: view.getUint16(offset + 10, true),
			date: view.getUint16(offset + 12, true),
			crc: view.getUint32(offset + 14, true),
			size: view.getUint32(offset + 18, true),
			plainSize: view.getUint32(offset + 22, true),
			nameLength: view.getUint16(offset + 26, true),
			extra: view.getUint16(offset + 28, true)
		};
		const { made: _, extra: __, ...shared } = central;
		expect(local).toEqual({ ...shared, nameLength, extra: 0 });
		const dataStart = offset + 30 + nameLength;
		const data = zip.subarray(dataStart, dataStart + central.size);
		expectedOffset = dataStart + central.size;
		entries.push({ name, data, ...central });
	}
	expect(at).toBe(end);
	expect(expectedOffset).toBe(directoryStart);
	return entries;
}

describe('stored zip', () => {
	it('writes each entry stored, dated 1 January 1980, with its CRC and UTF-8 name', () => {
		const zip = writeStoredZip([
			{ name: 'a.txt', data: ascii('123456789') },
			{ name: 'پوشه/نام.xml', data: new TextEncoder().encode('<x>سلام</x>') },
			{ name: 'empty', data: new Uint8Array() }
		]);
		const entries = readStoredZip(zip);
		expect(entries.map((e) => e.name)).toEqual(['a.txt', 'پوشه/نام.xml', 'empty']);
		for (const e of entries) {
			expect([e.made, e.needed, e.flags, e.method, e.time, e.date, e.extra]).toEqual([20, 20, 0x0800, 0, 0, 33, 0]);
			expect(e.size).toBe(e.data.length);
			expect(e.plainSize).toBe(e.data.length);
			expect(e.crc).toBe(crc32(e.data));
		}
		expect(entries[0].crc).toBe(0xcbf43926);
		expect(new TextDecoder().decode(entries[1].data)).toBe('<x>سلام</x>');
	});

	it('gives the same bytes for the same sheets', () => {
		const sheets: SheetSpec[] = [
			{
				name: 'خلاصه',
				columns: columns(2, 'money'),
				rows: [
					['a', 1],
					['b', 2n]
				]
			}
		];
		const first = buildXlsx(sheets);
		expect(buildXlsx(structuredClone(sheets))).toEqual(first);
		const entries = readStoredZip(first);
		expect(entries.map((e) => e.name)).toEqual(xlsxParts(sheets).map((p) => p.name));
		expect(Array.from(first.subarray(0, 4))).toEqual([0x50, 0x4b, 0x03, 0x04]);
	});
});
