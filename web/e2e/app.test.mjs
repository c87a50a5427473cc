// The pages against the page server and the real core, in Debian's Chromium.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp, typeKeys } from './support.mjs';

// Every test starts on a new, empty shop.
const shop = freshShopPerTest({ setUp: false });

/** The characters of a pass-code field's cells, ordered by their place on screen from the left. */
const cellDigitsLeftToRight = (page, inputId) =>
	page.evaluate((id) => {
		const root = document.getElementById(id).closest('[data-pin-input-root]');
		return [...root.querySelectorAll('[data-pin-input-cell]')]
			.map((cell) => [cell.getBoundingClientRect().left, cell.textContent.replace('|', '').trim()])
			.sort((a, b) => a[0] - b[0])
			.map(([, text]) => text);
	}, inputId);

describe('first run', () => {
	it('offers the sample shop, opens it, and leaves it for real work', async () => {
		const { page, titles, context } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/');
		const offer = page.getByRole('dialog', { name: 'به ولمورا خوش آمدید' });
		await offer.waitFor();
		await offer.getByRole('button', { name: /اول با فروشگاه نمونه آشنا شوم/ }).click();
		// The sample shop is built, the pages reload at home and the bar shows.
		const bar = page.getByRole('region', { name: 'فروشگاه نمونه' });
		await bar.waitFor({ timeout: 20000 });
		await page.waitForFunction(() => document.title === 'صوت و تصویر خودرو آوا (نمونه)');
		const status = await shop.server.call('get_sample_status');
		assert.deepEqual([status.active, status.exists, status.welcomeDue], [true, true, false]);

		await bar.getByRole('button', { name: /شروع کار واقعی/ }).click();
		await page
			.getByRole('alertdialog', { name: 'شروع کار واقعی' })
			.getByRole('button', { name: 'شروع کار واقعی' })
			.click();
		await bar.waitFor({ state: 'hidden', timeout: 20000 });
		await page.waitForFunction(() => document.title === 'ولمورا');
		assert.equal((await shop.server.call('get_sample_status')).active, false);
		assert.equal(titles.includes('صوت و تصویر خودرو آوا (نمونه)'), true);
		await context.close();
	});

	it('goes from the offer to the setup wizard, which names the shop', async () => {
		const { page, titles, context } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/');
		const offer = page.getByRole('dialog', { name: 'به ولمورا خوش آمدید' });
		await offer.waitFor();
		await offer.getByRole('button', { name: /همین حالا کار واقعی را شروع کنم/ }).click();
		const wizard = page.getByRole('dialog', { name: 'خوش آمدید' });
		await wizard.waitFor();
		const name = wizard.getByLabel('نام فروشگاه');
		assert.equal(await name.inputValue(), '');
		assert.equal(await name.getAttribute('placeholder'), 'ولمورا');

		// Persian digits become ASCII as they are typed.
		await wizard.getByLabel('تلفن').pressSequentially('۰۲۱ ٤٤');
		assert.equal(await wizard.getByLabel('تلفن').inputValue(), '021 44');

		await name.fill('لوازم صوتی کاوه');
		await wizard.getByRole('radio', { name: 'ریال' }).click();
		await wizard.getByRole('button', { name: 'ذخیره و شروع' }).click();
		await page.getByText('تنظیمات اولیه ذخیره شد').waitFor();
		await wizard.waitFor({ state: 'hidden' });

		assert.equal(await page.title(), 'لوازم صوتی کاوه');
		assert.equal(titles.at(-1), 'لوازم صوتی کاوه');
		const data = await shop.server.call('get_quorva_data');
		assert.deepEqual(
			[data.quorvaName, data.shopPhone, data.currencyUnit, data.setupDone],
			['لوازم صوتی کاوه', '021 44', 'rial', true]
		);

		await page.reload();
		await appReady(page);
		await page.waitForTimeout(300);
		assert.equal(await page.getByRole('dialog').count(), 0, 'neither the offer nor the wizard comes back');
		await context.close();
	});

	it('fills the setup wizard from the stored shop data, and loads none of its dialog once set up', async () => {
		await shop.server.call('leave_sample');
		await shop.server.call('set_invoice_details', { phone: '021 88', address: 'تهران، خیابان آزادی', note: '' });
		await shop.server.call('set_currency_unit', { unit: 'rial' });
		const { page, context } = await openApp(shop.chromium.browser, shop.server.url);
		const scripts = [];
		page.on('response', (response) => {
			if (response.url().endsWith('.js')) scripts.push(response);
		});
		await page.goto(shop.server.url + '/');
		const wizard = page.getByRole('dialog', { name: 'خوش آمدید' });
		await wizard.waitFor();
		assert.equal(await wizard.getByLabel('نام فروشگاه').inputValue(), '');
		assert.equal(await wizard.getByLabel('تلفن').inputValue(), '021 88');
		assert.equal(await wizard.getByLabel('نشانی').inputValue(), 'تهران، خیابان آزادی');
		assert.equal(await wizard.getByRole('radio', { name: 'ریال' }).isChecked(), true);
		await wizard.getByRole('button', { name: 'بعداً' }).click();
		await wizard.waitFor({ state: 'hidden' });
		assert.equal((await shop.server.call('get_quorva_data')).setupDone, true);

		// Once set up, a start asks whether setup is done and loads nothing more for it,
		// not even later, when the other pages' code is fetched in the background.
		scripts.length = 0;
		await page.reload();
		await appReady(page);
		await page.waitForTimeout(1500);
		const texts = await Promise.all(scripts.map((response) => response.text().catch(() => '')));
		assert.ok(texts.length > 0);
		assert.equal(
			texts.some((text) => text.includes('ذخیره و شروع')),
			false
		);
		assert.equal(await page.getByRole('dialog').count(), 0);
		await context.close();
	});
});

describe('window title', () => {
	/** Waits until the document is titled `name` and every request of the load is answered. */
	async function titledAs(page, name) {
		await page.waitForFunction((n) => document.title === n, name, { timeout: 20000 });
		await page.waitForLoadState('networkidle');
	}

	it("goes from one shop's name to the next and never back, the sample shop opened and left", async () => {
		const real = 'لوازم صوتی کاوه';
		const sample = 'صوت و تصویر خودرو آوا (نمونه)';
		await shop.server.call('finish_setup');
		await shop.server.call('set_quorva_name', { name: real });
		// `titles` is the log of set_window_title requests the page server got.
		const { page, context, titles } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/#/settings');
		await titledAs(page, real);
		assert.deepEqual(titles, [real], 'a first start does not title the window with the default name');

		let before = titles.length;
		await page.locator('#settings-sample').getByRole('button', { name: 'باز کردن فروشگاه نمونه' }).click();
		await page.getByRole('region', { name: 'فروشگاه نمونه' }).waitFor({ timeout: 20000 });
		await titledAs(page, sample);
		assert.deepEqual(titles.slice(before), [sample]);

		before = titles.length;
		await page
			.getByRole('region', { name: 'فروشگاه نمونه' })
			.getByRole('button', { name: /شروع کار واقعی/ })
			.click();
		await page
			.getByRole('alertdialog', { name: 'شروع کار واقعی' })
			.getByRole('button', { name: 'شروع کار واقعی' })
			.click();
		await page.getByRole('region', { name: 'فروشگاه نمونه' }).waitFor({ state: 'hidden', timeout: 20000 });
		await titledAs(page, real);
		assert.deepEqual(titles.slice(before), [real]);
		await context.close();
	});
});

describe('pass code', () => {
	it('locks every page but home until the right code is given', async () => {
		await shop.server.call('finish_setup');
		const { page, context } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/#/settings');
		const row = page.locator('#settings-general');
		await row.getByText('بدون رمز').waitFor();
		const setButton = row.getByRole('button', { name: 'تعیین رمز' });
		await page.locator('#settings-password-pin').pressSequentially('123');
		await typeKeys(page, '٤۵');
		assert.equal(await page.locator('#settings-password-pin').inputValue(), '12345');
		assert.equal(await setButton.isDisabled(), true);
		// The cells read left to right, also inside the right-to-left page.
		assert.deepEqual(await cellDigitsLeftToRight(page, 'settings-password-pin'), ['1', '2', '3', '4', '5', '']);
		await page.locator('#settings-password-pin').pressSequentially('6');
		await setButton.click();
		await row.getByText('فعال', { exact: true }).waitFor();
		await row.getByRole('button', { name: 'حذف' }).waitFor();

		await page.getByRole('link', { name: 'خانه' }).click();
		await page.getByRole('link', { name: 'فروش و خرید' }).click();
		await page.getByRole('heading', { name: 'فروش و خرید قفل است' }).waitFor();
		const enter = page.getByRole('button', { name: 'ورود به فروش و خرید' });

		await page.locator('#app-pin-input').pressSequentially('12');
		assert.deepEqual(await cellDigitsLeftToRight(page, 'app-pin-input'), ['1', '2', '', '', '', '']);
		await page.locator('#app-pin-input').fill('');
		await page.locator('#app-pin-input').pressSequentially('111111');
		await page.getByText('کد عبور 6 رقمی وارد شده نادرست است').waitFor();
		assert.equal(await page.locator('#app-pin-input').inputValue(), '111111');

		// Typed on a Persian keyboard: the keys carry Persian digits.
		await page.locator('#app-pin-input').fill('');
		await page.locator('#app-pin-input').focus();
		await typeKeys(page, '۱۲۳۴۵۶');
		await page.getByLabel('جستجوی فاکتور').waitFor();
		assert.equal(await enter.count(), 0);

		// Between gated pages the lock stays open; home closes it again.
		await page.getByRole('link', { name: 'گزارشها' }).click();
		await page.getByRole('region', { name: 'گردش پول' }).waitFor();
		await page.getByRole('link', { name: 'خانه' }).click();
		await page.getByRole('link', { name: 'گزارشها' }).click();
		await page.getByRole('heading', { name: 'گزارشها قفل است' }).waitFor();
		await context.close();
	});
});

describe('appearance', () => {
	it('scale and brand colour change the page at once and are kept', async () => {
		await shop.server.call('finish_setup');
		const { page, context } = await openApp(shop.chromium.browser, shop.server.url, {
			storage: { 'velmora-accent-v4': 'not-a-colour' }
		});
		await page.goto(shop.server.url + '/#/');
		await appReady(page);
		const primary = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--primary'));
		assert.equal(await primary(), '257 23% 58%', 'an unusable stored colour reads as the default');

		await page.goto(shop.server.url + '/#/settings');
		const slider = page.getByRole('slider', { name: 'مقیاس رابط کاربری' });
		await slider.focus();
		await page.keyboard.press('Home');
		assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), '12.8px');
		await page.getByText('80%').waitFor();

		await page.getByRole('radio', { name: 'آبی', exact: true }).click();
		assert.equal(await primary(), '204 70% 53%');
		await page.getByRole('button', { name: 'حالت روشن' }).click();
		assert.equal(await primary(), '204 70% 39%');
		assert.equal(await page.evaluate(() => document.documentElement.className), 'light');
		const stored = await page.evaluate(() => [
			localStorage.getItem('velmora-scale'),
			localStorage.getItem('velmora-accent-v4'),
			localStorage.getItem('velmora-theme-v5')
		]);
		assert.deepEqual(stored, ['80', '#3498db', 'light']);
		await context.close();
	});
});

describe('main page', () => {
	it('shows the header in Persian, right to left, and a 404 for unknown routes', async () => {
		await shop.server.call('finish_setup');
		const { page, context, errors } = await openApp(shop.chromium.browser, shop.server.url);
		await page.goto(shop.server.url + '/#/');
		await appReady(page);
		assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
		const nav = page.getByRole('navigation', { name: 'ناوبری اصلی' });
		const labels = await nav.getByRole('link').allTextContents();
		assert.deepEqual(
			labels.map((t) => t.trim()),
			['خانه', 'فروش و خرید', 'دخل و خرج', 'طرفحسابها', 'کالاها', 'چکها', 'گزارشها']
		);
		const [home, sales] = await Promise.all([
			nav.getByRole('link', { name: 'خانه' }).boundingBox(),
			nav.getByRole('link', { name: 'فروش و خرید' }).boundingBox()
		]);
		assert.ok(home.x > sales.x, 'the first item stands at the right');
		assert.equal(await nav.getByRole('link', { name: 'خانه' }).getAttribute('aria-current'), 'page');

		await page.getByRole('button', { name: 'تنظیمات' }).click();
		await page.locator('#settings-general').waitFor();
		assert.equal(new URL(page.url()).hash, '#/settings');
		await page.getByRole('link', { name: 'حسابها و دستهها' }).click();
		await page.getByRole('heading', { name: 'حسابها', exact: true }).waitFor();

		await page.goto(shop.server.url + '/#/no-such-page');
		await page.getByRole('heading', { name: '404' }).waitFor();
		assert.equal(await page.getByRole('navigation', { name: 'ناوبری اصلی' }).count(), 0);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('starts up in order: app-ready, update check, shop settings, and titles the window only from the shop data', async () => {
		await shop.server.call('finish_setup');
		const { page, context } = await openApp(shop.chromium.browser, shop.server.url);
		const calls = [];
		page.on('request', (request) => {
			const at = request.url().indexOf('/ipc/');
			if (at >= 0) calls.push(decodeURIComponent(request.url().slice(at + 5)));
		});
		await page.goto(shop.server.url + '/#/');
		await appReady(page);
		await page.waitForFunction(() => document.title === 'ولمورا');
		await page.waitForTimeout(500);
		const emitted = calls.indexOf('plugin:event|emit');
		const update = calls.indexOf('plugin:updater|check');
		const settings = calls.indexOf('get_quorva_data', emitted);
		assert.ok(emitted >= 0, calls.join(' '));
		assert.ok(update > emitted, calls.join(' '));
		assert.ok(settings > update, calls.join(' '));
		// The document was titled from web storage at once; the window keeps the
		// core's title, which the shop data confirms here (the same name: nothing to send).
		assert.equal(calls.includes('set_window_title'), false, calls.join(' '));
		await context.close();
	});

	it("has every page's code at hand once the first screen is in: moving between pages fetches none", async () => {
		await shop.server.call('finish_setup');
		const { page, context, errors } = await openApp(shop.chromium.browser, shop.server.url);
		let scripts = [];
		let lastScript = Date.now();
		page.on('request', (request) => {
			if (!new URL(request.url()).pathname.endsWith('.js')) return;
			scripts.push(request.url());
			lastScript = Date.now();
		});
		await page.goto(shop.server.url + '/#/');
		await appReady(page);
		// The other pages' code follows the shared lists, one page after another,
		// each when the window is idle (at the latest 3 s after the one before).
		while (Date.now() - lastScript < 3500) await page.waitForTimeout(100);
		assert.ok(
			scripts.some((url) => url.includes('/nodes/')),
			scripts.join(' ')
		);

		scripts = [];
		const nav = page.getByRole('navigation', { name: 'ناوبری اصلی' });
		for (const [label, hash] of [
			['فروش و خرید', '#/sales'],
			['دخل و خرج', '#/money'],
			['طرفحسابها', '#/parties'],
			['کالاها', '#/products'],
			['چکها', '#/cheques'],
			['گزارشها', '#/reports']
		]) {
			await nav.getByRole('link', { name: label }).click();
			await page.waitForFunction((h) => location.hash === h, hash);
		}
		await page.getByRole('button', { name: 'تنظیمات' }).click();
		await page.locator('#settings-general').waitFor();
		await page.getByRole('link', { name: 'حسابها و دستهها' }).click();
		await page.getByRole('heading', { name: 'حسابها', exact: true }).waitFor();
		await page.waitForTimeout(300);
		assert.deepEqual(scripts, []);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('is photographed in both themes', async () => {
		await shop.server.call('finish_setup');
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openApp(shop.chromium.browser, shop.server.url, {
				width: 1440,
				height: 900,
				storage: { 'velmora-theme-v5': theme }
			});
			await page.goto(shop.server.url + '/#/');
			await appReady(page);
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(200);
			await page.screenshot({ path: `${artifactsDir}/main-${theme}.png` });
			await page.goto(shop.server.url + '/#/settings');
			await page.locator('#settings-appearance').waitFor();
			await page.waitForTimeout(200);
			await page.screenshot({ path: `${artifactsDir}/settings-${theme}.png`, fullPage: true });
			await context.close();
		}
	});
});
