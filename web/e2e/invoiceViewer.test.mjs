// The invoice viewer on a page of its own, against the page server and the
// real core: what it shows, cancelling, and the print, PDF and JPG outputs.
// The save dialog is the desktop's, so save_export_file is answered here after
// the core has looked at the bytes; window.print is replaced by a recorder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, launchBrowser, routeSaves, startHarness, startPageServer } from './support.mjs';

// Case groups: what the dialog shows; cancelling; saving as PDF and JPG;
// one output at a time; printing.

let server;
let harness;
let chromium;
let folder;
let cash;
let bank;
let customer;
let speaker;

before(async () => {
	folder = mkdtempSync(join(tmpdir(), 'velmora-viewer-'));
	server = await startPageServer();
	await server.call('finish_setup');
	await server.call('set_quorva_name', { name: 'صوت آوا' });
	await server.call('set_invoice_details', {
		phone: '021-66554433',
		address: 'تهران، خیابان جمهوری',
		note: 'با تشکر از خرید شما'
	});
	[cash, bank] = await server.call('list_accounts');
	customer = await server.call('save_party', {
		input: {
			id: null,
			name: 'کاوه',
			phone: '09121234567',
			address: '',
			note: '',
			kind: 'customer',
			openingBalance: 0,
			balance: 0
		}
	});
	speaker = await server.call('save_product', {
		input: {
			id: null,
			code: 'A-1',
			name: 'باند کنوود',
			unit: 'عدد',
			salePrice: 250000,
			buyPrice: 1000,
			trackStock: true,
			lowStock: 0,
			stock: 50000,
			imageVersion: null
		}
	});
	harness = await startHarness(server.url, { folder: 'viewer-harness' });
	chromium = await launchBrowser();
});
after(async () => {
	await chromium?.close();
	await harness?.stop();
	await server?.stop();
	if (folder) rmSync(folder, { recursive: true, force: true });
});

// 10 June 2024, 09:43 in Tehran.
const AT = 1718000000;

/** Saves an invoice through the core; a sale to the customer unless told otherwise. */
const saveInvoice = (input) =>
	server.call('save_invoice', {
		input: { kind: 'sale', partyId: customer, at: AT, discountAmount: 0, payments: [], note: '', ...input }
	});

const typedLines = (count) =>
	Array.from({ length: count }, (_, k) => ({
		productId: null,
		title: `خدمت شماره ${k + 1}`,
		quantity: 1000,
		unitPrice: 10000
	}));

/**
 * The harness showing invoice `id`. Records the commands the page sends and
 * the pages printed; `save` answers save_export_file (after the core has
 * checked the bytes) with a path or null.
 */
async function openViewer(id, { theme = 'dark', save = async () => null } = {}) {
	const context = await chromium.browser.newContext({
		viewport: { width: 1300, height: 900 },
		locale: 'fa-IR',
		timezoneId: 'Asia/Tehran'
	});
	await context.addInitScript((t) => {
		localStorage.setItem('velmora-theme-v5', t);
		window.printed = [];
		// What the sheet holds when printing starts.
		window.print = () => window.printed.push(document.querySelectorAll('#print-sheet > img').length);
	}, theme);
	const page = await context.newPage();
	const errors = [];
	page.on('pageerror', (e) => errors.push(e));
	const commands = [];
	page.on('request', (request) => {
		const at = request.url().indexOf('/ipc/');
		if (at >= 0) commands.push(decodeURIComponent(request.url().slice(at + 5)));
	});
	const saves = [];
	await routeSaves(
		page,
		async ({ core, ...args }) => {
			saves.push({ ...args, coreAnswer: core });
			return save(args);
		},
		{ forward: true }
	);
	const opened = [];
	await page.route('**/ipc/open_file_directory', async (route) => {
		opened.push(JSON.parse(route.request().postData()).filePath);
		await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
	});
	await page.goto(`${harness.url}/?id=${id}`);
	const dialog = page.getByRole('dialog');
	await dialog.getByText('مبلغ نهایی').waitFor();
	await page.evaluate(() => document.fonts.ready);
	return { context, page, dialog, errors, commands, saves, opened };
}

const textsOf = async (locator) => (await locator.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
const totals = (dialog) => textsOf(dialog.locator('dl > div'));
const rows = (dialog) => textsOf(dialog.locator('tbody tr'));

const run = (tool, ...args) => execFileSync(tool, args, { encoding: 'utf8' });
function pdfInfo(file) {
	const info = {};
	for (const line of run('pdfinfo', file).split('\n')) {
		const at = line.indexOf(':');
		if (at > 0) info[line.slice(0, at)] = line.slice(at + 1).trim();
	}
	return info;
}

/** The refusals of save_export_file that come before its dialog. */
const refusal = /قالب خروجی نامعتبر است|فایل خروجی سالم نیست|فایل خروجی بیش از اندازه بزرگ است/;

describe('invoice viewer shows', () => {
	it('a sale with its lines, discount, payments, credit and note, in both themes', async () => {
		const id = await saveInvoice({
			items: [
				{ productId: speaker, title: '', quantity: 2500, unitPrice: 250000 },
				{ productId: null, title: 'نصب و راه اندازی', quantity: 1000, unitPrice: 300000 }
			],
			discountAmount: 25000,
			// Two payments into one account are two rows.
			payments: [
				{ accountId: cash.id, amount: 200000 },
				{ accountId: bank.id, amount: 200000 },
				{ accountId: cash.id, amount: 100000 }
			],
			note: 'تحویل فوری'
		});
		const number = (await server.call('get_invoice', { id })).number;
		for (const theme of ['dark', 'light']) {
			const { context, page, dialog, errors } = await openViewer(id, { theme });
			await dialog.getByRole('heading', { name: `فاکتور فروش شماره ${number}` }).waitFor();
			const line = (await dialog.locator('[data-dialog-description]').innerText()).trim();
			assert.match(line, /^1403\/03\/21,? 09:43 · کاوه · تحویل فوری$/);
			assert.deepEqual(await textsOf(dialog.locator('thead th')), ['کد', 'شرح', 'تعداد / مقدار', 'قیمت واحد', 'مبلغ']);
			assert.deepEqual(await rows(dialog), [
				'A-1 باند کنوود 2.5 عدد 250,000 625,000',
				'نصب و راه اندازی 1 300,000 300,000'
			]);
			assert.deepEqual(await totals(dialog), [
				'جمع اقلام 925,000',
				'تخفیف 25,000',
				'مبلغ نهایی 900,000',
				`دریافت — ${cash.name} 200,000`,
				`دریافت — ${bank.name} 200,000`,
				`دریافت — ${cash.name} 100,000`,
				'نسیه (به حساب مشتری) 400,000'
			]);
			assert.deepEqual(await textsOf(dialog.getByRole('button')), [
				'چاپ',
				'خروجی PDF',
				'خروجی تصویر',
				'بستن',
				'ابطال فاکتور'
			]);
			assert.equal(await dialog.getByText('باطل', { exact: true }).count(), 0);
			mkdirSync(artifactsDir, { recursive: true });
			await page.screenshot({ path: `${artifactsDir}/invoice-viewer-${theme}.png` });
			assert.deepEqual(errors, []);
			await context.close();
		}
	});

	it('a walk-in sale and a purchase without supplier, paid in full, without discount or credit rows', async () => {
		const walkIn = await saveInvoice({
			partyId: null,
			items: typedLines(1),
			payments: [{ accountId: cash.id, amount: 10000 }]
		});
		const purchase = await saveInvoice({
			kind: 'purchase',
			partyId: null,
			items: typedLines(2),
			payments: [{ accountId: bank.id, amount: 20000 }]
		});
		for (const [id, party, paidRow] of [
			[walkIn, 'مشتری گذری', `دریافت — ${cash.name} 10,000`],
			[purchase, 'بدون تأمینکننده', `پرداخت — ${bank.name} 20,000`]
		]) {
			const { context, dialog } = await openViewer(id);
			await dialog.getByText(party).waitFor();
			assert.deepEqual((await totals(dialog)).slice(1), [paidRow]);
			assert.match((await totals(dialog))[0], /^مبلغ نهایی /);
			await context.close();
		}
	});
});

describe('cancelling', () => {
	it('asks first, cancels through the core, closes, and then shows the invoice as cancelled', async () => {
		const id = await saveInvoice({ items: typedLines(2), payments: [{ accountId: cash.id, amount: 5000 }] });
		const { number } = await server.call('get_invoice', { id });
		const { context, page, dialog, errors } = await openViewer(id);
		const question = page.getByRole('alertdialog');

		await dialog.getByRole('button', { name: 'ابطال فاکتور' }).click();
		await question.getByRole('heading', { name: `فاکتور فروش شماره ${number} باطل شود؟` }).waitFor();
		await question
			.getByText(
				'کالاهای آن به موجودی برمیگردد و دریافتیهای آن از حسابها کم میشود. فاکتور با وضعیت «باطل» در فهرست میماند.',
				{ exact: true }
			)
			.waitFor();
		await question.getByRole('button', { name: 'انصراف' }).click();
		await question.waitFor({ state: 'detached' });
		assert.equal((await server.call('get_invoice', { id })).status, 'active');
		assert.equal(await page.getByTestId('viewer').innerText(), 'open');

		await dialog.getByRole('button', { name: 'ابطال فاکتور' }).click();
		await question.getByRole('button', { name: 'ابطال فاکتور' }).click();
		await page.getByText('فاکتور باطل شد').waitFor();
		await page.getByTestId('viewer').getByText('closed').waitFor();
		assert.equal((await server.call('get_invoice', { id })).status, 'cancelled');
		assert.deepEqual(errors, []);

		// Opened again: the badge, no credit row and no cancel button.
		await page.reload();
		await dialog.getByText('مبلغ نهایی').waitFor();
		await dialog.getByText('باطل', { exact: true }).waitFor();
		assert.deepEqual(await totals(dialog), ['مبلغ نهایی 20,000']);
		assert.equal(await dialog.getByRole('button', { name: 'ابطال فاکتور' }).count(), 0);
		assert.equal(
			await dialog.locator('dl > div[data-row="total"] dd').evaluate((e) => getComputedStyle(e).textDecorationLine),
			'line-through'
		);
		await page.screenshot({ path: `${artifactsDir}/invoice-viewer-cancelled.png` });
		await context.close();
	});

	it('the question of a purchase speaks of stock leaving and payments returning', async () => {
		const id = await saveInvoice({
			kind: 'purchase',
			partyId: null,
			items: typedLines(1),
			payments: [{ accountId: cash.id, amount: 10000 }]
		});
		const { context, page, dialog } = await openViewer(id);
		await dialog.getByRole('button', { name: 'ابطال فاکتور' }).click();
		const question = page.getByRole('alertdialog');
		await question
			.getByText(
				'کالاهای آن از موجودی کم میشود و پرداختیهای آن به حسابها برمیگردد. فاکتور با وضعیت «باطل» در فهرست میماند.',
				{ exact: true }
			)
			.waitFor();
		await context.close();
	});

	it("an invoice that does not exist: the core's text in a notice, and the viewer closes", async () => {
		const { context, page } = await openViewerBare(999999);
		await page.getByText('فاکتور پیدا نشد').waitFor();
		await page.getByTestId('viewer').getByText('closed').waitFor();
		await context.close();
	});
});

/** The harness for an id whose dialog never shows its totals. */
async function openViewerBare(id) {
	const context = await chromium.browser.newContext({ locale: 'fa-IR', timezoneId: 'Asia/Tehran' });
	const page = await context.newPage();
	await page.goto(`${harness.url}/?id=${id}`);
	return { context, page };
}

describe('saving', () => {
	it('hands the core a PDF of the invoice under its name, then offers the folder', async () => {
		const id = await saveInvoice({ items: typedLines(30), payments: [] });
		const { number } = await server.call('get_invoice', { id });
		const name = `فاکتور فروش ${number} - کاوه`;
		const saved = join(folder, 'saved.pdf');
		const { context, page, dialog, saves, opened, errors } = await openViewer(id, { save: async () => saved });

		await dialog.getByRole('button', { name: 'خروجی PDF' }).click();
		const notice = page.locator('[data-sonner-toast]', { hasText: 'فاکتور ذخیره شد' });
		await notice.waitFor();
		assert.equal(saves.length, 1);
		const [{ fileName, format, bytes, coreAnswer }] = saves;
		assert.deepEqual([fileName, format], [name, 'pdf']);
		assert.doesNotMatch(coreAnswer, refusal);
		assert.equal(bytes.subarray(0, 9).toString('latin1'), '%PDF-1.4\n');
		const file = join(folder, 'invoice.pdf');
		writeFileSync(file, bytes);
		assert.match(run('qpdf', '--check', file), /No syntax or stream encoding errors found/);
		const info = pdfInfo(file);
		assert.equal(info.Pages, '2');
		assert.equal(info.Title, name);
		assert.match(info['Page size'], /\(A4\)$/);

		// The notice is usable above the open viewer, and using it leaves the viewer open.
		await notice.getByRole('button', { name: 'نمایش در پوشه' }).click();
		await waitUntil(() => opened.length === 1);
		assert.deepEqual(opened, [saved]);
		assert.equal(await dialog.isVisible(), true);
		assert.equal(await page.getByTestId('viewer').innerText(), 'open');
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('hands the core one tall JPEG; a cancelled save dialog shows no notice', async () => {
		const id = await saveInvoice({
			partyId: null,
			items: typedLines(30),
			payments: [{ accountId: cash.id, amount: 300000 }]
		});
		const { number } = await server.call('get_invoice', { id });
		const { context, page, dialog, saves } = await openViewer(id, { save: async () => null });
		const button = dialog.getByRole('button', { name: 'خروجی تصویر' });
		await button.click();
		await waitUntil(() => saves.length === 1);
		await dialog.locator('button[aria-busy]').waitFor({ state: 'detached' });
		const [{ fileName, format, bytes, coreAnswer }] = saves;
		assert.deepEqual([fileName, format], [`فاکتور فروش ${number}`, 'jpg']);
		assert.doesNotMatch(coreAnswer, refusal);
		assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
		const file = join(folder, 'invoice.jpg');
		writeFileSync(file, bytes);
		const [width, height] = run('identify', '-format', '%w %h', file).split(' ').map(Number);
		assert.equal(width, 1588);
		assert.ok(height > 2246, `one page taller than A4: ${height}`);
		await page.waitForTimeout(300);
		assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
		await context.close();
	});
});

describe('output actions', () => {
	it('run one at a time: while a file is being saved, the three buttons are disabled', async () => {
		const id = await saveInvoice({ items: typedLines(1), payments: [] });
		let release;
		const held = new Promise((r) => (release = r));
		const { context, dialog, saves, commands } = await openViewer(id, { save: () => held.then(() => null) });
		const buttons = ['چاپ', 'خروجی PDF', 'خروجی تصویر'].map((name) => dialog.getByRole('button', { name }));

		await buttons[1].click();
		await waitUntil(() => saves.length === 1);
		assert.equal(await buttons[1].getAttribute('aria-busy'), 'true');
		for (const button of buttons) assert.equal(await button.isDisabled(), true);
		// A click that still reaches a button does nothing.
		for (const button of buttons) await button.dispatchEvent('click');
		release();
		await dialog.locator('button[aria-busy]').waitFor({ state: 'detached' });
		for (const button of buttons) assert.equal(await button.isDisabled(), false);
		assert.equal(saves.length, 1);
		assert.equal(commands.filter((c) => c === 'get_sample_status').length, 1);
		await context.close();
	});
});

describe('printing', () => {
	it('puts one image per A4 page into the hidden print sheet, asking the sample status each time', async () => {
		const id = await saveInvoice({ items: typedLines(30), payments: [] });
		const { context, page, dialog, commands, errors } = await openViewer(id);
		const print = dialog.getByRole('button', { name: 'چاپ' });
		for (const times of [1, 2]) {
			await print.click();
			await page.waitForFunction((n) => window.printed.length === n, times);
			// Printed again, the sheet holds this invoice's pages only.
			assert.deepEqual(await page.evaluate(() => window.printed), Array(times).fill(2));
			assert.equal(commands.filter((c) => c === 'get_sample_status').length, times);
		}
		const images = await page.evaluate(() =>
			[...document.querySelectorAll('#print-sheet > img')].map((img) => [
				img.src.slice(0, 23),
				img.alt,
				img.naturalWidth,
				img.naturalHeight
			])
		);
		assert.deepEqual(images, Array(2).fill(['data:image/jpeg;base64,', '', 1588, 2246]));
		assert.equal(await page.locator('#print-sheet').evaluate((e) => getComputedStyle(e).display), 'none');

		// On paper only the sheet shows: two A4 pages.
		await page.emulateMedia({ media: 'print' });
		assert.equal(await dialog.isVisible(), false);
		const file = join(folder, 'printed.pdf');
		writeFileSync(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
		const info = pdfInfo(file);
		assert.equal(info.Pages, '2');
		assert.match(info['Page size'], /\(A4\)$/);
		assert.deepEqual(errors, []);
		await context.close();
	});
});

describe('the sample shop', () => {
	it("marks an output as the sample shop's when the shop is the sample shop at the time of drawing", async () => {
		const id = await saveInvoice({
			partyId: null,
			items: typedLines(1),
			payments: [{ accountId: cash.id, amount: 10000 }]
		});
		const { context, page, dialog, saves } = await openViewer(id, { save: async () => null });
		const image = dialog.getByRole('button', { name: 'خروجی تصویر' });
		const saveImage = async (count) => {
			await image.click();
			await waitUntil(() => saves.length === count);
			await dialog.locator('button[aria-busy]').waitFor({ state: 'detached' });
		};
		await saveImage(1);
		// The sample shop is opened elsewhere while this viewer stays open.
		await server.call('open_sample', { fresh: true });
		try {
			await saveImage(2);
		} finally {
			await server.call('leave_sample');
		}
		const counts = [];
		for (const { bytes } of saves) counts.push(await noticePixels(page, bytes));
		assert.equal(counts[0], 0, "a real shop's invoice has no sample notice");
		assert.ok(counts[1] > 300, `the sample notice is drawn: ${counts[1]} red pixels`);
		await context.close();
	});
});

/** Red pixels in the strip of the image where the sample notice is drawn. */
const noticePixels = (page, jpeg) =>
	page.evaluate(async (base64) => {
		const image = new Image();
		image.src = 'data:image/jpeg;base64,' + base64;
		await image.decode();
		const canvas = document.createElement('canvas');
		canvas.width = image.naturalWidth;
		canvas.height = 80;
		const ctx = canvas.getContext('2d');
		ctx.drawImage(image, 0, 0);
		const { data } = ctx.getImageData(0, 24, canvas.width, 40);
		let red = 0;
		for (let i = 0; i < data.length; i += 4) if (data[i] > 150 && data[i + 1] < 110 && data[i + 2] < 110) red++;
		return red;
	}, jpeg.toString('base64'));

async function waitUntil(condition, ms = 20000) {
	const end = Date.now() + ms;
	while (!condition()) {
		if (Date.now() > end) throw new Error('timed out');
		await new Promise((r) => setTimeout(r, 20));
	}
}
