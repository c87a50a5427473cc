// Time and size of the sample shop's workbook, built in Node from the page
// modules (bundled with esbuild). Prints a table for the README.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { build } from 'esbuild';
import { startPageServer } from './support.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = 15;

const bundle = await build({
	stdin: {
		contents: "export * from '$lib/export/workbook'; export * from '$lib/xlsx/xlsx';",
		resolveDir: webDir,
		loader: 'ts',
		sourcefile: 'workbook-entry.ts'
	},
	bundle: true,
	format: 'esm',
	platform: 'node',
	write: false,
	alias: { $lib: join(webDir, 'src/lib') },
	logLevel: 'error'
});
const { buildWorkbookSheets, buildXlsx } = await import(
	'data:text/javascript;base64,' + Buffer.from(bundle.outputFiles[0].text).toString('base64')
);

const server = await startPageServer();
let records;
try {
	await server.call('open_sample', { fresh: false });
	records = await server.call('export_records');
} finally {
	await server.stop();
}
const options = { shopName: 'صوت و تصویر خودرو آوا', currencyLabel: 'تومان', now: Math.floor(Date.now() / 1000) };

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
const rows = Object.values(records).reduce((n, list) => n + list.length, 0);

console.log(`| sample shop records | ${rows} rows (${Object.entries(records).map(([k, v]) => `${k} ${v.length}`).join(', ')}) |`);
console.log(`| workbook size | ${(size / 1024).toFixed(1)} KB (${size} bytes) |`);
console.log(`| first build (sheets + xlsx) | ${totalTimes[0].toFixed(1)} ms |`);
console.log(
	`| build, median of ${RUNS} | ${median(totalTimes).toFixed(1)} ms (sheets ${median(sheetTimes).toFixed(1)} ms) |`
);
