// The sales page and the invoice editor against the page server and the real core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp, partyInput } from './support.mjs';

const shop = freshShopPerTest();

async function openSales(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/sales');
	await appReady(app.page);
	return app;
}

const product = (name, salePrice, stock) => ({
	id: null,
	code: '',
	name,
	unit: 'عدد',
	salePrice,
	buyPrice: 1000,
	trackStock: true,
	lowStock: 0,
	stock,
	imageVersion: null
});

/** The text of a summary card, found by its title. */
const card = (page, title) => page.locator('.surface-card', { hasText: title }).locator('.text-2xl');

describe('sales page', () => {
	it('sells two products and a typed line with a discount, paid in part, then cancels it', async () => {
		await shop.server.call('save_product', { input: product('باند کنوود', 250000, 5000) });
		await shop.server.call('save_product', { input: product('کابل برق', 40000, 400) });
		await shop.server.call('save_party', { input: partyInput('کاوه', 'customer') });
		const { page, context } = await openSales();
		await page.getByText('در این ماه فروشی ثبت نشده است.').waitFor();

		await page.getByRole('button', { name: 'فروش جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'فروش جدید' });
		await editor.getByRole('button', { name: 'افزودن کالا' }).click();
		const picker = page.getByRole('dialog', { name: 'انتخاب کالا' });
		await picker.getByRole('button', { name: /باند کنوود/ }).click();
		await picker.getByRole('button', { name: /باند کنوود/ }).click();
		// 0.4 of the cable is all there is: one pick takes it, and the card says so.
		await picker.getByRole('button', { name: /کابل برق/ }).click();
		await picker
			.getByRole('button', { name: /کابل برق/ })
			.getByText('تمام شد')
			.waitFor();
		await picker.getByRole('button', { name: 'تمام', exact: true }).click();
		await editor.getByRole('button', { name: 'قلم دستی (بدون کالا)' }).click();
		const send = editor.getByRole('button', { name: /ثبت فروش/ });
		await editor.getByText('شرح یک قلم خالی است').waitFor();
		assert.equal(await send.isDisabled(), true);
		await editor.getByLabel('شرح قلم').fill('نصب');
		await editor.getByLabel('قیمت واحد').nth(2).fill('100000');

		// 2 × 250,000 + 0.4 × 40,000 + 100,000 = 616,000, less 16,000: 600,000 on the first account.
		await editor.getByLabel('تخفیف').fill('16000');
		await editor.getByText('600,000', { exact: true }).first().waitFor();
		assert.equal(await editor.getByLabel('صندوق').inputValue(), '600,000');
		await editor.getByLabel('صندوق').fill('200000');
		await editor.getByText('برای فروش نسیه، مشتری را انتخاب کنید').waitFor();
		await editor.getByRole('button', { name: 'مشتری گذری' }).click();
		await page.getByRole('option', { name: /کاوه/ }).click();
		await editor.getByText('به حساب کاوه نوشته میشود (بدهکار).', { exact: false }).waitFor();
		await send.click();
		await page.getByText('فاکتور فروش ثبت شد').waitFor();

		const [saved] = await shop.server.call('list_invoices', {
			kind: 'sale',
			partyId: null,
			from: 0,
			to: 4_000_000_000
		});
		assert.equal(saved.totalAmount, 600000);
		assert.equal(saved.paidAmount, 200000);
		assert.equal(saved.itemCount, 3);

		// The row and the month's cards.
		const row = page.getByRole('row', { name: /کاوه/ });
		await row.getByText('نسیه').waitFor();
		await row.getByText('400,000').waitFor();
		assert.equal(await card(page, 'فروش ماه').textContent(), '600,000');
		assert.equal(await card(page, 'دریافتشده هنگام فروش').textContent(), '200,000');
		assert.equal(await card(page, 'نسیه').textContent(), '400,000');

		// Cancel it from the viewer: struck through, marked, left out of the cards.
		await row.click();
		const viewer = page.getByRole('dialog', { name: /فاکتور فروش شماره 1/ });
		await viewer.getByRole('button', { name: 'ابطال فاکتور' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'ابطال فاکتور' }).click();
		await page.getByText('فاکتور باطل شد').waitFor();
		await row.getByText('باطل').waitFor();
		assert.equal(await row.locator('td.line-through').count(), 1);
		assert.equal(await card(page, 'فروش ماه').textContent(), '0');
		await context.close();
	});

	it('buys on credit from a supplier, and searches by number and contents', async () => {
		await shop.server.call('save_product', { input: product('آمپلیفایر', 900000, 0) });
		await shop.server.call('save_party', { input: partyInput('پخش البرز', 'supplier') });
		const { page, context } = await openSales();
		await page.getByRole('radio', { name: 'خرید' }).click();
		await page.getByRole('columnheader', { name: 'تأمینکننده' }).waitFor();
		await page.getByRole('button', { name: 'خرید جدید' }).click();
		const editor = page.getByRole('dialog', { name: 'خرید جدید' });
		await editor.getByRole('button', { name: 'افزودن کالا' }).click();
		const picker = page.getByRole('dialog', { name: 'انتخاب کالا' });
		// Enter on a code adds that product, and picking twice gives one line of two.
		await picker.getByLabel('جستجوی کالا').fill('1001');
		await picker.getByLabel('جستجوی کالا').press('Enter');
		await picker.getByRole('button', { name: /آمپلیفایر/ }).click();
		await picker.getByRole('button', { name: 'تمام', exact: true }).click();
		assert.equal(await editor.getByLabel('تعداد').inputValue(), '2');
		await editor.getByRole('button', { name: 'همه نسیه (بدون پرداخت)' }).click();
		await editor.getByText('برای خرید نسیه، تأمینکننده را انتخاب کنید').waitFor();
		await editor.getByRole('button', { name: 'بدون تأمینکننده' }).click();
		await page.getByRole('option', { name: /پخش البرز/ }).click();
		await editor.getByRole('button', { name: /ثبت خرید/ }).click();
		await page.getByText('فاکتور خرید ثبت شد').waitFor();

		const row = page.getByRole('row', { name: /پخش البرز/ });
		await row.getByText('2,000').first().waitFor();
		const [bought] = await shop.server.call('list_invoices', {
			kind: 'purchase',
			partyId: null,
			from: 0,
			to: 4_000_000_000
		});
		assert.equal(bought.paidAmount, 0);
		assert.equal((await shop.server.call('list_products'))[0].stock, 2000);

		const search = page.getByLabel('جستجوی فاکتور');
		await search.fill('۱');
		await row.waitFor();
		await search.fill('آمپلی');
		await row.waitFor();
		await search.fill('11');
		await page.getByText('فاکتوری با این مشخصات پیدا نشد.').waitFor();
		await context.close();
	});

	it('is photographed on the sample shop in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openSales({ width: 1440, height: 900, storage: { 'velmora-theme-v5': theme } });
			await page.locator('tbody tr[data-row]').first().waitFor();
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/sales-${theme}.png` });
			await page.getByRole('button', { name: 'فروش جدید' }).click();
			const editor = page.getByRole('dialog', { name: 'فروش جدید' });
			await editor.getByRole('button', { name: 'افزودن کالا' }).click();
			const picker = page.getByRole('dialog', { name: 'انتخاب کالا' });
			await picker.getByRole('button').nth(2).click();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/product-picker-${theme}.png` });
			await picker.getByRole('button', { name: 'تمام', exact: true }).click();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/invoice-editor-${theme}.png` });
			await context.close();
		}
	});
});
