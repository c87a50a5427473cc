// The workbook of the sample shop, read back by tools that share no code with
// its writer: unzip, xmllint, Python's zipfile and LibreOffice. No browser:
// the page modules are bundled with esbuild and run in Node.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { importPageModules, startPageServer } from './support.mjs';

/** The workbook modules, bundled from their TypeScript sources. */
const loadWorkbookModules = () =>
	importPageModules("export * from '$lib/export/workbook'; export * from '$lib/xlsx/xlsx';");

function run(command, args, options = {}) {
	const result = spawnSync(command, args, { encoding: 'utf8', timeout: 180_000, ...options });
	if (result.error) throw result.error;
	return result;
}

const PARTS_IN_ORDER = [
	'[Content_Types].xml',
	'_rels/.rels',
	'xl/workbook.xml',
	'xl/_rels/workbook.xml.rels',
	'xl/styles.xml',
	...Array.from({ length: 9 }, (_, i) => `xl/worksheets/sheet${i + 1}.xml`)
];

// Python's own zip reader: every entry stored, dated 1980-01-01, CRC checked,
// UTF-8 names, each part parsed as XML.
const PYTHON_ZIP = `
import json, sys, zipfile, xml.etree.ElementTree as ET
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    infos = z.infolist()
    for info in infos:
        ET.fromstring(z.read(info))
    print(json.dumps({
        "bad": bad,
        "names": [i.filename for i in infos],
        "stored": all(i.compress_type == zipfile.ZIP_STORED for i in infos),
        "dates": sorted({"%04d-%02d-%02d %02d:%02d:%02d" % i.date_time for i in infos}),
        "utf8": all(i.flag_bits & 0x800 for i in infos),
    }))
`;

// The tables of an OpenDocument spreadsheet as LibreOffice wrote them: name,
// writing direction, and each cell's type, value and whether its number
// format groups thousands; empty cells and rows at the ends are left out.
const PYTHON_ODS = `
import json, sys, zipfile, xml.etree.ElementTree as ET
NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
}
def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("content.xml"))
styles = {s.get(q("style:name")): s for s in root.iter(q("style:style"))}
grouping = {n.get(q("style:name")): any(x.get(q("number:grouping")) == "true" for x in n.iter(q("number:number")))
            for n in root.iter(q("number:number-style"))}
def paragraph(p):
    out = [p.text or ""]
    for child in p:
        if child.tag == q("text:s"):
            out.append(" " * int(child.get(q("text:c"), "1")))
        elif child.tag == q("text:tab"):
            out.append("\\t")
        elif child.tag == q("text:line-break"):
            out.append("\\n")
        else:
            out.append(paragraph(child))
        out.append(child.tail or "")
    return "".join(out)
def cell(c):
    kind = c.get(q("office:value-type"))
    if kind is None:
        return None
    style = styles.get(c.get(q("table:style-name")))
    data_style = style.get(q("style:data-style-name")) if style is not None else None
    text = "\\n".join(paragraph(p) for p in c.findall(q("text:p")))
    return {"t": kind, "v": c.get(q("office:value")) if kind == "float" else text, "grouped": grouping.get(data_style, False)}
tables = []
for t in root.iter(q("table:table")):
    style = styles.get(t.get(q("table:style-name")))
    props = style.find(q("style:table-properties")) if style is not None else None
    rows, pending_rows = [], 0
    for r in t.iter(q("table:table-row")):
        cells, pending_cells = [], 0
        for c in r:
            if c.tag not in (q("table:table-cell"), q("table:covered-table-cell")):
                continue
            repeat = int(c.get(q("table:number-columns-repeated"), "1"))
            value = cell(c)
            if value is None:
                pending_cells += repeat
                continue
            cells.extend([None] * pending_cells + [value] * repeat)
            pending_cells = 0
        repeat = int(r.get(q("table:number-rows-repeated"), "1"))
        if not cells:
            pending_rows += repeat
            continue
        rows.extend([[]] * pending_rows + [cells] * repeat)
        pending_rows = 0
    tables.append({
        "name": t.get(q("table:name")),
        "rtl": props is not None and props.get(q("style:writing-mode")) == "rl-tb",
        "rows": rows,
    })
ranges = [r.get(q("table:target-range-address")) for r in root.iter(q("table:database-range"))
          if r.get(q("table:display-filter-buttons")) == "true"]
print(json.dumps({"tables": tables, "filters": ranges}, ensure_ascii=False))
`;

let modules;
let workDir;
let file;
let sheets;
let bytes;
let rebuilt;

before(async () => {
	modules = await loadWorkbookModules();
	const server = await startPageServer();
	let records;
	try {
		await server.call('open_sample', { fresh: false });
		records = await server.call('export_records');
	} finally {
		await server.stop();
	}
	const options = { shopName: 'صوت و تصویر خودرو آوا', currencyLabel: 'تومان', now: 1_722_591_000 };
	sheets = modules.buildWorkbookSheets(records, options);
	bytes = modules.buildXlsx(sheets);
	rebuilt = modules.buildXlsx(modules.buildWorkbookSheets(structuredClone(records), options));
	workDir = mkdtempSync(join(tmpdir(), 'velmora-xlsx-'));
	file = join(workDir, 'workbook.xlsx');
	writeFileSync(file, bytes);
});

after(() => {
	if (workDir) rmSync(workDir, { recursive: true, force: true });
});

describe('the sample shop workbook', () => {
	it('fills every sheet and gives the same bytes when built again', () => {
		assert.deepEqual(
			sheets.map((s) => s.rows.length > 0),
			sheets.map(() => true)
		);
		assert.ok(Buffer.from(bytes).equals(Buffer.from(rebuilt)));
	});

	it('passes unzip -t with its parts in order', () => {
		const test = run('unzip', ['-t', file]);
		assert.equal(test.status, 0, test.stdout + test.stderr);
		assert.match(test.stdout, /No errors detected/);
		const list = run('unzip', ['-Z1', file]);
		assert.deepEqual(list.stdout.trim().split('\n'), PARTS_IN_ORDER);
	});

	it('holds only well-formed XML parts (xmllint)', () => {
		for (const name of PARTS_IN_ORDER) {
			// unzip reads the name as a pattern: its brackets must be escaped.
			const part = run('unzip', ['-p', file, name.replace(/[[\]]/g, '\\$&')], { encoding: 'buffer' });
			assert.equal(part.status, 0, `unzip -p ${name}`);
			assert.ok(part.stdout.length > 0, name);
			const lint = run('xmllint', ['--noout', '-'], { input: part.stdout });
			assert.equal(lint.status, 0, `${name}: ${lint.stderr}`);
		}
	});

	it("is read whole by Python's zipfile", () => {
		const read = run('python3', ['-c', PYTHON_ZIP, file]);
		assert.equal(read.status, 0, read.stderr);
		assert.deepEqual(JSON.parse(read.stdout), {
			bad: null,
			names: PARTS_IN_ORDER,
			stored: true,
			dates: ['1980-01-01 00:00:00'],
			utf8: true
		});
	});

	it('opens in LibreOffice with nine right-to-left sheets, every value kept and money as grouped numbers', () => {
		const profile = join(workDir, 'profile');
		const converted = run(
			'soffice',
			[
				`-env:UserInstallation=${pathToFileURL(profile).href}`,
				'--headless',
				'--norestore',
				'--convert-to',
				'ods',
				'--outdir',
				workDir,
				file
			],
			{ env: { ...process.env, HOME: profile } }
		);
		assert.equal(converted.status, 0, converted.stderr);
		const read = run('python3', ['-c', PYTHON_ODS, join(workDir, 'workbook.ods')], { maxBuffer: 64 << 20 });
		assert.equal(read.status, 0, read.stderr);
		const { tables, filters } = JSON.parse(read.stdout);

		assert.deepEqual(
			tables.map((t) => [t.name, t.rtl]),
			sheets.map((s) => [s.name, true])
		);
		sheets.forEach((sheet, i) => {
			const [header, ...rows] = tables[i].rows;
			assert.deepEqual(
				header.map((c) => c?.v),
				sheet.columns.map((c) => c.header),
				sheet.name
			);
			assert.equal(rows.length, sheet.rows.length, sheet.name);
			sheet.rows.forEach((values, r) => {
				sheet.columns.forEach((column, c) => {
					const got = rows[r][c] ?? null;
					const want = values[c];
					const where = `${sheet.name} row ${r + 2} column ${c + 1}`;
					if (want === null || want === undefined || want === '') {
						assert.equal(got, null, where);
					} else if (column.format !== 'text' && typeof want !== 'string') {
						assert.equal(got?.t, 'float', where);
						assert.equal(Number(got.v), Number(want), where);
						assert.equal(got.grouped, column.format === 'money', where);
					} else {
						assert.deepEqual([got?.t, got?.v], ['string', String(want)], where);
					}
				});
			});
		});
		// Each sheet keeps its filter over the header and the data.
		assert.equal(filters.length, 9);
		sheets.forEach((sheet, i) => {
			const last = modules.columnLetter(sheet.columns.length - 1) + (sheet.rows.length + 1);
			assert.match(filters[i], new RegExp(`\\.A1:.*\\.${last}$`), sheet.name);
		});
	});
});
