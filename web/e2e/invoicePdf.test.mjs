// The invoice drawn in Debian's Chromium with the pages' own modules, written
// as PDF and read back by independent readers: qpdf and poppler's tools.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from './support.mjs';
import { drawingInput, openInvoicePage, sampleInvoice, startInvoicePage } from './invoicePage.mjs';

let site;
let chromium;
let drawer;
let folder;

before(async () => {
	folder = mkdtempSync(join(tmpdir(), 'velmora-invoice-pdf-'));
	site = await startInvoicePage();
	chromium = await launchBrowser();
	drawer = await openInvoicePage(chromium.browser, site.url);
});
after(async () => {
	await chromium?.close();
	await site?.stop();
	if (folder) rmSync(folder, { recursive: true, force: true });
});

const run = (tool, ...args) => execFileSync(tool, args, { encoding: 'utf8' });

/** pdfinfo's "Key: value" lines as an object. */
function pdfInfo(file) {
	const info = {};
	for (const line of run('pdfinfo', file).split('\n')) {
		const at = line.indexOf(':');
		if (at > 0) info[line.slice(0, at)] = line.slice(at + 1).trim();
	}
	return info;
}

/** The rows of `pdfimages -list` below its two heading lines, split at blanks. */
const pdfImages = (file) =>
	run('pdfimages', '-list', file)
		.trim()
		.split('\n')
		.slice(2)
		.map((row) => row.trim().split(/\s+/));

describe('invoice PDF', () => {
	const title = 'فاکتور فروش 1042 - رضا احمدی';

	for (const [lines, pages] of [
		[1, 1],
		[30, 2]
	]) {
		it(`of ${lines} line(s) is a valid A4 file of ${pages} page(s), each a JPEG of the drawn size`, async () => {
			const out = await drawer.output(drawingInput(sampleInvoice(lines)), 'pdf', title);
			assert.deepEqual(out.sizes, Array(pages).fill([1588, 2246]));
			const file = join(folder, `invoice-${lines}.pdf`);
			writeFileSync(file, out.bytes);

			// qpdf exits non-zero on any structural fault, with or without warnings.
			assert.match(run('qpdf', '--check', file), /No syntax or stream encoding errors found/);

			const info = pdfInfo(file);
			assert.equal(info.Pages, String(pages));
			assert.equal(info.Title, title);
			assert.equal(info['PDF version'], '1.4');
			assert.match(info['Page size'], /^595\.28 x 841\.89 pts \(A4\)$/);

			const images = pdfImages(file);
			assert.equal(images.length, pages);
			images.forEach(([page, , type, width, height, color, , bpc, encoding], k) => {
				assert.deepEqual(
					[page, type, width, height, color, bpc, encoding],
					[String(k + 1), 'image', '1588', '2246', 'rgb', '8', 'jpeg']
				);
			});
		});
	}

	it('loads the interface font that the pages ship before drawing', async () => {
		// A fresh page has no text in Vazirmatn, so only the drawing asks for the font.
		const fresh = await openInvoicePage(chromium.browser, site.url);
		const loadedWeights = () =>
			fresh.page.evaluate(() =>
				[...document.fonts]
					.filter((face) => face.family.replace(/"/g, '') === 'Vazirmatn' && face.status === 'loaded')
					.map((face) => face.weight)
			);
		assert.deepEqual(await loadedWeights(), []);
		await fresh.output(drawingInput(sampleInvoice(1)), 'pdf', title);
		// Each weight in its Arabic and Latin subsets.
		assert.deepEqual((await loadedWeights()).sort(), ['400', '400', '500', '500', '700', '700']);
		assert.deepEqual(fresh.errors, []);
		await fresh.page.close();
	});

	it('writes an image of 30 lines as one tall JPEG', async () => {
		const out = await drawer.output(drawingInput(sampleInvoice(30)), 'jpg');
		assert.equal(out.sizes.length, 1);
		const [width, height] = out.sizes[0];
		assert.equal(width, 1588);
		assert.ok(height > 2246, `height ${height}`);
		assert.deepEqual([...out.bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
		assert.deepEqual([...out.bytes.subarray(-2)], [0xff, 0xd9]);
	});
});
