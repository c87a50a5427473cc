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

const brotli = (buf) => brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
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
console.log(
	`| navigation to app-ready, median of ${times.length} | ${appReady.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)}) |`
);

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
	},
	{
		// The month of 1 Aban 1404 is a full, busy month of the ten-year shop.
		route: '/sales',
		now: Date.UTC(2025, 10, 1, 9),
		answers: ['list_invoices', 'get_report_rows'],
		drawn: () =>
			document.querySelector('tbody tr[data-row]') !== null && window.__answers?.get_report_rows !== undefined,
		// The month's count, from its first card.
		count: () => Number(document.body.innerText.match(/\((\d+) فاکتور\)/)?.[1] ?? 0),
		search: { label: 'جستجوی فاکتور', keys: ['1', '2', 'Backspace', 'Backspace'] }
	},
	{
		// The same busy month of the ten-year shop: thousands of money rows.
		route: '/money',
		now: Date.UTC(2025, 10, 1, 9),
		answers: ['list_transactions', 'get_report_rows'],
		drawn: () =>
			document.querySelector('tbody tr[data-row]') !== null &&
			window.__answers?.list_transactions !== undefined &&
			window.__answers?.get_report_rows !== undefined,
		// The table's rows: its full height (the undrawn rows stand as spacers) over one row's.
		count: () => {
			const body = document.querySelector('tbody');
			return Math.round(body.offsetHeight / body.querySelector('tr[data-row]').offsetHeight);
		}
	},
	{
		route: '/parties',
		// A data row is drawn and the count card shows every party.
		drawn: () =>
			document.querySelector('tbody tr[data-row]') !== null &&
			[...document.querySelectorAll('.num')].some((e) => e.textContent === String(window.__rows)),
		rows: async (call) => (await call('list_parties')).length,
		search: { label: 'جستجوی طرفحساب', keys: ['1', '2', '3', 'Backspace', 'Backspace', 'Backspace'] }
	},
	{
		// The home page, loaded straight: its first figures are the money
		// position, a card with the balance of every account beside the two
		// cards of what parties owe and are owed.
		route: '/',
		drawn: () =>
			document.querySelectorAll('[aria-label="موجودی و حسابها"] .surface-card .num').length === window.__rows + 2,
		rows: async (call) => (await call('list_accounts')).length,
		unit: 'accounts',
		loadOnly: true
	}
];

// Moves the page's calendar clock (Date only; timers and performance.now stay real).
function shiftClock(at) {
	const offset = at - Date.now();
	const RealDate = Date;
	class ShiftedDate extends RealDate {
		constructor(...args) {
			if (args.length === 0) super(RealDate.now() + offset);
			else super(...args);
		}
		static now() {
			return RealDate.now() + offset;
		}
	}
	window.Date = ShiftedDate;
}

// Records when the answers of the named commands arrive in the page.
function recordAnswers(names) {
	window.__answers = {};
	const fetch0 = window.fetch;
	window.fetch = async (...args) => {
		const response = await fetch0(...args);
		const name = String(args[0]).split('/ipc/')[1];
		if (names.includes(name)) {
			const body = await response.clone().arrayBuffer();
			window.__answers[name] = performance.now();
			return new Response(body, { status: response.status, headers: response.headers });
		}
		return response;
	};
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function benchPage(browser, server, bench, runs, shopSettle, large) {
	let expected = bench.rows ? await bench.rows(server.call) : 0;
	const drawn = [];
	const inApp = [];
	const afterAnswers = [];
	const keys = [];
	for (let run = 0; run < runs; run++) {
		const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
		await context.addInitScript((n) => (window.__rows = n), expected);
		if (bench.answers) await context.addInitScript(recordAnswers, bench.answers);
		const page = await context.newPage();
		if (bench.now && large) await context.addInitScript(shiftClock, bench.now);
		await page.goto(server.url + '/#' + bench.route);
		await page.waitForFunction(bench.drawn, null, { polling: 'raf', timeout: 60000 });
		drawn.push(await page.evaluate(() => performance.now()));
		if (bench.count) expected = await page.evaluate(bench.count);
		if (bench.loadOnly) {
			await context.close();
			continue;
		}
		// From the home page, as the header's link goes.
		await page.goto(server.url + '/#/');
		await page.waitForFunction(() => performance.getEntriesByName('app-ready').length > 0);
		// The lists the program loads at start have arrived.
		await page.waitForTimeout(shopSettle);
		const start = await page.evaluate((route) => {
			const t = performance.now();
			document.querySelector(`header a[href="#${route}"]`).click();
			return t;
		}, bench.route);
		await page.waitForFunction(bench.drawn, null, { polling: 'raf', timeout: 60000 });
		const end = await page.evaluate(() => performance.now());
		inApp.push(end - start);
		if (bench.answers) {
			const arrived = await page.evaluate((names) => Math.max(...names.map((n) => window.__answers[n])), bench.answers);
			afterAnswers.push(end - arrived);
		}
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
	return {
		expected,
		drawn: median(drawn),
		inApp: inApp.length ? median(inApp) : null,
		afterAnswers: afterAnswers.length ? median(afterAnswers) : null,
		keyMedian: keys.length ? median(keys) : null,
		keyMax: keys.length ? Math.max(...keys) : null
	};
}

const shops = [['sample shop', null]];
if (existsSync(shopTool))
	shops.push(['ten-year shop', join(execFileSync(shopTool, { encoding: 'utf8' }).trim(), 'velmora.db')]);
else console.log(`(no ${shopTool}: the ten-year shop is left out)`);

const pages = await launchBrowser();
try {
	for (const [name, shop] of shops) {
		const shopServer = await startPageServer({ shop });
		try {
			if (!shop) await shopServer.call('open_sample', { fresh: false });
			await shopServer.call('finish_setup');
			for (const bench of pageBenches) {
				const r = await benchPage(pages.browser, shopServer, bench, 5, shop ? 4000 : 500, Boolean(shop));
				console.log(
					`| ${bench.route}, ${name} (${r.expected} ${bench.unit ?? 'rows'}): loading the program at this page to its data drawn, median of 5 | ${r.drawn.toFixed(0)} ms |`
				);
				if (r.inApp !== null)
					console.log(
						`| ${bench.route}, ${name}: from the home page to its data drawn, median of 5 | ${r.inApp.toFixed(0)} ms |`
					);
				if (r.afterAnswers !== null)
					console.log(
						`| ${bench.route}, ${name}: from the last answer's arrival to the data drawn | ${r.afterAnswers.toFixed(0)} ms |`
					);
				if (r.keyMedian !== null)
					console.log(
						`| ${bench.route}, ${name}: keystroke in the search box to the table drawn | ${r.keyMedian.toFixed(1)} ms median, ${r.keyMax.toFixed(1)} ms worst |`
					);
			}
		} finally {
			await shopServer.stop();
		}
	}
} finally {
	await pages.close();
}

// The reports page for a whole year of the ten-year shop: Persian year 1403,
// its last full year (about 15,000 invoices and 41,000 money rows). The
// page's calendar is set inside that year. From the home page, once the
// program's start-up lists have arrived, the header's link is clicked and
// "سال" as soon as it is there (the page opens on its month, whose far smaller
// answer comes first). Measured: the
// whole page from that click to the year's cards and chart drawn; and, for the
// year's answer, from its last byte received, and from its text parsed into
// rows (the moment the command's promise resolves), to the same.
function markReportAnswers() {
	window.__reportMarks = [];
	const fetch0 = window.fetch;
	window.fetch = async (...args) => {
		const response = await fetch0(...args);
		if (!String(args[0]).endsWith('/ipc/get_report_rows')) return response;
		const body = await response.clone().arrayBuffer();
		window.__reportMarks.push({ received: performance.now(), bytes: body.byteLength });
		return new Response(body, { status: response.status, headers: response.headers });
	};
	const parse0 = JSON.parse;
	JSON.parse = function (text, ...rest) {
		const value = parse0.call(this, text, ...rest);
		const mark = window.__reportMarks.at(-1);
		if (mark && mark.parsed === undefined && value?.productSales) mark.parsed = performance.now();
		return value;
	};
}

async function benchReportsYear(browser, server, runs, settle) {
	const now = Date.UTC(2025, 2, 10, 9); // 20 Esfand 1403, 12:30 in Tehran
	const from = Date.UTC(2024, 2, 19, 20, 30) / 1000; // 1 Farvardin 1403, local midnight
	const to = Date.UTC(2025, 2, 20, 20, 30) / 1000; // 1 Farvardin 1404
	const rows = await server.call('get_report_rows', { from, to });
	const sales = rows.invoices.filter((r) => r.kind === 'sale').length;
	// The year's figures are on screen: its first card counts its sales, its chart has a bar.
	const yearDrawn = ([title, label]) => {
		const root = document.querySelector(`[aria-busy="false"][data-range="${title}"]`);
		const chart = root?.querySelector('svg[role="img"]');
		return (
			root?.querySelector('.surface-card span')?.textContent === label &&
			chart?.getAttribute('aria-label')?.endsWith(title) === true &&
			chart.querySelectorAll('rect[role="presentation"]').length === 12 &&
			chart.querySelector('path') !== null
		);
	};
	const whole = [];
	const afterBytes = [];
	const afterParsed = [];
	let bytes = 0;
	for (let run = 0; run < runs; run++) {
		const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, timezoneId: 'Asia/Tehran' });
		await context.addInitScript(shiftClock, now);
		await context.addInitScript(markReportAnswers);
		const page = await context.newPage();
		await page.goto(server.url + '/#/');
		await page.waitForFunction(() => performance.getEntriesByName('app-ready').length > 0);
		await page.waitForTimeout(settle);
		const start = await page.evaluate(async () => {
			const t = performance.now();
			document.querySelector('header a[href="#/reports"]').click();
			const year = () => [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent.trim() === 'سال');
			while (!year()) await new Promise((r) => requestAnimationFrame(r));
			year().click();
			return t;
		});
		await page.waitForFunction(yearDrawn, ['سال 1403', `فروش (${sales} فاکتور)`], { polling: 'raf', timeout: 60000 });
		const end = await page.evaluate(() => performance.now());
		// The year's answer: the largest of the page's answers.
		const mark = await page.evaluate(() => window.__reportMarks.reduce((a, b) => (b.bytes > a.bytes ? b : a)));
		whole.push(end - start);
		afterBytes.push(end - mark.received);
		afterParsed.push(end - mark.parsed);
		bytes = mark.bytes;
		await context.close();
	}
	return {
		invoices: rows.invoices.length,
		money: rows.money.length,
		bytes,
		whole: median(whole),
		afterBytes: median(afterBytes),
		afterParsed: median(afterParsed)
	};
}

{
	const tenYearShop = shops.find(([name]) => name === 'ten-year shop')?.[1];
	if (tenYearShop) {
		const reportsBrowser = await launchBrowser();
		const reportsServer = await startPageServer({ shop: tenYearShop });
		try {
			await reportsServer.call('finish_setup');
			const r = await benchReportsYear(reportsBrowser.browser, reportsServer, 5, 4000);
			const size = `${r.invoices} invoices, ${r.money} money rows, ${(r.bytes / 1048576).toFixed(1)} MB`;
			console.log(
				`| /reports, year 1403 of the ten-year shop (${size}): from the header's link, the year chosen at once, to its cards and chart drawn, median of 5 | ${r.whole.toFixed(0)} ms |`
			);
			console.log(
				`| /reports, year 1403 of the ten-year shop: from the answer's last byte to the cards and chart drawn | ${r.afterBytes.toFixed(0)} ms |`
			);
			console.log(
				`| /reports, year 1403 of the ten-year shop: from the answer parsed into rows to the cards and chart drawn | ${r.afterParsed.toFixed(0)} ms |`
			);
		} finally {
			await reportsServer.stop();
			await reportsBrowser.close();
		}
	}
}
