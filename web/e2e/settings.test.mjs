// The settings page against the page server and the real core: the backup
// folder, a restore seen on the other pages, a failed daily backup, the Excel
// workbook, the sample shop, and both themes.
//
// The page server has no desktop: the shell's open dialog and the save dialog
// of save_export_file are answered here by intercepting their /ipc/ requests.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifactsDir, freshShopPerTest, openApp, productInput, routeSaves } from './support.mjs';

const shop = freshShopPerTest();

const ipc = (cmd) => (url) => url.pathname === '/ipc/' + encodeURIComponent(cmd);

/** Answers the shell's open dialog with the given paths in turn; records what it was asked. */
async function answerOpenDialog(page, ...answers) {
	const asked = [];
	await page.route(ipc('plugin:dialog|open'), (route) => {
		asked.push(JSON.parse(route.request().postData()).options);
		return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answers.shift() ?? null) });
	});
	return asked;
}

/** Waits a little for a condition that a request handler makes true. */
async function until(page, check) {
	for (let i = 0; i < 100 && !check(); i++) await page.waitForTimeout(20);
	assert.equal(check(), true);
}

/** The names of the commands the page sends, in order. */
function recordCommands(page) {
	const sent = [];
	page.on('request', (request) => {
		const path = new URL(request.url()).pathname;
		if (path.startsWith('/ipc/')) sent.push(decodeURIComponent(path.slice(5)));
	});
	return sent;
}

/** Presses the middle of an element as a mouse does: whatever lies on top there gets the press. */
async function pressAt(page, locator) {
	const box = await locator.boundingBox();
	assert.ok(box, 'on screen');
	await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

async function openSettings(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/settings');
	await app.page.locator('#settings-sample').getByRole('heading', { name: 'فروشگاه نمونه' }).waitFor();
	// The start-up reads (the setup dialog's among them, whose code loads after the
	// first screen) are over before a test watches the commands.
	await app.page.waitForLoadState('networkidle');
	return app;
}

const product = (name, id = null) => productInput(name, { id });

describe('backup section', () => {
	it('stores the picked folder trimmed, backs up there, and a restore shows on the other pages at once', async () => {
		const id = await shop.server.call('save_product', { input: product('باند کنوود') });
		const { page, context, errors } = await openSettings();
		const backup = page.locator('#settings-backup');
		const folderText = backup.getByTestId('backup-destination');
		const openFolder = backup.getByRole('button', { name: 'باز کردن پوشه پشتیبان' });
		// No stored folder and no Documents folder: no path, nothing to open, and no daily backup to call active.
		await page.waitForFunction(() => document.querySelector('[data-testid="backup-destination"]')?.textContent === '');
		assert.equal(await openFolder.isDisabled(), true);
		assert.equal(await backup.getByText('فعال', { exact: true }).count(), 0);
		assert.equal(await backup.getByTestId('backup-last-run').count(), 0, 'an empty history shows no last run');

		const folder = join(shop.server.dataDir, 'پشتیبان من');
		const asked = await answerOpenDialog(page, `  ${folder}\n`);
		await backup.getByRole('button', { name: 'تغییر' }).click();
		await page.getByText('مقصد پشتیبانگیری خودکار ذخیره شد').waitFor();
		assert.deepEqual(asked, [{ directory: true, multiple: false, title: 'پوشه ذخیره پشتیبانها را انتخاب کنید' }]);
		assert.equal(await folderText.textContent(), folder, 'the folder as stored, not as picked');
		assert.equal(await folderText.getAttribute('title'), folder);
		assert.equal((await shop.server.call('get_backup_setting')).destination, folder);
		await backup.getByText('فعال', { exact: true }).waitFor();

		const made = await shop.server.call('run_backup_now');
		assert.equal(made.destination.startsWith(folder + '/velmora-'), true);
		const opened = [];
		await page.route(ipc('open_file_directory'), (route) => {
			opened.push(JSON.parse(route.request().postData()).filePath);
			return route.fulfill({ contentType: 'application/json', body: 'null' });
		});
		await openFolder.click();
		await until(page, () => opened.length > 0);
		assert.deepEqual(opened, [folder]);

		// Changes after the backup, seen on the products and accounts pages.
		await shop.server.call('save_product', { input: product('باند تغییرکرده', id) });
		await shop.server.call('save_product', { input: product('کالای بعد از پشتیبان') });
		const cash = (await shop.server.call('list_accounts')).find((a) => a.name === 'صندوق');
		await shop.server.call('save_account', { input: { ...cash, name: 'صندوق تازه' } });
		await page.getByRole('link', { name: 'کالاها' }).click();
		await page.getByText('کالای بعد از پشتیبان').first().waitFor();

		await page.goto(shop.server.url + '/#/settings');
		await answerOpenDialog(page, made.destination);
		await backup.getByRole('button', { name: 'انتخاب فایل و بازیابی' }).click();
		const question = page.getByRole('alertdialog', {
			name: 'تمام اطلاعات فعلی با نسخه پشتیبان انتخابی جایگزین میشود. ادامه میدهید؟'
		});
		await question.getByRole('button', { name: 'بازیابی' }).click();
		// The page is read again, on the settings page, with the notice and the restore as the last run.
		await page.getByText('نسخه پشتیبان با موفقیت بازیابی شد').waitFor({ timeout: 20000 });
		assert.equal(new URL(page.url()).hash, '#/settings');
		await backup.getByTestId('backup-last-run').waitFor();
		assert.match(
			(await backup.getByTestId('backup-last-run').textContent()).trim(),
			/^آخرین: \d{4}\/\d\d\/\d\d, \d\d:\d\d$/
		);
		const history = await shop.server.call('list_backup_history');
		assert.equal(history[0].destination, made.destination);

		// The lists show the restored rows as soon as their pages open, without a reload.
		await page.getByRole('link', { name: 'کالاها' }).click();
		await page.getByText('باند کنوود').first().waitFor({ timeout: 3000 });
		assert.equal(await page.getByText('کالای بعد از پشتیبان').count(), 0);
		assert.equal(await page.getByText('باند تغییرکرده').count(), 0);
		await page.goto(shop.server.url + '/#/settings/accounts');
		await page.getByText('صندوق', { exact: true }).first().waitFor({ timeout: 3000 });
		assert.equal(await page.getByText('صندوق تازه').count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('takes no input from the confirmed question to the reload, and shows the notice wherever the page then is', async () => {
		await shop.server.call('save_product', { input: product('باند کنوود') });
		await shop.server.call('set_backup_destination', { destination: join(shop.server.dataDir, 'backups-here') });
		const made = await shop.server.call('run_backup_now');
		await shop.server.call('save_product', { input: product('کالای بعد از پشتیبان') });
		const { page, context, errors } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/#/products');
		await page.getByText('کالای بعد از پشتیبان').first().waitFor();
		await page.getByRole('button', { name: 'تنظیمات' }).click();
		const backup = page.locator('#settings-backup');
		await backup.getByTestId('backup-last-run').waitFor();

		// The core's answer is held back until the test lets it go.
		let release;
		const held = new Promise((resolve) => (release = resolve));
		await page.route(ipc('restore_backup'), async (route) => {
			await held;
			await route.continue();
		});
		await answerOpenDialog(page, made.destination);
		await backup.getByRole('button', { name: 'انتخاب فایل و بازیابی' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'بازیابی' }).click();
		const busy = page.getByRole('alertdialog', { name: 'در حال بازیابی نسخه پشتیبان…' });
		await busy.waitFor();

		// Nothing can be typed, pressed or opened.
		const products = page.getByRole('link', { name: 'کالاها' });
		assert.equal(await products.evaluate((link) => link.closest('[inert]') !== null), true, 'the header is inert');
		await pressAt(page, products);
		const name = page.getByLabel('نام فروشگاه (نام برنامه)');
		const typedBefore = await name.inputValue();
		await pressAt(page, name);
		await page.keyboard.type('فروشگاه دیگر');
		for (const key of ['Tab', 'Enter', 'Escape']) await page.keyboard.press(key);
		await page.waitForTimeout(300);
		assert.equal(new URL(page.url()).hash, '#/settings');
		assert.equal(await name.inputValue(), typedBefore);
		assert.equal(await busy.isVisible(), true, 'Escape does not lift the hold');

		// History still moves (no key or press of the page does): the hold goes along.
		await page.goBack();
		await page.getByRole('button', { name: 'کالای جدید' }).waitFor({ state: 'attached' });
		await pressAt(page, page.getByRole('button', { name: 'کالای جدید' }));
		await page.waitForTimeout(300);
		assert.equal(await page.getByRole('dialog', { name: 'کالای جدید' }).count(), 0, 'no editor opens');
		assert.equal(await busy.isVisible(), true);

		// The answer comes: the page is read again where it is, with the restored shop and the notice.
		await markPage(page);
		release();
		await page.getByText('نسخه پشتیبان با موفقیت بازیابی شد').waitFor({ timeout: 20000 });
		assert.equal(await page.evaluate(() => window.__beforeReload), undefined, 'the document was loaded again');
		assert.equal(new URL(page.url()).hash, '#/products');
		await page.getByText('باند کنوود').first().waitFor();
		assert.equal(await page.getByText('کالای بعد از پشتیبان').count(), 0);
		assert.equal(await busy.count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('shows a failed daily backup as failed, with its reason', async () => {
		const folder = join(shop.server.dataDir, 'drive', 'backups');
		writeFileSync(join(shop.server.dataDir, 'drive'), 'not a folder');
		await shop.server.call('set_backup_destination', { destination: folder });
		await shop.server.call('run_backup_now').catch(() => {});
		// What the daily cycle leaves when its folder cannot be made (the native
		// tests run the cycle itself): an hour after the last good backup.
		const failure = {
			destination: folder,
			createdAt: Math.floor(Date.now() / 1000),
			message:
				'پشتیبانگیری خودکار روزانه ناموفق بود: ساخت پوشه مقصد پشتیبان ناموفق بود: ' + folder + ' (Not a directory)'
		};
		const good = Math.floor(Date.now() / 1000) - 3600;
		execFileSync('sqlite3', [
			join(shop.server.dataDir, 'velmora.db'),
			`INSERT INTO backup_history(destination, created_at, success, message) VALUES ('/old/velmora.db', ${good}, 1, 'ok');` +
				`INSERT INTO quorva_settings(key, value) VALUES ('auto_backup_failure', '${JSON.stringify(failure)}');`
		]);
		const { page, context } = await openSettings();
		const lastRun = page.locator('#settings-backup').getByTestId('backup-last-run');
		await lastRun.waitFor();
		assert.match((await lastRun.textContent()).trim(), /^آخرین: \d{4}\/\d\d\/\d\d, \d\d:\d\d \(ناموفق\)$/);
		assert.equal(await lastRun.evaluate((e) => e.classList.contains('text-destructive')), true);
		assert.equal(await lastRun.getAttribute('title'), failure.message);
		await context.close();
	});

	it('refuses a file that is not a backup, and keeps the sample shop out of reach while the restore runs', async () => {
		const text = join(shop.server.dataDir, 'notes.db');
		writeFileSync(text, 'these are my notes, not a database');
		const { page, context } = await openSettings();
		let release;
		const held = new Promise((resolve) => (release = resolve));
		await page.route(ipc('restore_backup'), async (route) => {
			await held;
			await route.continue();
		});
		const asked = await answerOpenDialog(page, text);
		const restore = page.getByRole('button', { name: 'انتخاب فایل و بازیابی' });
		await restore.click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'بازیابی' }).click();
		assert.deepEqual(asked, [
			{
				directory: false,
				multiple: false,
				title: 'فایل نسخه پشتیبان را انتخاب کنید',
				filters: [{ name: 'Database', extensions: ['db'] }]
			}
		]);
		const openSample = page.getByRole('button', { name: 'باز کردن فروشگاه نمونه' });
		await page.waitForFunction(() =>
			[...document.querySelectorAll('#settings-sample button')].every((b) => b.disabled)
		);
		assert.equal(await restore.getAttribute('aria-busy'), 'true');
		assert.equal(await openSample.isDisabled(), true);
		const busy = page.getByRole('alertdialog', { name: 'در حال بازیابی نسخه پشتیبان…' });
		await busy.waitFor();
		await markPage(page);
		release();
		await page.getByText('فایل انتخابی یک پایگاه داده معتبر نیست').waitFor();
		// Refused: the hold is lifted, nothing was reloaded, and the page takes input again.
		await busy.waitFor({ state: 'detached' });
		assert.equal(await page.evaluate(() => window.__beforeReload), true);
		assert.equal(await page.getByRole('link', { name: 'کالاها' }).evaluate((link) => link.closest('[inert]')), null);
		await page.waitForFunction(() => !document.querySelector('#settings-sample button')?.disabled);
		assert.equal(await restore.isDisabled(), false);
		assert.equal((await shop.server.call('get_sample_status')).active, false);
		await context.close();
	});

	it('calls no command when the picker is cancelled or the question declined', async () => {
		const { page, context } = await openSettings();
		const sent = recordCommands(page);
		await answerOpenDialog(page, null, null, join(shop.server.dataDir, 'velmora.db'));
		await page.getByRole('button', { name: 'تغییر' }).click();
		await page.getByRole('button', { name: 'انتخاب فایل و بازیابی' }).click();
		await page.getByRole('button', { name: 'انتخاب فایل و بازیابی' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'انصراف' }).click();
		await page.waitForTimeout(200);
		assert.deepEqual(
			sent.filter((c) => !c.startsWith('plugin:')),
			[],
			'neither set_backup_destination nor restore_backup'
		);
		await context.close();
	});
});

describe('Excel export', () => {
	it('hands save_export_file a workbook named after the shop and the day, and shows the folder', async () => {
		await shop.server.call('set_quorva_name', { name: 'لوازم صوتی کاوه' });
		await shop.server.call('save_product', { input: product('باند کنوود') });
		const { page, context } = await openSettings();
		let saved = null;
		await routeSaves(page, (args) => {
			saved = args;
			return '/home/kaveh/کاوه.xlsx';
		});
		const opened = [];
		await page.route(ipc('open_file_directory'), (route) => {
			opened.push(JSON.parse(route.request().postData()).filePath);
			return route.fulfill({ contentType: 'application/json', body: 'null' });
		});
		const excel = page.locator('#settings-excel');
		await excel.getByRole('button', { name: 'خروجی اکسل' }).click();
		const notice = page.locator('[data-sonner-toast]', { hasText: 'فایل اکسل ذخیره شد' });
		await notice.waitFor();
		const day = await page.evaluate(() =>
			new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', { year: 'numeric', month: '2-digit', day: '2-digit' })
				.format(new Date())
				.replaceAll('/', '-')
		);
		assert.equal(saved.fileName, `لوازم صوتی کاوه - ${day}`);
		assert.equal(saved.format, 'xlsx');
		const bytes = saved.bytes;
		assert.equal(bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
		assert.equal(bytes.includes(Buffer.from('xl/worksheets/sheet9.xml')), true);
		assert.equal(bytes.includes(Buffer.from('باند کنوود')), true);
		await notice.getByRole('button', { name: 'نمایش در پوشه' }).click();
		await until(page, () => opened.length > 0);
		assert.deepEqual(opened, ['/home/kaveh/کاوه.xlsx']);
		await excel.getByRole('button', { name: 'خروجی اکسل' }).waitFor();
		await context.close();
	});

	it('shows a notice raised before the toaster has loaded once it arrives', async () => {
		// The toaster's code loads after app-ready; hold its style sheet, which the
		// import waits for, until the notice has been raised.
		let release;
		const held = new Promise((resolve) => (release = resolve));
		const app = await openApp(shop.chromium.browser, shop.server.url);
		const { page, context } = app;
		await page.route(/AppToaster[^/]*\.css$/, async (route) => {
			await held;
			await route.continue();
		});
		await routeSaves(page, () => '/home/kaveh/export.xlsx');
		await page.goto(shop.server.url + '/#/settings');
		const excel = page.locator('#settings-excel');
		await excel.getByRole('button', { name: 'خروجی اکسل' }).click();
		await excel.getByRole('button', { name: 'خروجی اکسل' }).waitFor();
		assert.equal(await page.locator('[data-sonner-toaster]').count(), 0);
		release();
		await page.locator('[data-sonner-toast]', { hasText: 'فایل اکسل ذخیره شد' }).waitFor();
		assert.deepEqual(app.errors, []);
		await context.close();
	});

	it("shows the core's refusal when no save dialog can be shown", async () => {
		// The page server has no desktop: the real command checks the bytes and then fails at the dialog.
		const { page, context } = await openSettings();
		await page.locator('#settings-excel').getByRole('button', { name: 'خروجی اکسل' }).click();
		await page.getByText('no desktop to show a dialog on').waitFor();
		assert.equal(await page.locator('#settings-excel').getByRole('button', { name: 'خروجی اکسل' }).isEnabled(), true);
		await context.close();
	});
});

/** Marks the document, so that a reload can be told from a change of address. */
const markPage = (page) => page.evaluate(() => (window.__beforeReload = true));

/**
 * Waits until the pages were loaded afresh at home and are ready: the switches
 * between the shops set the address to home and then reload, and an address
 * alone would be seen before the reload.
 */
async function reloadedAtHome(page) {
	for (const until = Date.now() + 30000; Date.now() < until; await page.waitForTimeout(100)) {
		const fresh = await page
			.evaluate(
				() => !window.__beforeReload && location.hash === '#/' && performance.getEntriesByName('app-ready').length > 0
			)
			.catch(() => false);
		if (fresh) return;
	}
	throw new Error('the pages were not loaded again at home');
}

describe('sample shop from the settings page', () => {
	it('opens it, puts the note in place of the backup section, rebuilds it and leaves it', async () => {
		const { page, context } = await openSettings();
		await page.getByRole('button', { name: 'باز کردن فروشگاه نمونه' }).click();
		// The page is read again at home, now on the sample shop.
		await page.getByRole('region', { name: 'فروشگاه نمونه' }).waitFor({ timeout: 30000 });
		assert.equal(new URL(page.url()).hash, '#/');
		assert.equal((await shop.server.call('get_sample_status')).active, true);

		// Reached from another page and loaded afresh, the page calls none of the backup commands.
		const sent = recordCommands(page);
		const block = page.locator('#settings-backup');
		const sample = page.locator('#settings-sample');
		for (const arrive of [() => page.goto(shop.server.url + '/#/settings'), () => page.reload()]) {
			await arrive();
			await block.getByText('پشتیبانگیری فقط برای اطلاعات واقعی است', { exact: false }).waitFor();
			assert.equal(await block.getByRole('button').count(), 0, 'no folder and no restore in the sample shop');
			await sample.getByText('باز است', { exact: true }).waitFor();
		}
		assert.equal(sent.includes('get_sample_status'), true);
		assert.deepEqual(
			sent.filter((c) => ['get_backup_setting', 'list_backup_history'].includes(c)),
			[]
		);

		await sample.getByRole('button', { name: 'ساختن از نو' }).click();
		await markPage(page);
		await page
			.getByRole('alertdialog', { name: 'ساختن فروشگاه نمونه از نو' })
			.getByRole('button', { name: 'ساختن از نو' })
			.click();
		await reloadedAtHome(page);
		await page.getByRole('region', { name: 'فروشگاه نمونه' }).waitFor({ timeout: 30000 });

		await page.goto(shop.server.url + '/#/settings');
		const real = page.locator('#settings-sample').getByRole('button', { name: 'شروع کار واقعی' });
		await real.waitFor();
		await markPage(page);
		await real.click();
		await reloadedAtHome(page);
		await page.getByRole('region', { name: 'فروشگاه نمونه' }).waitFor({ state: 'detached' });
		assert.deepEqual(await shop.server.call('get_sample_status'), { active: false, exists: true, welcomeDue: false });
		await page.goto(shop.server.url + '/#/settings');
		await page.locator('#settings-backup').getByRole('button', { name: 'انتخاب فایل و بازیابی' }).waitFor();
		await page.locator('#settings-sample').getByRole('button', { name: 'باز کردن فروشگاه نمونه' }).waitFor();
		await context.close();
	});
});

describe('look', () => {
	for (const theme of ['dark', 'light']) {
		it(`draws the settings page in the ${theme} theme`, async () => {
			await shop.server.call('set_quorva_name', { name: 'لوازم صوتی کاوه' });
			await shop.server.call('set_backup_destination', { destination: join(shop.server.dataDir, 'backups-here') });
			await shop.server.call('run_backup_now');
			// Tall enough for the whole page: it scrolls inside its main element, not the document.
			const { page, context } = await openSettings({
				width: 1280,
				height: 2600,
				storage: { 'velmora-theme-v5': theme }
			});
			await page.locator('#settings-backup').getByTestId('backup-last-run').waitFor();
			await page.evaluate(() => document.fonts.ready);
			mkdirSync(artifactsDir, { recursive: true });
			const file = join(artifactsDir, `settings-${theme}.png`);
			await page.screenshot({ path: file });
			assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), theme === 'light');
			await context.close();
		});
	}
});
