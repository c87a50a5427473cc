// The products page against the page server and the real core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp } from './support.mjs';

const shop = freshShopPerTest();

async function openProducts(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/products');
	await appReady(app.page);
	return app;
}

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes) {
	assert.equal(bytes[0], 0xff);
	assert.equal(bytes[1], 0xd8);
	let at = 2;
	while (at < bytes.length) {
		const marker = bytes[at + 1];
		const length = (bytes[at + 2] << 8) | bytes[at + 3];
		if (marker >= 0xc0 && marker <= 0xc3) {
			return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8] };
		}
		at += 2 + length;
	}
	throw new Error('no frame in the JPEG');
}

/** A PNG drawn in the page: transparent, with a red square in the middle. */
async function transparentPng(page, width, height) {
	const base64 = await page.evaluate(
		([w, h]) => {
			const canvas = document.createElement('canvas');
			canvas.width = w;
			canvas.height = h;
			const c = canvas.getContext('2d');
			c.fillStyle = '#ff0000';
			c.fillRect(w / 4, h / 4, w / 2, h / 2);
			return canvas.toDataURL('image/png').split(',')[1];
		},
		[width, height]
	);
	return { name: 'picture.png', mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

/** The colour of the picture's corner pixel, decoded in the page. */
function cornerPixel(page, bytes) {
	return page.evaluate(async (list) => {
		const bitmap = await createImageBitmap(new Blob([new Uint8Array(list)], { type: 'image/jpeg' }));
		const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
		const c = canvas.getContext('2d');
		c.drawImage(bitmap, 0, 0);
		return [...c.getImageData(1, 1, 1, 1).data.slice(0, 3)];
	}, bytes);
}

const productsByName = async () =>
	Object.fromEntries((await shop.server.call('list_products')).map((p) => [p.name, p]));

describe('products page', () => {
	it('creates a product with a picture, counts it, lists its movements, finds it and deletes it', async () => {
		const { page, context } = await openProducts();
		await page.getByText('هنوز کالایی ثبت نشده است.', { exact: false }).waitFor();

		const sent = [];
		page.on('request', (r) => {
			if (r.url().endsWith('/ipc/set_product_image')) sent.push(JSON.parse(r.postData()).image);
		});

		// The search text becomes the new product's name.
		await page.getByLabel('جستجوی کالا').fill('  باند ۶ اینچ  ');
		await page.getByRole('button', { name: 'کالای جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'کالای جدید' });
		assert.equal(await editor.getByLabel('نام').inputValue(), 'باند 6 اینچ');
		await editor.getByLabel('فایل تصویر کالا').setInputFiles(await transparentPng(page, 2000, 1000));
		await editor.locator('img').waitFor();
		await editor.getByLabel('قیمت فروش (هر واحد)').fill('250000');
		await editor.getByLabel('قیمت خرید (هر واحد)').fill('1001');
		await editor.getByLabel('موجودی فعلی').fill('2/5');
		await editor.getByLabel('حد هشدار').fill('3');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('کالا ذخیره شد').waitFor();
		await editor.waitFor({ state: 'hidden' });

		// A JPEG of 480 × 240 on a white background was sent.
		assert.equal(sent.length, 1);
		assert.deepEqual(jpegSize(sent[0]), { width: 480, height: 240 });
		const saved = (await productsByName())['باند 6 اینچ'];
		assert.equal(saved.code, '1001');
		assert.equal(saved.stock, 2500);
		assert.equal(saved.lowStock, 3000);
		assert.notEqual(saved.imageVersion, null);
		const stored = await shop.server.call('list_products');
		assert.equal(stored.length, 1);
		const pixel = await cornerPixel(page, sent[0]);
		assert.ok(
			pixel.every((v) => v > 245),
			`corner ${pixel}`
		);

		// The row: thumbnail, warning colour and badge; the summary: 2.5 × 1001 = 2502.5, half up.
		await page.getByLabel('جستجوی کالا').fill('');
		const row = page.getByRole('row', { name: /باند 6 اینچ/ });
		await row.getByRole('button', { name: 'نمایش تصویر «باند 6 اینچ»' }).locator('img').waitFor();
		await row.getByText('رو به اتمام').waitFor();
		await page.getByText('2,503', { exact: true }).waitFor();

		// Count 7.5: the difference +5 shows, and the count is sent as 7500.
		await row.getByRole('button', { name: 'شمارش' }).click();
		const count = page.getByRole('dialog', { name: 'شمارش — باند 6 اینچ' });
		const submit = count.getByRole('button', { name: 'ثبت موجودی' });
		assert.equal(await submit.isDisabled(), true);
		await count.getByLabel('موجودی واقعی').fill('7٫5');
		await count.getByText('+5').waitFor();
		await count.getByLabel('توضیحات').fill('شمارش پایان ماه');
		await submit.click();
		await page.getByText('موجودی ثبت شد').waitFor();
		assert.equal((await productsByName())['باند 6 اینچ'].stock, 7500);

		// The movements, newest first.
		await row.getByRole('button', { name: 'گردش کالا' }).click();
		const moves = page.getByRole('dialog', { name: 'گردش کالا — باند 6 اینچ' });
		await moves.getByText('شمارش — شمارش پایان ماه').waitFor();
		await moves.getByText('شمارش — موجودی اولیه').waitFor();
		await moves.getByText('+5', { exact: true }).waitFor();
		await page.keyboard.press('Escape');

		// Search by code with Persian digits; the "low" filter no longer holds it.
		await page.getByLabel('جستجوی کالا').fill('۱۰۰۱');
		await row.waitFor();
		await page.getByRole('radio', { name: 'رو به اتمام' }).click();
		await page.getByText('کالایی با این مشخصات پیدا نشد.').waitFor();
		await page.getByRole('radio', { name: 'همه' }).click();

		// Delete, after confirming.
		await row.getByRole('button', { name: 'حذف' }).click();
		const confirm = page.getByRole('alertdialog', { name: 'کالای «باند 6 اینچ» حذف شود؟' });
		await confirm.getByRole('button', { name: 'حذف' }).click();
		await page.getByText('هنوز کالایی ثبت نشده است.', { exact: false }).waitFor();
		assert.deepEqual(await shop.server.call('list_products'), []);
		await context.close();
	});

	it('keeps the product and its automatic code when the picture fails and ذخیره is pressed again', async () => {
		const { page, context } = await openProducts();
		let refusals = 1;
		await page.route('**/ipc/set_product_image', (route) => {
			if (refusals-- > 0)
				return route.fulfill({
					status: 400,
					contentType: 'text/plain; charset=utf-8',
					body: 'ذخیره تصویر ناموفق بود: آزمایش'
				});
			return route.continue();
		});
		await page.getByRole('button', { name: 'کالای جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'کالای جدید' });
		await editor.getByLabel('نام').fill('کابل');
		await editor.getByLabel('فایل تصویر کالا').setInputFiles(await transparentPng(page, 300, 200));
		await editor.locator('img').waitFor();
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('ذخیره تصویر ناموفق بود: آزمایش').waitFor();

		// The product exists with its code; the editor now edits it.
		const first = await shop.server.call('list_products');
		assert.equal(first.length, 1);
		assert.equal(first[0].imageVersion, null);
		const again = page.getByRole('dialog', { name: 'ویرایش کالا' });
		await again.waitFor();
		assert.equal(await again.getByLabel('موجودی فعلی').count(), 0);
		assert.equal(await again.getByLabel('کد کالا').inputValue(), first[0].code);

		await again.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('کالا ذخیره شد').waitFor();
		const second = await shop.server.call('list_products');
		assert.equal(second.length, 1);
		assert.equal(second[0].id, first[0].id);
		assert.equal(second[0].code, first[0].code);
		assert.notEqual(second[0].imageVersion, null);
		await context.close();
	});

	it('removes a picture, and shows a file that is not a picture as such', async () => {
		const { page, context } = await openProducts();
		await page.getByRole('button', { name: 'کالای جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'کالای جدید' });
		await editor
			.getByLabel('فایل تصویر کالا')
			.setInputFiles({ name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
		await page.getByText('این فایل تصویر نیست یا خوانده نمیشود').waitFor();
		await editor.getByLabel('نام').fill('گیره');
		await editor.getByLabel('فایل تصویر کالا').setInputFiles(await transparentPng(page, 300, 200));
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('کالا ذخیره شد').waitFor();

		await page.getByRole('row', { name: /گیره/ }).getByRole('button', { name: 'ویرایش' }).click();
		const edit = page.getByRole('dialog', { name: 'ویرایش کالا' });
		await edit.getByRole('button', { name: 'حذف تصویر' }).click();
		assert.equal(await edit.getByRole('button', { name: 'حذف تصویر' }).count(), 0);
		await edit.getByRole('button', { name: 'ذخیره' }).click();
		await edit.waitFor({ state: 'hidden' });
		assert.equal((await shop.server.call('list_products'))[0].imageVersion, null);
		await context.close();
	});

	it('is photographed on the sample shop in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openProducts({
				width: 1440,
				height: 900,
				storage: { 'velmora-theme-v5': theme }
			});
			await page.getByRole('row').nth(3).waitFor();
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/products-${theme}.png` });
			await page.getByRole('row').nth(1).getByRole('button', { name: 'ویرایش' }).click();
			await page.getByRole('dialog', { name: 'ویرایش کالا' }).waitFor();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/product-editor-${theme}.png` });
			await page.keyboard.press('Escape');
			await page.getByRole('row').nth(1).getByRole('button', { name: 'شمارش' }).click();
			await page
				.getByRole('dialog', { name: /^شمارش — / })
				.getByLabel('موجودی واقعی')
				.fill('1');
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/stock-count-${theme}.png` });
			await context.close();
		}
	});
});
