// A PDF 1.4 file of JPEG page images: one A4 page per image, the image fitted
// to the page and touching its top edge. The JPEG data goes in unchanged
// (DCTDecode); nothing else is drawn, so no fonts and no compression are needed.
//
// Objects: 1 catalog, 2 page tree, 3 document information (the title), then
// for page k (from 0) the page 4 + 3k, its content 5 + 3k and its image 6 + 3k.

export interface PdfPageImage {
	/** The JPEG file's bytes. */
	jpeg: Uint8Array;
	/** Pixel size of the image. */
	width: number;
	height: number;
}

/** A4 in points. */
export const A4_WIDTH_PT = 595.28;
export const A4_HEIGHT_PT = 841.89;

/** Tells readers that the file holds 8-bit data: "%" and four bytes above 127. */
const BINARY_MARKER = new Uint8Array([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]);

/**
 * A number rounded to two decimals in its shortest form: 0.5, 12, 841.89.
 * A tiny negative remainder of the placement sums rounds to zero, and is
 * written "0", never "-0".
 */
export function pdfNumber(value: number): string {
	const rounded = Number(value.toFixed(2));
	return String(rounded === 0 ? 0 : rounded);
}

/** The page's drawing: the image scaled to fit, centred across, at the top. */
export function imagePlacement(width: number, height: number): string {
	const scale = Math.min(A4_WIDTH_PT / width, A4_HEIGHT_PT / height);
	const w = width * scale;
	const h = height * scale;
	const x = (A4_WIDTH_PT - w) / 2;
	const y = A4_HEIGHT_PT - h;
	return `q ${pdfNumber(w)} 0 0 ${pdfNumber(h)} ${pdfNumber(x)} ${pdfNumber(y)} cm /Im0 Do Q`;
}

/** A PDF text string: UTF-16 big-endian with a byte-order mark, in hexadecimal. */
export function pdfHexText(text: string): string {
	let hex = '<FEFF';
	for (let i = 0; i < text.length; i++) {
		hex += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0');
	}
	return hex + '>';
}

/** Collects the file's pieces and keeps count of their bytes. */
class ByteWriter {
	private chunks: Uint8Array[] = [];
	private encoder = new TextEncoder();
	length = 0;

	text(value: string) {
		this.bytes(this.encoder.encode(value));
	}

	bytes(value: Uint8Array) {
		this.chunks.push(value);
		this.length += value.length;
	}

	result(): Uint8Array {
		const out = new Uint8Array(this.length);
		let at = 0;
		for (const chunk of this.chunks) {
			out.set(chunk, at);
			at += chunk.length;
		}
		return out;
	}
}

/** The bytes of a PDF with one A4 page per image and the given title. */
export function writeImagePdf(images: PdfPageImage[], title: string): Uint8Array {
	const out = new ByteWriter();
	const offsets: number[] = [];

	const object = (dictionary: string, stream?: Uint8Array) => {
		offsets.push(out.length);
		out.text(`${offsets.length} 0 obj\n${dictionary}\n`);
		if (stream) {
			out.text('stream\n');
			out.bytes(stream);
			out.text('\nendstream\n');
		}
		out.text('endobj\n');
	};

	out.text('%PDF-1.4\n');
	out.bytes(BINARY_MARKER);

	const kids = images.map((_, k) => `${4 + 3 * k} 0 R`).join(' ');
	object('<< /Type /Catalog /Pages 2 0 R >>');
	object(`<< /Type /Pages /Count ${images.length} /Kids [${kids}] >>`);
	object(`<< /Title ${pdfHexText(title)} >>`);

	const encoder = new TextEncoder();
	images.forEach((image, k) => {
		const contents = 5 + 3 * k;
		const picture = 6 + 3 * k;
		object(
			`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${A4_WIDTH_PT} ${A4_HEIGHT_PT}] ` +
				`/Resources << /XObject << /Im0 ${picture} 0 R >> >> /Contents ${contents} 0 R >>`
		);
		const content = encoder.encode(imagePlacement(image.width, image.height));
		object(`<< /Length ${content.length} >>`, content);
		object(
			`<< /Type /XObject /Subtype /Image /Width ${image.width} /Height ${image.height} ` +
				`/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${image.jpeg.length} >>`,
			image.jpeg
		);
	});

	const xref = out.length;
	const count = offsets.length + 1;
	out.text(`xref\n0 ${count}\n0000000000 65535 f \n`);
	for (const offset of offsets) out.text(`${String(offset).padStart(10, '0')} 00000 n \n`);
	out.text(`trailer\n<< /Size ${count} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
	return out.result();
}
