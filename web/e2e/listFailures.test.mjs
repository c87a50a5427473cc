// Lists the core cannot read, against the page server and the real core: a
// shop whose file holds values the core never writes (a price stored as text,
// amounts as text), put there with sqlite3 before the page server starts, so
// that every list command fails as a whole. Each page must show the core's own
// text, as the page server answered it, and never its empty-list text or zero
// figures, which would tell the shop keeper that the shop has nothing.
//
// Case groups: the pages, one list each; the editors' pickers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
	appReady,
	launchBrowser,
	openApp,
	partyInput,
	productInput,
	startPageServer,
	receivedChequeInput
} from './support.mjs';

let chromium;
let server;
let folder;

const now = () => Math.floor(Date.now() / 1000);

/** A shop with a product, a customer, a sale, a money row, a cheque of today and a backup, its values then spoilt. */
async function spoiltShop() {
	const maker = await startPageServer();
	try {
		await maker.call('finish_setup');
		const speaker = await maker.call('save_product', {
			input: productInput('باند کنوود', { code: 'A-1', trackStock: true, stock: 5000 })
		});
		const kaveh = await maker.call('save_party', { input: partyInput('کاوه') });
		const [cash] = await maker.call('list_accounts');
		await maker.call('save_invoice', {
			input: {
				kind: 'sale',
				partyId: kaveh,
				at: now() - 60,
				items: [{ productId: speaker, title: 'باند کنوود', quantity: 1000, unitPrice: 250000 }],
				discountAmount: 0,
				payments: [],
				note: ''
			}
		});
		await maker.call('save_transaction', {
			input: {
				id: null,
				kind: 'income',
				at: now() - 60,
				amount: 5000,
				accountId: cash.id,
				toAccountId: null,
				categoryId: null,
				partyId: null,
				title: 'اجرت نصب',
				note: '',
				paid: true
			}
		});
		await maker.call('save_cheque', { input: receivedChequeInput(kaveh, now()) });
		const shop = join(folder, 'spoilt.db');
		const live = join(maker.dataDir, 'velmora.db');
		execFileSync('sqlite3', [live, 'PRAGMA wal_checkpoint(TRUNCATE);']);
		copyFileSync(live, shop);
		execFileSync('sqlite3', [
			shop,
			"UPDATE products SET sale_price = 'abc'; UPDATE invoices SET total_amount = 'abc'; " +
				"UPDATE transactions SET amount = 'abc'; UPDATE cheques SET amount = 'abc'; " +
				"INSERT INTO backup_history(destination, created_at, success, message) VALUES ('/tmp', 'abc', 1, '');"
		]);
		return shop;
	} finally {
		await maker.stop();
	}
}

before(async () => {
	folder = mkdtempSync(join(tmpdir(), 'velmora-spoilt-'));
	server = await startPageServer({ shop: await spoiltShop() });
	chromium = await launchBrowser();
});
after(async () => {
	await chromium?.close();
	await server?.stop();
	if (folder) rmSync(folder, { recursive: true, force: true });
});

/** Opens a page; `refusals` gathers the page server's 400 answers by command: their texts. */
async function open(path) {
	const app = await openApp(chromium.browser, server.url);
	const refusals = new Map();
	app.page.on('response', async (response) => {
		const at = response.url().indexOf('/ipc/');
		if (at < 0 || response.status() !== 400) return;
		refusals.set(decodeURIComponent(response.url().slice(at + 5)), await response.text());
	});
	await app.page.goto(server.url + '/#' + path);
	await appReady(app.page);
	await app.page.waitForLoadState('networkidle');
	return { ...app, refusals };
}

const flat = (text) => text.replace(/\s+/g, ' ').trim();

/**
 * Waits until `refusals` holds the page server's answer to each of `commands`:
 * a page may ask for a list after it is ready, and an answer's text is read after
 * it arrives. Gives up after 10 s; the assertions that follow then say which is missing.
 */
async function refusedAll(refusals, commands) {
	const deadline = Date.now() + 10000;
	while (commands.some((command) => !refusals.has(command)) && Date.now() < deadline) {
		await new Promise((resolve) => setTimeout(resolve, 50));
	}
}

/** The texts of the elements that announce a failed load. */
const shownFailures = (page) => page.locator('[role="alert"]').allInnerTexts();

// Each page: the commands whose lists fail (a page that asks two at once shows
// the first refusal), the empty-list texts it must not show, the figures that
// must not read as zero, and whether a table shows the failure in place of its rows.
const pages = [
	{
		path: '/products',
		commands: ['list_products'],
		inTable: true,
		empty: ['هنوز کالایی ثبت نشده است', 'کالایی با این مشخصات پیدا نشد.'],
		figures: ['تعداد کالاها', 'ارزش موجودی (به قیمت خرید)', 'رو به اتمام']
	},
	{
		path: '/parties',
		commands: ['list_parties'],
		inTable: true,
		empty: ['هنوز طرفحسابی ثبت نشده است', 'کسی با این مشخصات پیدا نشد.'],
		figures: ['تعداد طرفحسابها', 'طلب از دیگران (بدهکاران)', 'بدهی به دیگران (بستانکاران)']
	},
	{
		path: '/sales',
		commands: ['list_invoices', 'get_report_rows'],
		inTable: true,
		empty: ['در این ماه فروشی ثبت نشده است.'],
		figures: ['دریافتشده هنگام فروش', 'نسیه']
	},
	{
		path: '/money',
		commands: ['list_transactions', 'get_report_rows'],
		inTable: true,
		empty: ['در این ماه ردیفی ثبت نشده است.'],
		figures: ['پول آمده در ماه', 'پول رفته در ماه', 'هزینههای ماه']
	},
	{
		path: '/cheques',
		commands: ['list_cheques'],
		inTable: true,
		empty: ['چک در جریانی نیست.', 'چکی ثبت نشده است.'],
		figures: ['چکهای دریافتی در جریان', 'چکهای پرداختی در جریان']
	},
	{
		path: '/reports',
		commands: ['get_report_rows'],
		empty: ['در این بازه فروشی ثبت نشده است.'],
		figures: []
	},
	{
		path: '/settings/accounts',
		commands: ['list_accounts'],
		empty: [],
		figures: []
	},
	{
		path: '/settings',
		commands: ['list_backup_history'],
		// The storage layer's own text, with no sentence before it.
		refused: /created_at$/,
		// The last backup's time is unknown, and it says why.
		empty: [],
		figures: []
	},
	{
		path: '/',
		commands: ['get_report_rows', 'list_invoices', 'list_accounts', 'list_parties', 'list_due_cheques'],
		inTable: true,
		// Today's rows, the accounts' balances and the reminders each say why they are missing.
		shows: [['get_report_rows', 'list_invoices'], ['list_accounts'], ['list_due_cheques']],
		empty: ['امروز هنوز فاکتوری ثبت نشده است.'],
		figures: ['طلب از دیگران', 'بدهی به دیگران']
	}
];

describe('a list the core cannot read', () => {
	for (const shown of pages) {
		it(`${shown.path}: the core's text from ${shown.commands.join(' or ')}, no empty-list text, no zero figures`, async () => {
			const { page, context, refusals, errors } = await open(shown.path);
			await refusedAll(refusals, shown.commands);
			for (const command of shown.commands) {
				assert.match(
					refusals.get(command) ?? '',
					shown.refused ?? /ناموفق بود: /,
					`the page server refused ${command}`
				);
			}
			// As the page lays the text out: its line breaks run on as spaces.
			for (const group of shown.shows ?? [shown.commands]) {
				await page.waitForFunction(
					(wanted) =>
						[...document.querySelectorAll('[role="alert"]')].some((e) =>
							wanted.includes(e.textContent.replace(/\s+/g, ' ').trim())
						),
					group.map((command) => flat(refusals.get(command)))
				);
			}
			// Announced from inside a cell: the row and the table keep their structure.
			if (shown.inTable) assert.ok((await page.getByRole('cell').getByRole('alert').count()) > 0, 'an alert in a cell');
			for (const text of shown.empty) assert.equal(await page.getByText(text).count(), 0, `"${text}" is not shown`);
			for (const title of shown.figures) {
				const card = page.locator('.surface-card', { hasText: title }).first();
				const figure = (await card.locator('.num').last().innerText()).trim();
				assert.equal(figure, '—', `${title}: ${figure}`);
			}
			// Every text announced as a failure is one the core gave.
			const answered = [...refusals.values()].map(flat);
			for (const text of await shownFailures(page)) {
				if (text.trim()) assert.ok(answered.includes(flat(text)), `not the core's text: ${text}`);
			}
			assert.deepEqual(errors, []);
			await context.close();
		});
	}
});

describe("the editors' lists", () => {
	it("the invoice editor's product picker and party picker show the core's texts, not that nothing is there", async () => {
		const { page, context, refusals } = await open('/sales');
		await page.getByRole('button', { name: 'فروش جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'فروش جدید' });
		await editor.getByRole('button', { name: 'افزودن کالا' }).click();
		const picker = page.getByRole('dialog', { name: 'انتخاب کالا' });
		await refusedAll(refusals, ['list_products', 'list_parties']);
		await picker
			.getByRole('alert')
			.filter({ hasText: flat(refusals.get('list_products')) })
			.waitFor();
		assert.equal(await picker.getByText('هنوز کالایی ثبت نشده است؛ میتوانید قلم دستی بنویسید.').count(), 0);
		await picker.getByRole('button', { name: 'تمام', exact: true }).click();

		await editor.getByRole('button', { name: 'مشتری گذری' }).click();
		await page
			.getByRole('alert')
			.filter({ hasText: flat(refusals.get('list_parties')).slice(0, 40) })
			.first()
			.waitFor();
		assert.equal(await page.getByText('هنوز طرفحسابی ثبت نشده است.').count(), 0);
		await context.close();
	});
});
