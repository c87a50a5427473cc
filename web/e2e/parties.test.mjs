// The parties page, the party editor and the running statement against the
// page server and the real core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp } from './support.mjs';

const shop = freshShopPerTest();

async function openParties(options = {}) {
	const app = await openApp(shop.chromium.browser, shop.server.url, options);
	await app.page.goto(shop.server.url + '/#/parties');
	await appReady(app.page);
	return app;
}

const addParty = (name, over = {}) =>
	shop.server.call('save_party', {
		input: { id: null, name, phone: '', address: '', note: '', kind: 'customer', openingBalance: 0, ...over }
	});

/** A sale of one hand-typed line to the party. */
const addSale = (partyId, unitPrice, note = '') =>
	shop.server.call('save_invoice', {
		input: {
			kind: 'sale',
			partyId,
			at: Math.floor(Date.now() / 1000),
			items: [{ productId: null, title: 'نصب باند', quantity: 1000, unitPrice }],
			discountAmount: 0,
			payments: [],
			note
		}
	});

const partiesByName = async () => Object.fromEntries((await shop.server.call('list_parties')).map((p) => [p.name, p]));
const card = (page, label) => page.getByText(label, { exact: true }).locator('xpath=following-sibling::span');
const statementRows = (dialog) => dialog.locator('tbody tr');

describe('parties page', () => {
	it("adds, edits, finds, filters and deletes parties, keeping the opening balance's sign", async () => {
		await addParty('بهار پخش', { kind: 'supplier', phone: '09351112233', openingBalance: -500 });
		await addParty('کیان', { phone: '09127770000', openingBalance: 1200, note: 'نسیه ماهانه' });
		const settled = await addParty('تسویهشده');
		const { page, context, errors } = await openParties();
		const table = page.locator('table');
		await table.getByText('کیان').waitFor();
		assert.equal(await card(page, 'تعداد طرفحسابها').innerText(), '3');
		assert.equal(await card(page, 'طلب از دیگران (بدهکاران)').innerText(), '1,200');
		assert.equal(await card(page, 'بدهی به دیگران (بستانکاران)').innerText(), '500');

		// Rows: a creditor is offered a payment, a debtor a receipt.
		const supplier = page.getByRole('row', { name: /بهار پخش/ });
		await supplier.getByRole('button', { name: 'پرداخت', exact: true }).waitFor();
		assert.match(await supplier.getByText('500', { exact: true }).getAttribute('class'), /text-up/);
		await supplier.getByText('بستانکار').waitFor();
		const debtor = page.getByRole('row', { name: /کیان/ });
		await debtor.getByRole('button', { name: 'دریافت', exact: true }).waitFor();
		await debtor.getByText('نسیه ماهانه').waitFor();

		// Editing the supplier shows 500 "we owe"; saving unchanged sends -500 back.
		await supplier.getByRole('button', { name: 'ویرایش' }).click();
		let editor = page.getByRole('dialog', { name: 'ویرایش طرفحساب' });
		assert.equal(await editor.getByLabel('مانده از قبل').inputValue(), '500');
		assert.equal(await editor.getByRole('radio', { name: 'ما بدهکاریم' }).getAttribute('aria-checked'), 'true');
		const sent = [];
		page.on('request', (r) => r.url().endsWith('/ipc/save_party') && sent.push(JSON.parse(r.postData()).input));
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await page.getByText('ذخیره شد', { exact: true }).waitFor();
		assert.equal(sent[0].openingBalance, -500);

		// A new party while suppliers are shown is a supplier.
		await page.getByRole('radio', { name: 'تأمینکننده' }).click();
		await page.getByRole('button', { name: 'طرفحساب جدید' }).click();
		editor = page.getByRole('dialog', { name: 'طرفحساب جدید' });
		assert.equal(await editor.getByRole('radio', { name: 'تأمینکننده' }).getAttribute('aria-checked'), 'true');
		await editor.getByLabel('نام').fill('نوین صوت');
		await editor.getByLabel('موبایل').fill('0913-555 1234');
		await editor.getByLabel('مانده از قبل').fill('300');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		const added = (await partiesByName())['نوین صوت'];
		assert.deepEqual([added.kind, added.phone, added.openingBalance], ['supplier', '09135551234', 300]);
		await table.getByText('نوین صوت').waitFor();

		// Search by part of a phone number, then keep only the debtors; the totals stay.
		await page.getByRole('radio', { name: 'همه' }).click();
		await page.getByLabel('جستجوی طرفحساب').fill('۰۹۱');
		const names = async () => (await table.locator('tr[data-row] td:first-child div.font-bold').allInnerTexts()).sort();
		assert.deepEqual(await names(), ['کیان', 'نوین صوت'].sort());
		await page.getByLabel('جستجوی طرفحساب').fill('09');
		assert.equal(await table.locator('tr[data-row]').count(), 3);
		await page.getByRole('radio', { name: 'بدهکاران' }).click();
		assert.deepEqual(await names(), ['کیان', 'نوین صوت'].sort());
		assert.equal(await card(page, 'تعداد طرفحسابها').innerText(), '4');
		assert.equal(await card(page, 'طلب از دیگران (بدهکاران)').innerText(), '1,500');
		await page.getByLabel('جستجوی طرفحساب').fill('کسی دیگر');
		await table.getByText('کسی با این مشخصات پیدا نشد.').waitFor();

		// Deleting: refused while the balance is not settled; a settled party goes.
		await page.getByLabel('جستجوی طرفحساب').fill('');
		await page.getByRole('radio', { name: 'همه' }).click();
		await debtor.getByRole('button', { name: 'حذف' }).click();
		await page.getByRole('alertdialog', { name: '«کیان» حذف شود؟' }).getByRole('button', { name: 'حذف' }).click();
		await page.getByText('مانده این طرفحساب صفر نیست؛ ابتدا حساب را تسویه کنید').waitFor();
		await page
			.getByRole('row', { name: /تسویهشده/ })
			.getByText('تسویه', { exact: true })
			.waitFor();
		await page
			.getByRole('row', { name: /تسویهشده/ })
			.getByRole('button', { name: 'حذف' })
			.click();
		await page.getByRole('alertdialog', { name: '«تسویهشده» حذف شود؟' }).getByRole('button', { name: 'حذف' }).click();
		await page.getByRole('row', { name: /تسویهشده/ }).waitFor({ state: 'detached' });
		assert.equal(
			(await shop.server.call('list_parties')).some((p) => p.id === settled),
			false
		);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it('opens a statement, takes a receipt from it and follows an invoice row into the viewer', async () => {
		const id = await addParty('آرش', { openingBalance: 300 });
		await addSale(id, 2000, 'تحویل فوری');
		const { page, context } = await openParties();
		await page.getByRole('row', { name: /آرش/ }).getByRole('button', { name: 'صورتحساب' }).click();
		const dialog = page.getByRole('dialog', { name: 'صورتحساب آرش' });
		const rows = statementRows(dialog);
		await rows.nth(1).waitFor();
		const texts = (await rows.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
		assert.match(texts[0], /مانده اولیه 300 300 بدهکار$/);
		assert.match(texts[1], /فاکتور فروش 1 — تحویل فوری 2,000 2,300 بدهکار$/);
		await dialog.getByText('2,300', { exact: true }).first().waitFor();

		// A receipt from the statement shows in it at once, with the new balance.
		await dialog.getByRole('button', { name: 'دریافت', exact: true }).click();
		const editor = page.getByRole('dialog', { name: 'دریافت از طرفحساب' });
		await editor.getByRole('button', { name: 'آرش — تغییر' }).waitFor();
		await editor.getByRole('button', { name: 'همه مانده' }).click();
		assert.equal(await editor.getByLabel('مبلغ').inputValue(), '2,300');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		await rows.nth(2).waitFor();
		assert.match((await rows.nth(2).innerText()).replace(/\s+/g, ' '), /دریافت 2,300 0/);
		await dialog.getByText('تسویه', { exact: true }).waitFor();

		// A receipt row does nothing; an invoice row opens the invoice.
		await rows.nth(2).click();
		await page.waitForTimeout(300);
		assert.equal(await page.getByRole('dialog').count(), 1);
		await rows.nth(1).click();
		const viewer = page.getByRole('dialog', { name: 'فاکتور فروش شماره 1' });
		await viewer.getByText('مبلغ نهایی').waitFor();
		await page.keyboard.press('Escape');
		await viewer.waitFor({ state: 'detached' });
		await dialog.waitFor();
		await context.close();
	});

	it("never shows another party's rows after a quick switch", async () => {
		const slow = await addParty('الف کند', { openingBalance: 700 });
		await addParty('ب تند', { openingBalance: 0 });
		const { page, context } = await openParties();

		// The first party's statement answers only after the second one has opened.
		let release;
		const held = new Promise((r) => (release = r));
		await page.route('**/ipc/get_party_statement', async (route) => {
			if (JSON.parse(route.request().postData()).partyId === slow) await held;
			return route.continue();
		});
		await page
			.getByRole('row', { name: /الف کند/ })
			.getByRole('button', { name: 'صورتحساب' })
			.click();
		await page.getByRole('dialog', { name: 'صورتحساب الف کند' }).waitFor();
		await page.keyboard.press('Escape');
		await page.getByRole('row', { name: /ب تند/ }).getByRole('button', { name: 'صورتحساب' }).click();
		const dialog = page.getByRole('dialog', { name: 'صورتحساب ب تند' });
		await dialog.getByText('هنوز چیزی در این حساب ثبت نشده است.').waitFor();
		release();
		await page.waitForTimeout(600);
		assert.equal(await dialog.getByText('مانده اولیه').count(), 0);
		await dialog.getByText('هنوز چیزی در این حساب ثبت نشده است.').waitFor();
		await dialog.getByText('تسویه', { exact: true }).waitFor();
		await context.close();
	});

	it('is photographed on the sample shop in both themes', async () => {
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) {
			const { page, context } = await openParties({ width: 1440, height: 900, storage: { 'velmora-theme-v5': theme } });
			await page.locator('table tr[data-row]').nth(3).waitFor();
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/parties-${theme}.png` });
			await page.locator('table tr[data-row]').nth(6).getByRole('button', { name: 'صورتحساب' }).click();
			await page
				.getByRole('dialog', { name: /^صورتحساب / })
				.locator('tbody tr')
				.nth(2)
				.waitFor();
			await page.waitForTimeout(300);
			await page.screenshot({ path: `${artifactsDir}/party-statement-${theme}.png` });
			await context.close();
		}
	});
});
