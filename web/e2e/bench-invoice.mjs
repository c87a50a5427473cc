// Time to draw an invoice and write its PDF (all pages rasterised, JPEG-encoded
// and put into the file) in headless Chromium: the median of several runs for
// a 30-line and a 300-line invoice, and the JPG export of the 30-line one.
// Goal: under 500 ms for 30 lines. Not a test: it prints figures only.
//   node e2e/bench-invoice.mjs [runs]
import { launchBrowser } from './support.mjs';
import { drawingInput, openInvoicePage, sampleInvoice, startInvoicePage } from './invoicePage.mjs';

const runs = Number(process.argv[2] ?? 9);
const median = (values) => {
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const cases = [
	['PDF, 30 lines', 30, 'pdf'],
	['PDF, 300 lines', 300, 'pdf'],
	['JPG, 30 lines', 30, 'jpg']
];

const site = await startInvoicePage();
const chromium = await launchBrowser();
try {
	const drawer = await openInvoicePage(chromium.browser, site.url);
	// One untimed run loads the fonts and warms the page up.
	await drawer.output(drawingInput(sampleInvoice(30)), 'pdf', 'warm-up');
	console.log(`invoice drawing + output in headless Chromium, median of ${runs} runs`);
	console.log('case            pages  bytes      median ms  min ms  max ms');
	for (const [name, lines, format] of cases) {
		const input = drawingInput(sampleInvoice(lines));
		const times = [];
		let last;
		for (let run = 0; run < runs; run++) {
			last = await drawer.output(input, format, 'فاکتور فروش 1042');
			times.push(last.ms);
		}
		console.log(
			[
				name.padEnd(15),
				String(last.sizes.length).padStart(5),
				String(last.size).padStart(10),
				median(times).toFixed(0).padStart(12),
				Math.min(...times)
					.toFixed(0)
					.padStart(7),
				Math.max(...times)
					.toFixed(0)
					.padStart(7)
			].join(' ')
		);
	}
	if (drawer.errors.length) console.error('page errors:', drawer.errors);
} finally {
	await chromium.close();
	await site.stop();
}
