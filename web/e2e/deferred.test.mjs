// Code loaded on first use, against the page server and the real core: the
// question, setup and sample-offer dialogs, the notices, the pass-code cells and
// the home page's invoice editor load their code when first wanted. Each load
// is refused here in the browser: once (it is tried again at once and the
// control works), and every time (the Persian error shows, nothing is left
// dead, and once the code can be read the next use loads it).
//
// Case groups: one refusal per piece; refused until lifted, per piece with a control.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { appReady, freshShopPerTest, openApp, productInput } from './support.mjs';

const shop = freshShopPerTest({ setUp: false });

const LOAD_FAILED = 'بارگذاری بخشی از برنامه ناموفق بود؛ دوباره امتحان کنید';

const built = new URL('../build', import.meta.url);
const builtText = (url) => readFileSync(new URL('.' + new URL(url).pathname, built + '/'), 'utf8');

/**
 * Refuses the pages' script file that holds `marker` (a text found in that
 * file alone): `times` refusals, or every request until `lift()`. Records the
 * refused addresses and the requests let through.
 *
 * Once the first screen's lists are in, the pages fetch the other pages' code
 * in the background, and with it the pass-code cells and the invoice editor,
 * which those pages use too. To want the code before that, as a shop keeper
 * does who opens the lock or the editor at once, the list of categories is held
 * back until the file has been read.
 */
async function refuseScript(page, marker, times = Infinity) {
	const state = { refused: [], served: 0, left: times };
	let release;
	const read = new Promise((resolve) => (release = resolve));
	await page.route(/\/_app\/immutable\/.+\.js$/, async (route) => {
		// The file's text is read from the pages' build, which the page server
		// embeds; the browser fetches it itself, over its own few connections.
		if (builtText(route.request().url()).includes(marker)) {
			if (state.left > 0) {
				state.left--;
				state.refused.push(route.request().url());
				return route.abort('failed');
			}
			state.served++;
			release();
		}
		return route.continue();
	});
	await page.route(
		(url) => url.pathname === '/ipc/list_categories',
		async (route) => {
			await read;
			await route.continue();
		}
	);
	return { state, lift: () => (state.left = 0) };
}

/** Opens the page only after the refusal is in place, so that the first load is refused too. */
async function openRefusing(path, marker, times) {
	const app = await openApp(shop.chromium.browser, shop.server.url);
	const refusal = await refuseScript(app.page, marker, times);
	await app.page.goto(shop.server.url + '/#' + path);
	await appReady(app.page);
	return {
		...app,
		...refusal,
		async close() {
			await app.page.unrouteAll({ behavior: 'ignoreErrors' });
			await app.context.close();
		}
	};
}

const notice = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });

const product = (name, code) => productInput(name, { code });

/** Saves a product whose code is taken: the core refuses it with a notice. */
async function refusedProductSave(page) {
	await page.getByRole('button', { name: 'کالای جدید' }).click();
	const editor = page.getByRole('dialog', { name: 'کالای جدید' });
	await editor.getByLabel('نام', { exact: true }).fill('کابل آنتن');
	await editor.getByLabel('کد کالا').fill('A-1');
	await editor.getByRole('button', { name: 'ذخیره' }).click();
	return editor;
}

const lockedSales = async (server) => {
	await server.call('finish_setup');
	await server.call('set_settings_password', { currentPassword: null, newPassword: '123456' });
};

// Each piece: the text that marks its script file, what is there before the
// page opens, the page, and what the user does and sees once the code is in.
const pieces = [
	{
		name: 'the question dialog',
		marker: 'تأیید',
		async before(server) {
			await server.call('finish_setup');
			await server.call('save_product', { input: product('باند کنوود', 'A-1') });
		},
		path: '/products',
		async use(page) {
			await page
				.getByRole('row', { name: /باند کنوود/ })
				.getByRole('button', { name: 'حذف' })
				.click();
			await page
				.getByRole('alertdialog', { name: 'کالای «باند کنوود» حذف شود؟' })
				.getByRole('button', { name: 'حذف' })
				.click();
			await page.getByText('هنوز کالایی ثبت نشده است.', { exact: false }).waitFor();
		}
	},
	{
		name: 'the notices',
		marker: 'visibleToasts',
		async before(server) {
			await server.call('finish_setup');
			await server.call('save_product', { input: product('کابل برق', 'A-1') });
		},
		path: '/products',
		async use(page) {
			await refusedProductSave(page);
			await notice(page, 'کد «A-1» برای کالای دیگری ثبت شده است').waitFor();
		}
	},
	{
		name: 'the sample-shop offer',
		marker: 'اول با فروشگاه نمونه آشنا شوم',
		path: '/',
		async use(page) {
			await page.getByRole('dialog', { name: 'به ولمورا خوش آمدید' }).waitFor();
		}
	},
	{
		name: 'the setup dialog',
		marker: 'ذخیره و شروع',
		before: (server) => server.call('leave_sample'),
		path: '/',
		async use(page) {
			await page.getByRole('dialog', { name: 'خوش آمدید' }).waitFor();
		}
	},
	{
		name: 'the pass-code cells',
		marker: 'pushPasswordManagerStrategy',
		before: lockedSales,
		path: '/sales',
		async use(page) {
			await page.getByRole('heading', { name: 'فروش و خرید قفل است' }).waitFor();
			await page.locator('[data-pin-input-cell]').first().waitFor();
			await page.locator('#app-pin-input').pressSequentially('123456');
			await page.getByLabel('جستجوی فاکتور').waitFor();
		}
	},
	{
		name: "the home page's invoice editor",
		marker: 'قلم دستی (بدون کالا)',
		before: (server) => server.call('finish_setup'),
		path: '/',
		async use(page) {
			await page.getByRole('group', { name: 'ثبت سریع' }).getByRole('button', { name: 'فروش جدید' }).click();
			await page.getByRole('dialog', { name: 'فروش جدید' }).waitFor();
		}
	}
];

describe('a load refused once is tried again at once', () => {
	for (const piece of pieces) {
		it(`${piece.name} works`, async () => {
			await piece.before?.(shop.server);
			const { page, close, state, errors } = await openRefusing(piece.path, piece.marker, 1);
			await piece.use(page);
			assert.equal(state.refused.length, 1, 'the file was refused once');
			assert.equal(state.served, 1, 'and read on the next try');
			assert.equal(await notice(page, LOAD_FAILED).count(), 0, 'no error for a load that came on its retry');
			assert.deepEqual(errors, []);
			await close();
		});
	}
});

describe('a load refused every time', () => {
	it("the question: the sample bar's button says why, and asks once the code can be read", async () => {
		await shop.server.call('open_sample', { fresh: false });
		const { page, close, lift } = await openRefusing('/', 'تأیید');
		const bar = page.getByRole('region', { name: 'فروشگاه نمونه' });
		const button = bar.getByRole('button', { name: /شروع کار واقعی/ });
		await button.click();
		await notice(page, LOAD_FAILED).waitFor();
		assert.equal(await button.isDisabled(), false, 'the button works again');
		assert.equal((await shop.server.call('get_sample_status')).active, true, 'a question not shown is answered no');

		lift();
		await button.click();
		await page
			.getByRole('alertdialog', { name: 'شروع کار واقعی' })
			.getByRole('button', { name: 'شروع کار واقعی' })
			.click();
		await bar.waitFor({ state: 'hidden', timeout: 20000 });
		assert.equal((await shop.server.call('get_sample_status')).active, false);
		await close();
	});

	it('the notices: drawn plainly, and the next notice brings the toaster', async () => {
		await shop.server.call('finish_setup');
		await shop.server.call('save_product', { input: product('کابل برق', 'A-1') });
		const { page, close, lift, state } = await openRefusing('/products', 'visibleToasts');
		const editor = await refusedProductSave(page);
		const refusal = page.locator('[data-plain-notice]', { hasText: 'کد «A-1» برای کالای دیگری ثبت شده است' });
		await refusal.waitFor();
		assert.equal(await page.locator('[data-sonner-toaster]').count(), 0, 'not the toaster');
		// It is seen: on top of the open editor, whole and not faded.
		const box = await refusal.boundingBox();
		const middle = [box.x + box.width / 2, box.y + box.height / 2];
		assert.equal(
			await refusal.evaluate((el, [x, y]) => el.contains(document.elementFromPoint(x, y)), middle),
			true,
			'the notice is what lies on top'
		);
		assert.equal(await refusal.evaluate((el) => getComputedStyle(el).opacity), '1');
		assert.ok(box.width > 200 && box.height > 20, JSON.stringify(box));
		// The plain notice is a notice too: pressing it leaves the editor open.
		await page.mouse.click(...middle);
		await page.waitForTimeout(300);
		assert.equal(await editor.isVisible(), true);
		const refusedSoFar = state.refused.length;
		assert.ok(refusedSoFar >= 3, `tried at once a few times: ${refusedSoFar}`);

		lift();
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page
			.locator('[data-sonner-toaster][data-y-position] [data-sonner-toast]', { hasText: 'کد «A-1»' })
			.first()
			.waitFor();
		assert.equal(state.served, 1);
		await close();
	});

	it('the pass-code cells: a plain field opens the lock, and the next lock has its cells', async () => {
		await lockedSales(shop.server);
		const { page, close, lift } = await openRefusing('/sales', 'pushPasswordManagerStrategy');
		await page.getByRole('heading', { name: 'فروش و خرید قفل است' }).waitFor();
		await page.getByText(LOAD_FAILED).waitFor();
		assert.equal(await page.locator('[data-pin-input-cell]').count(), 0);
		const enter = page.getByRole('button', { name: 'ورود به فروش و خرید' });
		await page.locator('#app-pin-input').pressSequentially('12345');
		assert.equal(await enter.isDisabled(), true);
		await page.locator('#app-pin-input').pressSequentially('9');
		await page.getByText('کد عبور 6 رقمی وارد شده نادرست است').waitFor();
		await page.locator('#app-pin-input').fill('');
		await page.locator('#app-pin-input').pressSequentially('۱۲۳۴۵۶');
		await page.getByLabel('جستجوی فاکتور').waitFor();

		lift();
		await page.getByRole('link', { name: 'خانه' }).click();
		await page.getByRole('link', { name: 'کالاها' }).click();
		await page.getByRole('heading', { name: 'کالاها قفل است' }).waitFor();
		await page.locator('[data-pin-input-cell]').first().waitFor();
		await close();
	});

	it("the home page's invoice editor: the button says why, and opens it once the code can be read", async () => {
		await shop.server.call('finish_setup');
		const { page, close, lift } = await openRefusing('/', 'قلم دستی (بدون کالا)');
		const sale = page.getByRole('group', { name: 'ثبت سریع' }).getByRole('button', { name: 'فروش جدید' });
		await sale.click();
		await notice(page, LOAD_FAILED).waitFor();
		assert.equal(await page.getByRole('dialog').count(), 0);
		lift();
		await sale.click();
		await page.getByRole('dialog', { name: 'فروش جدید' }).waitFor();
		await close();
	});
});
