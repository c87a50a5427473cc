// Size of the built pages and the time from navigation to app-ready in
// headless Chromium (median of several loads). Prints a table for the README.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startPageServer } from './support.mjs';

const buildDir = fileURLToPath(new URL('../build', import.meta.url));
const files = [];
(function walk(dir) {
	for (const name of readdirSync(dir)) {
		const path = join(dir, name);
		if (statSync(path).isDirectory()) walk(path);
		else files.push(path);
	}
})(buildDir);

const brotli = (buf) =>
	brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (n) => (n / 1024).toFixed(1) + ' KB';

let total = 0;
let totalBr = 0;
let largest = { path: '', br: 0 };
for (const path of files) {
	const buf = readFileSync(path);
	total += buf.length;
	const br = brotli(buf);
	totalBr += br;
	if (path.endsWith('.js') && br > largest.br) largest = { path: relative(buildDir, path), br };
}

const server = await startPageServer();
await server.call('finish_setup');
const { browser, close } = await launchBrowser();
const times = [];
let firstPageScript = 0;
try {
	for (let run = 0; run < 7; run++) {
		const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
		const page = await context.newPage();
		const scripts = new Set();
		page.on('request', (r) => r.resourceType() === 'script' && scripts.add(new URL(r.url()).pathname));
		await page.goto(server.url + '/#/');
		await page.waitForFunction(() => performance.getEntriesByName('app-ready').length > 0);
		times.push(await page.evaluate(() => performance.getEntriesByName('app-ready')[0].startTime));
		if (run === 0) {
			for (const s of scripts) firstPageScript += brotli(readFileSync(join(buildDir, s)));
		}
		await context.close();
	}
} finally {
	await close();
	await server.stop();
}
times.sort((a, b) => a - b);
const appReady = times[Math.floor(times.length / 2)];

console.log(`| built pages, total (raw / Brotli) | ${kb(total)} / ${kb(totalBr)} (${files.length} files) |`);
console.log(`| largest script, Brotli | ${kb(largest.br)} (${largest.path}) |`);
console.log(`| script loaded by the first page, Brotli | ${kb(firstPageScript)} |`);
console.log(`| navigation to app-ready, median of ${times.length} | ${appReady.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)}) |`);

// Pages on the sample shop and on the generated ten-year shop: time from
// navigation to the page's data drawn, and from a keystroke to the filtered
// table. The ten-year shop comes from build/bench/velmora_bench_shop.
const { execFileSync } = await import('node:child_process');
const { existsSync } = await import('node:fs');
const shopTool = fileURLToPath(new URL('../../build/bench/velmora_bench_shop', import.meta.url));

const pageBenches = [
	{
		route: '/products',
		// A data row is drawn and the count card shows every product.
		drawn: () =>
			document.querySelector('tbody tr[data-row]') !== null &&
			[...document.querySelectorAll('.num')].some((e) => e.textContent === String(window.__rows)),
		rows: async (call) => (await call('list_products')).length,
		search: { label: 'جستجوی کالا', keys: ['1', '2', '3', 'Backspace', 'Backspace', 'Backspace'] }
	}
];

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function benchPage(browser, server, bench, runs, shopSettle) {
	const expected = await bench.rows(server.call);
	const drawn = [];
	const inApp = [];
	const keys = [];
	for (let run = 0; run < runs; run++) {
		const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
		await context.addInitScript((n) => (window.__rows = n), expected);
		const page = await context.newPage();
		await page.goto(server.url + '/#' + bench.route);
		await page.waitForFunction(bench.drawn, null, { polling: 'raf', timeout: 60000 });
		drawn.push(await page.evaluate(() => performance.now()));
		// From the home page, as the header's link goes.
		await page.goto(server.url + '/#/');
		await page.waitForFunction(() => performance.getEntriesByName('app-ready').length > 0);
		// The lists the program loads at start have arrived (the page server answers one at a time).
		await page.waitForTimeout(shopSettle);
		const start = await page.evaluate((route) => {
			const t = performance.now();
			document.querySelector(`header a[href="#${route}"]`).click();
			return t;
		}, bench.route);
		await page.waitForFunction(bench.drawn, null, { polling: 'raf', timeout: 60000 });
		inApp.push((await page.evaluate(() => performance.now())) - start);
		if (bench.search) {
			await page.waitForTimeout(shopSettle);
			const box = page.getByLabel(bench.search.label);
			await box.focus();
			for (const key of bench.search.keys) {
				keys.push(
					await page.evaluate(async (k) => {
						const input = document.activeElement;
						const start = performance.now();
						input.value = k === 'Backspace' ? input.value.slice(0, -1) : input.value + k;
						input.dispatchEvent(new Event('input', { bubbles: true }));
						await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
						return performance.now() - start;
					}, key)
				);
			}
		}
		await context.close();
	}
	return { expected, drawn: median(drawn), inApp: median(inApp), keyMedian: keys.length ? median(keys) : null, keyMax: keys.length ? Math.max(...keys) : null };
}

const shops = [['sample shop', null]];
if (existsSync(shopTool)) shops.push(['ten-year shop', join(execFileSync(shopTool, { encoding: 'utf8' }).trim(), 'velmora.db')]);
else console.log(`(no ${shopTool}: the ten-year shop is left out)`);

const pages = await launchBrowser();
try {
	for (const [name, shop] of shops) {
		const shopServer = await startPageServer({ shop });
		try {
			if (!shop) await shopServer.call('open_sample', { fresh: false });
			await shopServer.call('finish_setup');
			for (const bench of pageBenches) {
				const r = await benchPage(pages.browser, shopServer, bench, 5, shop ? 4000 : 500);
				console.log(`| ${bench.route}, ${name} (${r.expected} rows): loading the program at this page to its data drawn, median of 5 | ${r.drawn.toFixed(0)} ms |`);
				console.log(`| ${bench.route}, ${name}: from the home page to its data drawn, median of 5 | ${r.inApp.toFixed(0)} ms |`);
				if (r.keyMedian !== null)
					console.log(`| ${bench.route}, ${name}: keystroke in the search box to the table drawn | ${r.keyMedian.toFixed(1)} ms median, ${r.keyMax.toFixed(1)} ms worst |`);
			}
		} finally {
			await shopServer.stop();
		}
	}
} finally {
	await pages.close();
}
