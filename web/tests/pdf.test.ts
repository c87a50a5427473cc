import { describe, expect, it } from 'vitest';
import { imagePlacement, pdfNumber, writeImagePdf, type PdfPageImage } from '$lib/invoice/pdf';

/** A stand-in JPEG: start and end markers around bytes that look like PDF syntax. */
function fakeJpeg(seed: number): Uint8Array {
	const body = new TextEncoder().encode(`endstream endobj xref ${seed}`);
	return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, seed, 0x00, 0x80, ...body, 0xff, 0xd9]);
}

const image = (width: number, height: number, seed = 1): PdfPageImage => ({ jpeg: fakeJpeg(seed), width, height });

/** One character per byte, so string positions are byte offsets. */
const latin1 = (bytes: Uint8Array) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');

/** The parts of a written file that the tests look at. */
function parse(bytes: Uint8Array) {
	const text = latin1(bytes);
	const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
	const [, first, count] = /^xref\n(\d+) (\d+)\n/.exec(text.slice(startxref))!.map(Number);
	const entriesAt = text.indexOf('\n', text.indexOf('\n', startxref) + 1) + 1;
	const entries = Array.from({ length: count }, (_, k) => text.slice(entriesAt + 20 * k, entriesAt + 20 * (k + 1)));
	const trailer = text.slice(entriesAt + 20 * count);
	/** The dictionary and stream of object n, found through its xref entry. */
	const object = (n: number) => {
		const at = Number(entries[n].slice(0, 10));
		const head = new RegExp(`^${n} 0 obj\\n(<<.*>>)\\n`).exec(text.slice(at))!;
		const dictionary = head[1];
		const length = /\/Length (\d+)/.exec(dictionary);
		let stream: Uint8Array | null = null;
		let end = at + head[0].length;
		if (text.startsWith('stream\n', end)) {
			const start = end + 'stream\n'.length;
			stream = bytes.slice(start, start + Number(length![1]));
			end = start + stream.length;
			expect(text.slice(end, end + '\nendstream\n'.length)).toBe('\nendstream\n');
			end += '\nendstream\n'.length;
		}
		expect(text.slice(end, end + 'endobj\n'.length)).toBe('endobj\n');
		return { at, dictionary, stream };
	};
	return { text, startxref, first, count, entries, trailer, object };
}

describe('placement of a page image', () => {
	it.each([
		// An A4 page drawn at twice the CSS size fills the height; 0.03 pt stay across.
		[1588, 2246, 'q 595.25 0 0 841.89 0.02 0 cm /Im0 Do Q'],
		// A tall image is fitted by height and centred across.
		[1588, 4000, 'q 334.23 0 0 841.89 130.52 0 cm /Im0 Do Q'],
		// A wide image is fitted by width and touches the top; the rest stays below.
		[1588, 1000, 'q 595.28 0 0 374.86 0 467.03 cm /Im0 Do Q'],
		// Here the fitted width comes out a hair above the page's, so x is a tiny negative.
		[133, 100, 'q 595.28 0 0 447.58 0 394.31 cm /Im0 Do Q']
	])('%d x %d', (width, height, content) => {
		expect(imagePlacement(width, height)).toBe(content);
	});

	it('the 133 x 100 case does leave a negative remainder to round', () => {
		expect((595.28 - 133 * (595.28 / 133)) / 2).toBeLessThan(0);
	});

	it.each([
		[0, '0'],
		[-0.004, '0'],
		[-1e-13, '0'],
		[841.89, '841.89'],
		[841.8900000001, '841.89'],
		[130.524835, '130.52'],
		[0.5, '0.5'],
		[12, '12'],
		[12.999, '13']
	])('number %d is written %s', (value, written) => {
		expect(pdfNumber(value)).toBe(written);
	});
});

describe('writeImagePdf', () => {
	it('lays out one page: header, six objects, a seven-entry cross-reference table', () => {
		const jpeg = image(1588, 2246, 7);
		const bytes = writeImagePdf([jpeg], 'Invoice 7');
		expect([...bytes.slice(0, 15)]).toEqual([
			...new TextEncoder().encode('%PDF-1.4\n'),
			0x25,
			0xe2,
			0xe3,
			0xcf,
			0xd3,
			0x0a
		]);
		const pdf = parse(bytes);
		expect(pdf.text.slice(pdf.startxref, pdf.startxref + 4)).toBe('xref');
		expect([pdf.first, pdf.count]).toEqual([0, 7]);
		expect(pdf.entries[0]).toBe('0000000000 65535 f \n');
		for (let n = 1; n < pdf.count; n++) {
			expect(pdf.entries[n]).toMatch(/^\d{10} 00000 n \n$/);
			expect(pdf.text.slice(pdf.object(n).at)).toMatch(new RegExp(`^${n} 0 obj\\n`));
		}
		expect(pdf.trailer).toBe(`trailer\n<< /Size 7 /Root 1 0 R /Info 3 0 R >>\nstartxref\n${pdf.startxref}\n%%EOF\n`);
		expect(pdf.object(1).dictionary).toBe('<< /Type /Catalog /Pages 2 0 R >>');
		expect(pdf.object(2).dictionary).toBe('<< /Type /Pages /Count 1 /Kids [4 0 R] >>');
		expect(pdf.object(4).dictionary).toBe(
			'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im0 6 0 R >> >> /Contents 5 0 R >>'
		);
		expect(latin1(pdf.object(5).stream!)).toBe('q 595.25 0 0 841.89 0.02 0 cm /Im0 Do Q');
		const picture = pdf.object(6);
		expect(picture.dictionary).toBe(
			`<< /Type /XObject /Subtype /Image /Width 1588 /Height 2246 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.jpeg.length} >>`
		);
		expect(picture.stream).toEqual(jpeg.jpeg);
	});

	it('writes the objects of each page together, page after page', () => {
		const images = [image(1588, 2246, 1), image(1588, 4000, 2)];
		const pdf = parse(writeImagePdf(images, ''));
		expect(pdf.count).toBe(10);
		expect(pdf.trailer).toContain('/Size 10 ');
		expect(pdf.object(2).dictionary).toBe('<< /Type /Pages /Count 2 /Kids [4 0 R 7 0 R] >>');
		expect(pdf.object(7).dictionary).toContain('/Im0 9 0 R >> >> /Contents 8 0 R >>');
		expect(latin1(pdf.object(8).stream!)).toBe('q 334.23 0 0 841.89 130.52 0 cm /Im0 Do Q');
		expect(pdf.object(9).stream).toEqual(images[1].jpeg);
		const offsets = pdf.entries.slice(1).map((entry) => Number(entry.slice(0, 10)));
		expect(offsets).toEqual([...offsets].sort((a, b) => a - b));
		expect(pdf.startxref).toBeGreaterThan(offsets[offsets.length - 1]);
	});

	it.each([
		['فاکتور فروش 12', '<FEFF0641062706A9062A0648063100200641063106480634002000310032>'],
		// Outside the Basic Multilingual Plane: two surrogate units.
		['A😀', '<FEFF0041D83DDE00>'],
		['', '<FEFF>']
	])('writes the title %j in hexadecimal', (title, hex) => {
		const pdf = parse(writeImagePdf([image(10, 10)], title));
		expect(pdf.object(3).dictionary).toBe(`<< /Title ${hex} >>`);
		// Nothing but ASCII outside the marker line and the image data.
		// eslint-disable-next-line no-control-regex -- line feeds are the one control character allowed
		expect(pdf.text.slice(15, pdf.object(6).at)).toMatch(/^[\x0a\x20-\x7e]*$/);
	});
});
