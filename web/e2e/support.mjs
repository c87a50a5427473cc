// Starts the page server on a fresh data folder and Debian's Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

/** The page server: $VELMORA_PAGE_SERVER_BIN, else the newest build folder's. */
export function pageServerPath() {
	if (process.env.VELMORA_PAGE_SERVER_BIN) return process.env.VELMORA_PAGE_SERVER_BIN;
	const candidates = readdirSync(root)
		.filter((d) => d === 'build' || d.startsWith('build-'))
		.map((d) => join(root, d, 'velmora-page-server'))
		.filter((p) => existsSync(p));
	if (candidates.length === 0) throw new Error('velmora-page-server not built');
	const preferred = candidates.find((p) => p.includes('build-web'));
	return preferred ?? candidates[0];
}

/** The page server on a fresh data folder; `shop` names a velmora.db to start from (a copy is used). */
export async function startPageServer({ shop } = {}) {
	const dataDir = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
	if (shop) copyFileSync(shop, join(dataDir, 'velmora.db'));
	const child = spawn(pageServerPath(), ['--data-dir', dataDir, '--port', '0'], {
		stdio: ['ignore', 'pipe', 'inherit']
	});
	const lines = createInterface({ input: child.stdout });
	const first = await new Promise((res, rej) => {
		lines.once('line', res);
		child.once('exit', (code) => rej(new Error(`page server ended (${code})`)));
	});
	const url = String(first).replace('listening on ', '').trim();
	return {
		url,
		dataDir,
		/** Sends one command straight to the core. */
		async call(cmd, args = {}) {
			const response = await fetch(`${url}/ipc/${encodeURIComponent(cmd)}`, {
				method: 'POST',
				headers: { 'content-type': 'application/json' },
				body: JSON.stringify(args)
			});
			const text = await response.text();
			if (!response.ok) throw new Error(text);
			return text ? JSON.parse(text) : null;
		},
		async stop() {
			child.kill('SIGTERM');
			await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
			rmSync(dataDir, { recursive: true, force: true });
		}
	};
}

export async function launchBrowser() {
	// Playwright gives every launch a fresh temporary profile of its own.
	const browser = await chromium.launch({
		executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
		headless: true,
		args: [
			'--no-sandbox',
			'--disable-gpu',
			'--disable-quic',
			'--no-first-run',
			'--disable-background-networking',
			'--disable-component-update',
			'--disable-sync'
		]
	});
	return {
		browser,
		async close() {
			await browser.close();
		}
	};
}

export const artifactsDir = join(root, 'artifacts');

/**
 * Bundles TypeScript source that imports the pages' modules (`$lib/...`) into
 * one script: an ES module for Node, or a classic script for a page.
 */
export async function bundlePageModules(contents, { format = 'esm', platform = 'node' } = {}) {
	const { build } = await import('esbuild');
	const webDir = join(root, 'web');
	const result = await build({
		stdin: { contents, resolveDir: webDir, loader: 'ts', sourcefile: 'entry.ts' },
		bundle: true,
		format,
		platform,
		write: false,
		alias: { $lib: join(webDir, 'src/lib') },
		logLevel: 'error'
	});
	return result.outputFiles[0].text;
}

/** The pages' modules named by `contents`, bundled and imported into Node. */
export async function importPageModules(contents) {
	const code = await bundlePageModules(contents);
	return import('data:text/javascript;base64,' + Buffer.from(code).toString('base64'));
}

/** A page on the server, its window title calls recorded. */
export async function openApp(browser, url, { width = 1600, height = 1000, storage = {} } = {}) {
	const context = await browser.newContext({ viewport: { width, height }, locale: 'fa-IR' });
	if (Object.keys(storage).length) {
		await context.addInitScript((entries) => {
			if (!sessionStorage.getItem('seeded')) {
				for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
				sessionStorage.setItem('seeded', '1');
			}
		}, storage);
	}
	const page = await context.newPage();
	const titles = [];
	page.on('request', (request) => {
		if (request.url().endsWith('/ipc/set_window_title')) titles.push(JSON.parse(request.postData()).title);
	});
	const errors = [];
	page.on('pageerror', (e) => errors.push(e));
	// Whatever the pages' content security policy refuses is a fault too.
	page.on('console', (message) => {
		if (/Content Security Policy/i.test(message.text())) errors.push(new Error(message.text()));
	});
	return { context, page, titles, errors };
}

/**
 * Builds a test page (the pickers' page unless `folder` names another folder
 * of e2e/ holding a vite.config.ts) and serves it on its own port, passing
 * commands on to the page server as a client of its own.
 */
export async function startHarness(pageServerUrl, { folder = 'harness' } = {}) {
	const { build } = await import('vite');
	const { createServer } = await import('node:http');
	const { readFile } = await import('node:fs/promises');
	const outDir = mkdtempSync(join(tmpdir(), 'velmora-harness-'));
	await build({
		configFile: join(root, 'web/e2e', folder, 'vite.config.ts'),
		build: { outDir, emptyOutDir: true },
		logLevel: 'error'
	});
	const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
	const http = createServer(async (req, res) => {
		if (req.url.startsWith('/ipc/')) {
			const chunks = [];
			for await (const c of req) chunks.push(c);
			// A call's JSON, or a part of its bytes with the headers that place it.
			const headers = { 'content-type': req.headers['content-type'] ?? 'application/json' };
			for (const name of ['velmora-bytes', 'velmora-arguments'])
				if (req.headers[name] !== undefined) headers[name] = req.headers[name];
			const answer = await fetch(pageServerUrl + req.url, {
				method: 'POST',
				headers,
				body: Buffer.concat(chunks)
			});
			res.writeHead(answer.status, { 'content-type': answer.headers.get('content-type') ?? '' });
			res.end(Buffer.from(await answer.arrayBuffer()));
			return;
		}
		const bare = req.url.split('?')[0];
		const path = bare === '/' ? '/index.html' : bare;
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
		url: `http://127.0.0.1:${http.address().port}`,
		async stop() {
			await new Promise((r) => http.close(r));
			rmSync(outDir, { recursive: true, force: true });
		}
	};
}

/**
 * Answers the pages' save_export_file calls in `page` (the save dialog is the
 * desktop's). The pages send a file's bytes as the bodies of one or more requests,
 * in order, the other arguments with the last; once the last is in, `answer` gets
 * { fileName, format, bytes, core } and returns the saved path, or null. With
 * `forward`, every part also goes on to the core, and `core` is its answer text to
 * the last part (which checks the whole file).
 */
export async function routeSaves(page, answer, { forward = false } = {}) {
	const parts = new Map();
	await page.route('**/ipc/save_export_file', async (route) => {
		const request = route.request();
		const headers = request.headers();
		const upload = /upload=([^;\s]+)/.exec(headers['velmora-bytes'] ?? '')?.[1];
		const received = [...(parts.get(upload) ?? []), request.postDataBuffer() ?? Buffer.alloc(0)];
		parts.set(upload, received);
		const core = forward ? await route.fetch() : null;
		if (headers['velmora-arguments'] === undefined) {
			return core ? route.fulfill({ response: core }) : route.fulfill({ status: 204 });
		}
		parts.delete(upload);
		const args = JSON.parse(decodeURIComponent(headers['velmora-arguments']));
		const saved = await answer({ ...args, bytes: Buffer.concat(received), core: core ? await core.text() : null });
		await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(saved) });
	});
}

/**
 * Types text key by key as a real keyboard does: a key-down carrying the text,
 * then a key-up. Unlike Playwright's own typing, characters that a US layout
 * lacks (Persian digits) also arrive as key presses, as they do from a Persian
 * keyboard.
 */
export async function typeKeys(page, text) {
	const session = await page.context().newCDPSession(page);
	for (const ch of text) {
		await session.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch });
		await session.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
	}
	await session.detach();
}

/**
 * One browser for the test file and a new shop for every test, its first-run
 * set-up done unless `setUp` is false. The fields hold the current ones.
 */
export function freshShopPerTest({ setUp = true } = {}) {
	const shop = { server: null, chromium: null };
	before(async () => {
		shop.chromium = await launchBrowser();
	});
	after(async () => {
		await shop.chromium?.close();
	});
	beforeEach(async () => {
		shop.server = await startPageServer();
		// No first-run offer or setup wizard over the page.
		if (setUp) await shop.server.call('finish_setup');
	});
	afterEach(async () => {
		await shop.server?.stop();
	});
	return shop;
}

/** A product as `save_product` takes it: a new one unless `id` is given, no stock counted unless told. */
export const productInput = (name, { id = null, code = '', trackStock = false, stock = 0 } = {}) => ({
	id,
	code,
	name,
	unit: 'عدد',
	salePrice: 250000,
	buyPrice: 1000,
	trackStock,
	lowStock: 0,
	stock,
	imageVersion: null
});

export const partyInput = (name, kind = 'customer') => ({
	id: null,
	name,
	phone: '',
	address: '',
	note: '',
	kind,
	openingBalance: 0,
	balance: 0
});

/** A received cheque of the party, due `dueAt`, with the figures the tests share. */
export const receivedChequeInput = (partyId, dueAt) => ({
	id: null,
	kind: 'received',
	partyId,
	categoryId: null,
	amount: 700000,
	dueAt,
	number: '771204',
	bank: 'ملت',
	note: ''
});

/** Settles once the pages have reported that they are ready. */
export const appReady = (page) => page.waitForFunction(() => performance.getEntriesByName('app-ready').length > 0);
