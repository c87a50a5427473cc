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
const median = times[Math.floor(times.length / 2)];

console.log(`| built pages, total (raw / Brotli) | ${kb(total)} / ${kb(totalBr)} (${files.length} files) |`);
console.log(`| largest script, Brotli | ${kb(largest.br)} (${largest.path}) |`);
console.log(`| script loaded by the first page, Brotli | ${kb(firstPageScript)} |`);
console.log(`| navigation to app-ready, median of ${times.length} | ${median.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)}) |`);
