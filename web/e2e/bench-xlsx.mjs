// Time, size and memory of the workbook of all records. Prints tables for the
// README.
//
//   node e2e/bench-xlsx.mjs            the sample shop in Node, then in headless
//                                      Chromium the sample shop, the generated
//                                      ten-year shop, a slice of it just under
//                                      the 64 MiB limit of save_export_file, and
//                                      the settings page's answer on the
//                                      ten-year shop
//   node e2e/bench-xlsx.mjs --node     the Node table only
//
// The ten-year shop is the one `build/bench/velmora_bench_shop` prints (it is
// generated on first use); $VELMORA_BENCH_SHOP names another data folder.
// Memory is the page's JavaScript heap: the largest of performance.memory at
// the end of each step (the page holds every step's result until the end) and
// of CDP's JSHeapUsedSize polled meanwhile.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { chromium } from 'playwright-core';
import { bundlePageModules, startPageServer } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const root = resolve(webDir, '..');
const RUNS = 15;
const LIMIT = 64 * 1024 * 1024;
const MB = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

const bundle = (contents, format, platform) => bundlePageModules(contents, { format, platform });

const options = { shopName: 'صوت و تصویر خودرو آوا', currencyLabel: 'تومان', now: Math.floor(Date.now() / 1000) };
const rowCount = (records) => Object.values(records).reduce((n, list) => n + list.length, 0);

// ---- the sample shop in Node ----

async function nodeTable() {
	const code = await bundle("export * from '$lib/export/workbook'; export * from '$lib/xlsx/xlsx';", 'esm', 'node');
	const { buildWorkbookSheets, buildXlsx } = await import(
		'data:text/javascript;base64,' + Buffer.from(code).toString('base64')
	);
	const server = await startPageServer();
	let records;
	try {
		await server.call('open_sample', { fresh: false });
		records = await server.call('export_records');
	} finally {
		await server.stop();
	}
	const sheetTimes = [];
	const totalTimes = [];
	let size = 0;
	for (let run = 0; run < RUNS; run++) {
		const start = performance.now();
		const sheets = buildWorkbookSheets(records, options);
		const middle = performance.now();
		size = buildXlsx(sheets).length;
		const end = performance.now();
		sheetTimes.push(middle - start);
		totalTimes.push(end - start);
	}
	const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
	console.log('Sample shop, in Node:');
	console.log(
		`| sample shop records | ${rowCount(records)} rows (${Object.entries(records)
			.map(([k, v]) => `${k} ${v.length}`)
			.join(', ')}) |`
	);
	console.log(`| workbook size | ${(size / 1024).toFixed(1)} KB (${size} bytes) |`);
	console.log(`| first build (sheets + xlsx) | ${totalTimes[0].toFixed(1)} ms |`);
	console.log(
		`| build, median of ${RUNS} | ${median(totalTimes).toFixed(1)} ms (sheets ${median(sheetTimes).toFixed(1)} ms) |`
	);
}

// ---- headless Chromium ----

function benchShopFolder() {
	if (process.env.VELMORA_BENCH_SHOP) return process.env.VELMORA_BENCH_SHOP;
	const tool = join(root, 'build/bench/velmora_bench_shop');
	if (!existsSync(tool)) throw new Error(`${tool} is not built (cmake --build build --target velmora_bench_shop)`);
	return execFileSync(tool, { encoding: 'utf8' }).trim();
}

async function launch() {
	return chromium.launch({
		executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
		headless: true,
		args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--enable-precise-memory-info']
	});
}

/** A page of the server with the workbook modules loaded, and a watch on its heap. */
async function workbookPage(browser, url, code) {
	// The bundled modules come as an inline script, which the pages' policy refuses.
	const context = await browser.newContext({ bypassCSP: true });
	const page = await context.newPage();
	let crashed = false;
	page.on('crash', () => (crashed = true));
	// A small page of the server's origin, so that /ipc/ is reachable without the app.
	await page.goto(url + '/favicon.png').catch(() => {});
	await page.addScriptTag({ content: code });
	const cdp = await context.newCDPSession(page);
	await cdp.send('Performance.enable');
	return { context, page, cdp, crashed: () => crashed };
}

/** Polls the heap while `work` runs; the largest value seen. */
async function watchHeap(cdp, work) {
	let peak = 0;
	let done = false;
	const poll = (async () => {
		while (!done) {
			try {
				const { metrics } = await cdp.send('Performance.getMetrics');
				peak = Math.max(peak, metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0);
			} catch {
				// The page is busy or gone.
			}
			await new Promise((r) => setTimeout(r, 100));
		}
	})();
	try {
		return { result: await work(), polled: () => peak };
	} finally {
		done = true;
		await poll;
	}
}

/**
 * In the page: export_records, the sheets and the xlsx bytes, each timed, with
 * the heap after each; `fraction` keeps that share of every list; `send` also
 * hands the bytes to save_export_file as the settings page does (the page
 * server has no save dialog, so the real command checks the bytes and then
 * answers that it cannot show one).
 */
function buildInPage(page, fraction, send) {
	return page.evaluate(
		async ({ fraction, send, options }) => {
			const { velmoraWorkbook } = globalThis;
			const heap = () => performance.memory?.usedJSHeapSize ?? 0;
			const mark = [];
			const step = (name, start) => mark.push({ name, ms: performance.now() - start, heap: heap() });
			let start = performance.now();
			const response = await fetch('/ipc/export_records', {
				method: 'POST',
				headers: { 'content-type': 'application/json' },
				body: '{}'
			});
			let records = await response.json();
			step('export_records', start);
			if (fraction < 1) {
				records = Object.fromEntries(
					Object.entries(records).map(([k, list]) => [k, list.slice(0, Math.ceil(list.length * fraction))])
				);
			}
			const rows = Object.values(records).reduce((n, list) => n + list.length, 0);
			start = performance.now();
			const sheets = velmoraWorkbook.buildWorkbookSheets(records, options);
			step('sheets', start);
			start = performance.now();
			let bytes;
			try {
				bytes = velmoraWorkbook.buildXlsx(sheets);
			} catch (error) {
				step('xlsx', start);
				return { rows, error: String(error), mark, floor: velmoraWorkbook.workbookSizeFloor(records) };
			}
			step('xlsx', start);
			let answer = null;
			if (send) {
				start = performance.now();
				answer = await velmoraWorkbook
					.invoke('save_export_file', { fileName: 'bench', format: 'xlsx', data: bytes })
					.then(
						(path) => JSON.stringify(path),
						(error) => String(error)
					);
				step('save_export_file', start);
			}
			return { rows, size: bytes.length, mark, answer, floor: velmoraWorkbook.workbookSizeFloor(records) };
		},
		{ fraction, send, options }
	);
}

function report(title, outcome, polled) {
	const peak = Math.max(polled, ...outcome.mark.map((m) => m.heap));
	const total = outcome.mark.reduce((sum, m) => sum + m.ms, 0);
	console.log(`\n${title}:`);
	console.log(`| rows | ${outcome.rows} |`);
	for (const m of outcome.mark) console.log(`| ${m.name} | ${seconds(m.ms)} (heap after ${MB(m.heap)}) |`);
	console.log(`| total | ${seconds(total)} |`);
	if (outcome.error) console.log(`| build broke off | ${outcome.error} |`);
	else
		console.log(
			`| workbook size | ${MB(outcome.size)} (${outcome.size} bytes, ${(outcome.size / outcome.rows).toFixed(0)} bytes a row) |`
		);
	console.log(`| size floor from the rows | ${MB(outcome.floor)} |`);
	if (outcome.answer !== null && outcome.answer !== undefined)
		console.log(`| save_export_file answered | ${outcome.answer} |`);
	console.log(`| peak JS heap | ${MB(peak)} |`);
	return outcome;
}

/** The real settings page on the shop: the time until its notice, and whether the page lived. */
async function settingsPageExport(browser, url) {
	const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
	const page = await context.newPage();
	let crashed = false;
	page.on('crash', () => (crashed = true));
	const sent = [];
	page.on('request', (request) => {
		const path = new URL(request.url()).pathname;
		if (path.startsWith('/ipc/')) sent.push(decodeURIComponent(path.slice(5)));
	});
	await page.goto(url + '/#/settings');
	const button = page.locator('#settings-excel').getByRole('button', { name: 'خروجی اکسل' });
	await button.waitFor({ timeout: 120000 });
	const cdp = await context.newCDPSession(page);
	await cdp.send('Performance.enable');
	const { result, polled } = await watchHeap(cdp, async () => {
		const start = performance.now();
		await button.click();
		const notice = page.locator('[data-sonner-toast]').first();
		await notice.waitFor({ timeout: 600000 });
		return { ms: performance.now() - start, text: (await notice.innerText()).trim() };
	});
	const alive = !crashed && (await page.evaluate(() => document.title).catch(() => null)) !== null;
	console.log('\nThe settings page on the ten-year shop ("خروجی اکسل" pressed):');
	console.log(`| notice | ${result.text} |`);
	console.log(`| time to the notice | ${seconds(result.ms)} |`);
	console.log(`| save_export_file called | ${sent.includes('save_export_file') ? 'yes' : 'no'} |`);
	console.log(`| page alive afterwards | ${alive ? 'yes' : 'no (crashed)'} |`);
	console.log(`| peak JS heap (polled) | ${MB(polled())} |`);
	await context.close();
}

async function chromiumTables() {
	const code = await bundle(
		"import { buildWorkbookSheets } from '$lib/export/workbook'; import { buildXlsx } from '$lib/xlsx/xlsx';" +
			"import { workbookSizeFloor } from '$lib/components/settings/excelExport';" +
			"import { invoke } from '$lib/api/bridge';" +
			'globalThis.velmoraWorkbook = { buildWorkbookSheets, buildXlsx, workbookSizeFloor, invoke };',
		'iife',
		'browser'
	);
	const browser = await launch();
	try {
		// The sample shop.
		{
			const server = await startPageServer();
			try {
				await server.call('open_sample', { fresh: false });
				const { context, page, cdp } = await workbookPage(browser, server.url, code);
				const { result, polled } = await watchHeap(cdp, () => buildInPage(page, 1, false));
				report('Sample shop, in headless Chromium', result, polled());
				await context.close();
			} finally {
				await server.stop();
			}
		}

		const shop = join(benchShopFolder(), 'velmora.db');
		const server = await startPageServer({ shop });
		try {
			await server.call('finish_setup');
			// The whole ten-year shop, built without the page's size checks.
			let whole;
			{
				const { context, page, cdp, crashed } = await workbookPage(browser, server.url, code);
				const { result, polled } = await watchHeap(cdp, () =>
					buildInPage(page, 1, false).catch((error) => ({ rows: 0, mark: [], error: String(error), floor: 0 }))
				);
				whole = report(`Ten-year shop (${shop}), whole workbook, in headless Chromium`, result, polled());
				if (crashed()) console.log('| page | crashed |');
				await context.close();
			}
			// A slice of it just under the limit, sent to save_export_file as the page sends it.
			if (whole.size) {
				const fraction = (0.97 * LIMIT) / whole.size;
				const { context, page, cdp } = await workbookPage(browser, server.url, code);
				const { result, polled } = await watchHeap(cdp, () => buildInPage(page, fraction, true));
				report(
					`The same shop cut to ${(fraction * 100).toFixed(1)}% of every list: just under 64 MiB`,
					result,
					polled()
				);
				console.log(
					`| largest workbook that can be saved | 64 MiB: about ${Math.floor(LIMIT / (whole.size / whole.rows))} rows at this shop's ${(whole.size / whole.rows).toFixed(0)} bytes a row |`
				);
				await context.close();
			}
			await settingsPageExport(browser, server.url);
		} finally {
			await server.stop();
		}
	} finally {
		await browser.close();
	}
}

await nodeTable();
if (!process.argv.includes('--node')) await chromiumTables();
