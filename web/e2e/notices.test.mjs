// Notices over open dialogs, against the page server and the real core: a save
// the core refuses leaves its editor open with what was typed and says why in
// a notice; pressing that notice (as a shop keeper does to read or dismiss it)
// must leave the editor open as it was, and a notice's own button works while
// a dialog is open.
//
// Case groups: one refused save per editor; the saved-file notice over the
// invoice viewer.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, freshShopPerTest, openApp, partyInput, productInput } from './support.mjs';

const shop = freshShopPerTest();

const ipc = (cmd) => (url) => url.pathname === '/ipc/' + encodeURIComponent(cmd);

const product = (name, { code = '', stock = 5000, trackStock = true } = {}) =>
	productInput(name, { code, stock, trackStock });

async function openPage(path) {
	const app = await openApp(shop.chromium.browser, shop.server.url);
	await app.page.goto(shop.server.url + '/#' + path);
	await appReady(app.page);
	await app.page.waitForLoadState('networkidle');
	return app;
}

/**
 * Presses the middle of an element the way a mouse does: whatever lies on top
 * at that point gets the press (no waiting for the element to take it). A
 * notice slides in first, so its place is read once it has stopped moving.
 */
async function pressMiddle(page, locator) {
	let box = await locator.boundingBox();
	for (let i = 0; i < 50; i++) {
		await page.waitForTimeout(50);
		const now = await locator.boundingBox();
		if (box && now && now.x === box.x && now.y === box.y) break;
		box = now;
	}
	assert.ok(box, 'the element is on screen');
	await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

/**
 * The values of the dialog's text fields, by their labels; a label is matched
 * from its start, since some carry a hint after it.
 */
async function fieldValues(dialog, labels) {
	const values = {};
	for (const label of labels) {
		const name = new RegExp('^' + label.replace(/[()]/g, '\\$&'));
		values[label] = await dialog.getByRole('textbox', { name }).inputValue();
	}
	return values;
}

// Each editor: what is there before the page opens, how the editor is opened and
// filled, what changes behind the page so that the core refuses the save, the
// save button, the core's text, and the fields that must still hold what was typed.
const editors = [
	{
		name: 'invoice',
		path: '/sales',
		async before(server) {
			return { speaker: await server.call('save_product', { input: product('باند کنوود') }) };
		},
		async open(page) {
			await page.getByRole('button', { name: 'فروش جدید' }).click();
			const dialog = page.getByRole('dialog', { name: 'فروش جدید' });
			await dialog.getByRole('button', { name: 'افزودن کالا' }).click();
			const picker = page.getByRole('dialog', { name: 'انتخاب کالا' });
			await picker.getByRole('button', { name: /باند کنوود/ }).click();
			await picker.getByRole('button', { name: /باند کنوود/ }).click();
			await picker.getByRole('button', { name: 'تمام', exact: true }).click();
			await dialog.getByLabel('توضیحات').fill('تحویل فردا');
			return dialog;
		},
		behind: (server, { speaker }) => server.call('adjust_product_stock', { productId: speaker, stock: 1000, note: '' }),
		save: /ثبت فروش/,
		refusal: 'موجودی «باند کنوود» کافی نیست (موجودی: 1)',
		kept: { تعداد: '2', توضیحات: 'تحویل فردا' }
	},
	{
		name: 'product',
		path: '/products',
		before: (server) => server.call('save_product', { input: product('کابل برق', { code: 'A-1' }) }),
		async open(page) {
			await page.getByRole('button', { name: 'کالای جدید' }).click();
			const dialog = page.getByRole('dialog', { name: 'کالای جدید' });
			await dialog.getByLabel('نام', { exact: true }).fill('کابل آنتن');
			await dialog.getByLabel('کد کالا').fill('A-1');
			await dialog.getByLabel('قیمت فروش (هر واحد)').fill('40000');
			return dialog;
		},
		save: 'ذخیره',
		refusal: 'کد «A-1» برای کالای دیگری ثبت شده است',
		kept: { نام: 'کابل آنتن', 'کد کالا': 'A-1', 'قیمت فروش (هر واحد)': '40,000' }
	},
	{
		name: 'party',
		path: '/parties',
		async open(page) {
			await page.getByRole('button', { name: 'طرفحساب جدید' }).click();
			const dialog = page.getByRole('dialog', { name: 'طرفحساب جدید' });
			await dialog.getByLabel('نام', { exact: true }).fill('   ');
			await dialog.getByLabel('موبایل').fill('09121234567');
			await dialog.getByLabel('آدرس').fill('تهران، خیابان جمهوری');
			await dialog.getByLabel('مانده از قبل').fill('500');
			return dialog;
		},
		save: 'ذخیره',
		refusal: 'نام طرفحساب را وارد کنید',
		kept: { نام: '   ', موبایل: '09121234567', آدرس: 'تهران، خیابان جمهوری', 'مانده از قبل': '500' }
	},
	{
		name: 'account',
		path: '/settings/accounts',
		async open(page) {
			await page.getByRole('button', { name: 'حساب جدید' }).click();
			const dialog = page.getByRole('dialog', { name: 'حساب جدید' });
			await dialog.getByLabel('نام', { exact: true }).fill('   ');
			await dialog.getByLabel('موجودی اولیه').fill('2500000');
			await dialog.getByLabel('توضیحات').fill('شعبه مرکزی');
			return dialog;
		},
		save: 'ذخیره',
		refusal: 'نام حساب را وارد کنید',
		kept: { نام: '   ', 'موجودی اولیه': '2,500,000', توضیحات: 'شعبه مرکزی' }
	},
	{
		name: 'category',
		path: '/money',
		async open(page) {
			await page.getByRole('button', { name: 'درآمد', exact: true }).click();
			const dialog = page.getByRole('dialog', { name: 'ثبت درآمد' });
			await dialog.getByLabel('مبلغ').fill('80000');
			await dialog.getByLabel('عنوان').fill('اجرت نصب');
			await dialog.getByRole('combobox', { name: 'دسته', exact: true }).click();
			await page.getByRole('option', { name: 'دسته جدید…' }).click();
			await dialog.getByLabel('نام دسته جدید').fill('اجرت');
			return dialog;
		},
		// Someone made the same category meanwhile.
		behind: (server) => server.call('save_category', { input: { id: null, name: 'اجرت', kind: 'income' } }),
		save: 'ذخیره',
		refusal: 'دسته «اجرت» از قبل هست',
		kept: { مبلغ: '80,000', عنوان: 'اجرت نصب', 'نام دسته جدید': 'اجرت' }
	},
	{
		name: 'stock count',
		path: '/products',
		async before(server) {
			return { speaker: await server.call('save_product', { input: product('باند کنوود') }) };
		},
		async open(page) {
			await page
				.getByRole('row', { name: /باند کنوود/ })
				.getByRole('button', { name: 'شمارش' })
				.click();
			const dialog = page.getByRole('dialog', { name: 'شمارش — باند کنوود' });
			await dialog.getByLabel('موجودی واقعی').fill('3');
			await dialog.getByLabel('توضیحات').fill('شمارش پایان ماه');
			return dialog;
		},
		behind: (server, { speaker }) => server.call('delete_product', { id: speaker }),
		save: 'ثبت موجودی',
		refusal: 'کالا پیدا نشد',
		kept: { 'موجودی واقعی': '3', توضیحات: 'شمارش پایان ماه' }
	},
	{
		name: 'transaction',
		path: '/money',
		async open(page) {
			await page.getByRole('button', { name: 'دریافت', exact: true }).click();
			const dialog = page.getByRole('dialog', { name: 'دریافت از طرفحساب' });
			await dialog.getByLabel('مبلغ').fill('5000');
			await dialog.getByLabel('توضیحات').fill('بیعانه');
			return dialog;
		},
		save: 'ذخیره',
		refusal: 'طرفحساب را انتخاب کنید',
		kept: { مبلغ: '5,000', توضیحات: 'بیعانه' }
	},
	{
		name: 'cheque',
		path: '/cheques',
		async before(server) {
			return { arash: await server.call('save_party', { input: partyInput('آرش') }) };
		},
		async open(page) {
			await page.getByRole('button', { name: 'چک دریافتی جدید' }).click();
			const dialog = page.getByRole('dialog', { name: 'چک دریافتی جدید' });
			await dialog.getByRole('button', { name: 'بدون طرفحساب' }).click();
			await page.getByRole('option', { name: /آرش/ }).click();
			await dialog.getByLabel('مبلغ').fill('4000000');
			await dialog.getByLabel('شماره چک').fill('771204');
			await dialog.getByLabel('بانک').fill('ملت');
			await dialog.getByLabel('توضیحات').fill('بابت فاکتور 12');
			return dialog;
		},
		behind: (server, { arash }) => server.call('delete_party', { id: arash }),
		save: 'ذخیره',
		refusal: 'طرفحساب پیدا نشد',
		kept: { مبلغ: '4,000,000', 'شماره چک': '771204', بانک: 'ملت', توضیحات: 'بابت فاکتور 12' }
	}
];

describe('a refused save, and a press on its notice', () => {
	for (const editor of editors) {
		it(`keeps the ${editor.name} editor open with what was typed`, async () => {
			const made = (await editor.before?.(shop.server)) ?? {};
			const { page, context, errors } = await openPage(editor.path);
			const dialog = await editor.open(page);
			const typed = await fieldValues(dialog, Object.keys(editor.kept));
			assert.deepEqual(typed, editor.kept, 'the fields hold what was typed');
			await editor.behind?.(shop.server, made);

			await dialog.getByRole('button', { name: editor.save, exact: typeof editor.save === 'string' }).click();
			const notice = page.locator('[data-sonner-toast]', { hasText: editor.refusal });
			await notice.waitFor();
			assert.equal((await notice.innerText()).trim(), editor.refusal);

			// Pressed, hovered, pressed again: the editor stays, as typed.
			await pressMiddle(page, notice);
			await page.mouse.move(0, 0);
			await pressMiddle(page, notice);
			await page.waitForTimeout(300);
			assert.equal(await dialog.isVisible(), true, 'the editor is still open');
			assert.deepEqual(await fieldValues(dialog, Object.keys(editor.kept)), editor.kept);

			// Its own backdrop, beside any notice, still closes it.
			await page.mouse.click(5, 700);
			await dialog.waitFor({ state: 'hidden' });
			assert.deepEqual(errors, []);
			await context.close();
		});
	}
});

describe('a notice with a button over an open dialog', () => {
	it("opens the saved file's folder from the notice while the invoice viewer stays open", async () => {
		const kaveh = await shop.server.call('save_party', { input: partyInput('کاوه') });
		await shop.server.call('save_invoice', {
			input: {
				kind: 'sale',
				partyId: kaveh,
				at: Math.floor(Date.now() / 1000) - 60,
				items: [{ productId: null, title: 'نصب باند', quantity: 1000, unitPrice: 100000 }],
				discountAmount: 0,
				payments: [],
				note: ''
			}
		});
		const { page, context, errors } = await openPage('/sales');
		// The desktop's save dialog answers with a path; the folder opener records its path.
		const saved = '/tmp/فاکتور فروش 1 - کاوه.pdf';
		await page.route(ipc('save_export_file'), (route) =>
			route.fulfill({ contentType: 'application/json', body: JSON.stringify(saved) })
		);
		const opened = [];
		await page.route(ipc('open_file_directory'), (route) => {
			opened.push(JSON.parse(route.request().postData()).filePath);
			return route.fulfill({ contentType: 'application/json', body: 'null' });
		});
		await page.getByRole('row', { name: /کاوه/ }).click();
		const viewer = page.getByRole('dialog', { name: /فاکتور فروش شماره 1/ });
		await viewer.getByRole('button', { name: 'خروجی PDF' }).click();
		const notice = page.locator('[data-sonner-toast]', { hasText: 'فاکتور ذخیره شد' });
		await notice.waitFor({ timeout: 20000 });

		await pressMiddle(page, notice.getByRole('button', { name: 'نمایش در پوشه' }));
		for (let i = 0; i < 50 && opened.length === 0; i++) await page.waitForTimeout(20);
		assert.deepEqual(opened, [saved]);
		await page.waitForTimeout(300);
		assert.equal(await viewer.isVisible(), true, 'the viewer is still open');
		assert.deepEqual(errors, []);
		await context.close();
	});
});
