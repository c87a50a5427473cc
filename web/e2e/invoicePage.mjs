// A bare page that draws invoices with the pages' own drawing and PDF modules,
// for the invoice PDF test and its benchmark, and invoices to draw.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const font = (weight) => join(web, `node_modules/@fontsource/vazirmatn/${weight}.css`);

// The page's script: the fonts as the pages ship them, and one call per output.
const entry = `
import ${JSON.stringify(font(400))};
import ${JSON.stringify(font(500))};
import ${JSON.stringify(font(700))};
import {
	encodeJpeg,
	fontFor,
	loadInvoiceFonts,
	rasteriseInvoicePages,
	renderInvoicePages
} from '$lib/invoice/invoiceDrawing';
import { writeImagePdf } from '$lib/invoice/pdf';

function base64(bytes: Uint8Array): string {
	let text = '';
	for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
	return btoa(text);
}

/** Draws the invoice and answers the PDF (paged) or the JPEG (one page), timed. */
async function output(input, format: 'pdf' | 'jpg', title: string) {
	const start = performance.now();
	const canvases = await rasteriseInvoicePages(input, format === 'pdf');
	const images = [];
	for (const canvas of canvases) {
		images.push({ jpeg: await encodeJpeg(canvas as HTMLCanvasElement), width: canvas.width, height: canvas.height });
	}
	const bytes = format === 'pdf' ? writeImagePdf(images, title) : images[0].jpeg;
	const ms = performance.now() - start;
	return { ms, size: bytes.length, sizes: images.map((i) => [i.width, i.height]), base64: base64(bytes) };
}

/** The pages laid out with the page's own fonts: every text with the box it is drawn in. */
async function layout(input, paged: boolean) {
	await loadInvoiceFonts(document.fonts);
	const measurer = document.createElement('canvas').getContext('2d')!;
	return renderInvoicePages(input, paged, measurer).map((page) =>
		page.ops.flatMap((op) => {
			if (op.op !== 'text') return [];
			measurer.font = fontFor(op.size, op.weight);
			const width = measurer.measureText(op.text).width;
			const left = op.align === 'left' ? op.x : op.align === 'right' ? op.x - width : op.x - width / 2;
			return [{ text: op.text, x: op.x, y: op.y, left, right: left + width, top: op.y - op.size / 2, bottom: op.y + op.size / 2 }];
		})
	);
}

Object.assign(window, { invoiceOutput: output, invoiceLayout: layout });
`;

const html = `<!doctype html>
<html lang="fa" dir="rtl"><head><meta charset="utf-8" /><title>invoice</title></head>
<body><script type="module" src="./main.ts"></script></body></html>`;

/** Builds the page with Vite and serves it on a port of its own. */
export async function startInvoicePage() {
	const { build } = await import('vite');
	const source = mkdtempSync(join(tmpdir(), 'velmora-invoice-src-'));
	const outDir = mkdtempSync(join(tmpdir(), 'velmora-invoice-out-'));
	writeFileSync(join(source, 'main.ts'), entry);
	writeFileSync(join(source, 'index.html'), html);
	try {
		await build({
			root: source,
			configFile: false,
			resolve: { alias: { $lib: join(web, 'src/lib') } },
			build: { outDir, emptyOutDir: true, target: 'es2022' },
			logLevel: 'error'
		});
	} finally {
		rmSync(source, { recursive: true, force: true });
	}
	const types = {
		'.html': 'text/html',
		'.js': 'text/javascript',
		'.css': 'text/css',
		'.woff2': 'font/woff2',
		'.woff': 'font/woff'
	};
	const http = createServer(async (req, res) => {
		const path = req.url === '/' ? '/index.html' : req.url.split('?')[0];
		try {
			const body = await readFile(join(outDir, path));
			res.writeHead(200, { 'content-type': types[path.slice(path.lastIndexOf('.'))] ?? 'application/octet-stream' });
			res.end(body);
		} catch {
			res.writeHead(404).end();
		}
	});
	await new Promise((r) => http.listen(0, '127.0.0.1', r));
	return {
		url: `http://127.0.0.1:${http.address().port}/`,
		async stop() {
			await new Promise((r) => http.close(r));
			rmSync(outDir, { recursive: true, force: true });
		}
	};
}

/** Opens the page and answers a function that draws an invoice there. */
export async function openInvoicePage(browser, url) {
	const page = await browser.newPage({ locale: 'fa-IR', timezoneId: 'Asia/Tehran' });
	const errors = [];
	page.on('pageerror', (e) => errors.push(e));
	await page.goto(url);
	await page.waitForFunction(() => typeof window.invoiceOutput === 'function');
	return {
		page,
		errors,
		/** Per page, the texts drawn with their boxes { text, x, y, left, right, top, bottom }. */
		layout(input, paged) {
			return page.evaluate(([i, p]) => window.invoiceLayout(i, p), [input, paged]);
		},
		/** { ms, size, sizes, bytes } of the invoice's PDF or JPEG. */
		async output(input, format, title = '') {
			const answer = await page.evaluate(([i, f, t]) => window.invoiceOutput(i, f, t), [input, format, title]);
			return { ...answer, bytes: Buffer.from(answer.base64, 'base64') };
		}
	};
}

const titles = [
	'کابل صوتی RCA دو متری',
	'بلندگوی ۶ اینچ دوطرفه با توری فلزی و نصب روی درب خودرو',
	'فیلتر برق',
	'آمپلی فایر چهار کانال ۱۰۰۰ وات همراه با کیت سیم کشی کامل، فیوز و ترمینال',
	'پخش تصویری اندروید'
];

/** A sale of `lines` lines with a discount, two payments and a note. */
export function sampleInvoice(lines, overrides = {}) {
	const items = Array.from({ length: lines }, (_, k) => {
		const quantity = [1000, 2500, 12000, 1000, 3000][k % 5];
		const unitPrice = [450000, 1250000, 38000, 9800000, 2150000][k % 5];
		return {
			id: k + 1,
			productId: k + 1,
			code: `A-${100 + k}`,
			title: titles[k % titles.length],
			unit: ['عدد', 'جفت', 'متر', 'دستگاه', 'عدد'][k % 5],
			quantity,
			unitPrice,
			// quantity × price / 1000, exact for these values
			totalAmount: (quantity * unitPrice) / 1000
		};
	});
	const itemsAmount = items.reduce((sum, item) => sum + item.totalAmount, 0);
	const discountAmount = 150000;
	const payments = [
		{ id: 1, accountId: 1, accountName: 'صندوق فروشگاه', amount: 2000000 },
		{ id: 2, accountId: 2, accountName: 'بانک ملت', amount: 1500000 }
	];
	return {
		id: 7,
		kind: 'sale',
		number: 1042,
		at: 1718000000,
		partyId: 4,
		partyName: 'رضا احمدی',
		itemsAmount,
		discountAmount,
		totalAmount: itemsAmount - discountAmount,
		paidAmount: payments.reduce((sum, p) => sum + p.amount, 0),
		status: 'active',
		note: 'تحویل در محل مشتری، نصب رایگان',
		itemCount: items.length,
		summary: '',
		searchText: '',
		partyPhone: '09121234567',
		partyAddress: 'تهران، خیابان آزادی، کوچه بهار، پلاک ۱۲',
		items,
		payments,
		...overrides
	};
}

/** The drawing input the invoice viewer would build for the shop. */
export function drawingInput(invoice, overrides = {}) {
	return {
		invoice,
		sellerName: 'صوت و تصویر خودرو آوا',
		sellerPhone: '021-66554433',
		sellerAddress: 'تهران، خیابان جمهوری، پاساژ آفتاب، طبقه اول، واحد ۱۴',
		sellerNote: 'کالای فروخته شده تا هفت روز با فاکتور پس گرفته میشود.',
		accent: '#0a7a2e',
		currency: 'تومان',
		sample: false,
		...overrides
	};
}
