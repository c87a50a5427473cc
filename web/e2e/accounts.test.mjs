// The accounts and categories page against the page server and the real core.
//
// Cases:
//   accounts    create, edit and delete; the core's refusal shown as it is;
//               a debt kept on save, also for a cash account
//   categories  add, rename and delete in place; a duplicate name refused
//   look        both themes, on an empty shop and on the sample shop
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { artifactsDir, freshShopPerTest, openApp } from './support.mjs';

const shop = freshShopPerTest();

/** The page, with the names of the commands it sends recorded in order. */
async function openAccounts(options = {}) {
	const opened = await openApp(shop.chromium.browser, shop.server.url, options);
	const calls = [];
	opened.page.on('request', (request) => {
		const at = request.url().indexOf('/ipc/');
		if (at >= 0) calls.push(decodeURIComponent(request.url().slice(at + 5)));
	});
	await opened.page.goto(shop.server.url + '/#/settings/accounts');
	await accountRow(opened.page, 'صندوق').waitFor();
	return { ...opened, calls };
}

const accountRow = (page, name) =>
	page
		.getByRole('list', { name: 'حسابها', exact: true })
		.getByRole('listitem')
		.filter({ has: page.getByText(name, { exact: true }) });

const categoryCard = (page, title) =>
	page.locator('.surface-card', { has: page.getByRole('heading', { name: title, exact: true }) });

const categoryRow = (page, title, name) =>
	page
		.getByRole('list', { name: title, exact: true })
		.getByRole('listitem')
		.filter({ has: page.getByText(name, { exact: true }) });

const notice = (page, text) => page.locator('[data-sonner-toast]', { hasText: text });

const changing = (calls) =>
	calls.filter((c) => ['save_account', 'delete_account', 'save_category', 'delete_category'].includes(c));

const storedAccount = async (name) => (await shop.server.call('list_accounts')).find((a) => a.name === name);

/** The balance cell of an account row: its text and whether it is marked as a loss. */
const balanceOf = (row) =>
	row.locator('.num').evaluate((cell) => [cell.textContent.trim(), cell.classList.contains('text-down')]);

describe('accounts', () => {
	it('creates, edits and deletes an account', async () => {
		const { page, context, calls, errors } = await openAccounts();
		assert.deepEqual(await balanceOf(accountRow(page, 'صندوق')), ['0', false]);

		await page.getByRole('button', { name: 'حساب جدید' }).click();
		const dialog = page.getByRole('dialog', { name: 'حساب جدید' });
		await dialog.waitFor();
		const direction = dialog.getByRole('group', { name: 'جهت موجودی' });
		assert.equal(await dialog.getByRole('radio', { name: 'بانک / کارت' }).getAttribute('aria-checked'), 'true');
		await dialog.getByRole('radio', { name: 'نقد (صندوق)' }).click();
		assert.equal(await direction.count(), 0, 'a cash account holding money has no direction');
		await dialog.getByRole('radio', { name: 'بانک / کارت' }).click();
		await direction.waitFor();

		// An empty name is stopped by the form; a name of spaces reaches the core.
		await dialog.getByRole('button', { name: 'ذخیره' }).click();
		assert.equal(await dialog.getByLabel('نام').evaluate((f) => f.validity.valueMissing), true);
		await dialog.getByLabel('نام').fill('   ');
		await dialog.getByRole('button', { name: 'ذخیره' }).click();
		await notice(page, 'نام حساب را وارد کنید').waitFor();
		assert.equal(await dialog.getByLabel('نام').inputValue(), '   ', 'the form stays as typed');

		await dialog.getByLabel('نام').fill('کارتخوان ملت');
		await dialog.getByLabel('موجودی اولیه').fill('2500000');
		await direction.getByRole('radio', { name: 'بدهکار' }).click();
		await dialog.getByLabel('توضیحات').fill('شعبه مرکزی');
		await dialog.getByRole('button', { name: 'ذخیره' }).click();
		await notice(page, 'حساب ذخیره شد').waitFor();
		await dialog.waitFor({ state: 'hidden' });
		const row = accountRow(page, 'کارتخوان ملت');
		await row.getByText('شعبه مرکزی').waitFor();
		assert.deepEqual(await balanceOf(row), ['-2,500,000', true]);
		await row.getByText('بانک', { exact: true }).waitFor();
		const saved = await storedAccount('کارتخوان ملت');
		assert.deepEqual([saved.kind, saved.openingBalance, saved.note], ['bank', -2500000, 'شعبه مرکزی']);

		// Cancelling an edit sends nothing.
		await row.getByRole('button', { name: 'ویرایش' }).click();
		const editor = page.getByRole('dialog', { name: 'ویرایش حساب' });
		await editor.getByLabel('نام').fill('نام دیگر');
		await editor.getByRole('button', { name: 'انصراف' }).click();
		await editor.waitFor({ state: 'hidden' });

		await row.getByRole('button', { name: 'ویرایش' }).click();
		assert.equal(await editor.getByLabel('نام').inputValue(), 'کارتخوان ملت');
		assert.equal(await editor.getByLabel('موجودی اولیه').inputValue(), '2,500,000');
		assert.equal(await editor.getByRole('radio', { name: 'بدهکار' }).getAttribute('aria-checked'), 'true');
		await editor.getByLabel('توضیحات').fill('  کارت دوم ');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		await row.getByText('کارت دوم').waitFor();
		const edited = await storedAccount('کارتخوان ملت');
		assert.deepEqual([edited.id, edited.openingBalance, edited.note], [saved.id, -2500000, 'کارت دوم']);

		// Deleting asks first; cancelling sends nothing.
		const sentBefore = changing(calls).length;
		await row.getByRole('button', { name: 'حذف' }).click();
		const question = page.getByRole('alertdialog', { name: 'حساب «کارتخوان ملت» حذف شود؟' });
		await question.getByRole('button', { name: 'انصراف' }).click();
		await question.waitFor({ state: 'hidden' });
		assert.equal(changing(calls).length, sentBefore);
		await row.getByRole('button', { name: 'حذف' }).click();
		await question.getByRole('button', { name: 'حذف' }).click();
		await row.waitFor({ state: 'detached' });
		assert.equal(await storedAccount('کارتخوان ملت'), undefined);
		assert.deepEqual(changing(calls), ['save_account', 'save_account', 'save_account', 'delete_account']);
		assert.deepEqual(errors, []);
		await context.close();
	});

	it("shows the core's refusal to delete the last account in its own words", async () => {
		await shop.server.call('delete_account', { id: 2 });
		const { page, context } = await openAccounts();
		const row = accountRow(page, 'صندوق');
		await row.getByRole('button', { name: 'حذف' }).click();
		await page.getByRole('alertdialog', { name: 'حساب «صندوق» حذف شود؟' }).getByRole('button', { name: 'حذف' }).click();
		await notice(page, 'دستکم یک حساب باید بماند').waitFor();
		assert.equal(await row.count(), 1);
		assert.equal((await shop.server.call('list_accounts')).length, 1);
		await context.close();
	});

	it('keeps a debt on save when only the note changes, for cash as for bank', async () => {
		const cashId = await shop.server.call('save_account', {
			input: { id: null, name: 'صندوق دوم', kind: 'cash', openingBalance: -3000, note: '' }
		});
		await shop.server.call('save_account', {
			input: { id: null, name: 'بانک ملی', kind: 'bank', openingBalance: -2000, note: '' }
		});
		const { page, context } = await openAccounts();
		const cash = accountRow(page, 'صندوق دوم');
		assert.deepEqual(await balanceOf(cash), ['-3,000', true]);

		// A cash account that owes money shows its direction, and keeps it.
		await cash.getByRole('button', { name: 'ویرایش' }).click();
		const editor = page.getByRole('dialog', { name: 'ویرایش حساب' });
		assert.equal(await editor.getByRole('radio', { name: 'نقد (صندوق)' }).getAttribute('aria-checked'), 'true');
		assert.equal(await editor.getByLabel('موجودی اولیه').inputValue(), '3,000');
		assert.equal(await editor.getByRole('radio', { name: 'بدهکار' }).getAttribute('aria-checked'), 'true');
		await editor.getByLabel('توضیحات').fill('کشوی دوم');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		await cash.getByText('کشوی دوم').waitFor();
		const kept = await storedAccount('صندوق دوم');
		assert.deepEqual([kept.id, kept.kind, kept.openingBalance], [cashId, 'cash', -3000]);
		assert.deepEqual(await balanceOf(cash), ['-3,000', true]);

		// A bank account owing 2000 turned into cash still reads "بدهکار", and is saved so.
		await accountRow(page, 'بانک ملی').getByRole('button', { name: 'ویرایش' }).click();
		await editor.getByRole('radio', { name: 'نقد (صندوق)' }).click();
		assert.equal(await editor.getByRole('radio', { name: 'بدهکار' }).getAttribute('aria-checked'), 'true');
		await editor.getByRole('button', { name: 'ذخیره' }).click();
		await editor.waitFor({ state: 'hidden' });
		await accountRow(page, 'بانک ملی').getByText('نقد', { exact: true }).waitFor();
		const turned = await storedAccount('بانک ملی');
		assert.deepEqual([turned.kind, turned.openingBalance], ['cash', -2000]);
		await context.close();
	});
});

describe('categories', () => {
	it('adds, renames and deletes a category in place', async () => {
		const { page, context, calls, errors } = await openAccounts();
		const expenses = categoryCard(page, 'دستههای هزینه');
		const field = expenses.getByLabel('دسته جدید');
		const addButton = expenses.getByRole('button', { name: 'افزودن' });
		assert.equal(await field.getAttribute('placeholder'), 'مثلاً بیمه');
		assert.equal(
			await categoryCard(page, 'دستههای درآمد').getByLabel('دسته جدید').getAttribute('placeholder'),
			'مثلاً اجرت'
		);
		await field.fill('   ');
		assert.equal(await addButton.isDisabled(), true);

		await field.fill(' بیمه ');
		await addButton.click();
		const added = categoryRow(page, 'دستههای هزینه', 'بیمه');
		await added.waitFor();
		assert.equal(await field.inputValue(), '');
		assert.equal(await categoryRow(page, 'دستههای درآمد', 'بیمه').count(), 0);
		const stored = (await shop.server.call('list_categories')).find((c) => c.name === 'بیمه');
		assert.equal(stored?.kind, 'expense');

		// A name taken by another expense category: the core's words, the form kept.
		await added.getByRole('button', { name: 'تغییر نام' }).click();
		const rename = expenses.getByLabel('نام دسته');
		assert.equal(await rename.inputValue(), 'بیمه');
		assert.equal(await rename.evaluate((f) => f === document.activeElement), true);
		await rename.fill('اجاره');
		await expenses.getByRole('button', { name: 'ذخیره' }).click();
		await notice(page, 'دسته «اجاره» از قبل هست').waitFor();
		assert.equal(await rename.inputValue(), 'اجاره');

		await rename.fill('بیمه مغازه');
		await rename.press('Enter');
		const renamed = categoryRow(page, 'دستههای هزینه', 'بیمه مغازه');
		await renamed.waitFor();
		assert.equal(await rename.count(), 0, 'the inline form closes');
		const storedAfter = (await shop.server.call('list_categories')).find((c) => c.id === stored.id);
		assert.deepEqual([storedAfter.name, storedAfter.kind], ['بیمه مغازه', 'expense']);

		// Deleting asks first, with a word on the rows that keep the name.
		const sentBefore = changing(calls).length;
		await renamed.getByRole('button', { name: 'حذف' }).click();
		const question = page.getByRole('alertdialog', { name: 'دسته «بیمه مغازه» حذف شود؟' });
		await question.getByText('ردیفهایی که با این دسته ثبت شدهاند نام آن را نگه میدارند.').waitFor();
		await question.getByRole('button', { name: 'انصراف' }).click();
		await question.waitFor({ state: 'hidden' });
		assert.equal(changing(calls).length, sentBefore);
		await renamed.getByRole('button', { name: 'حذف' }).click();
		await question.getByRole('button', { name: 'حذف' }).click();
		await renamed.waitFor({ state: 'detached' });
		assert.equal(
			(await shop.server.call('list_categories')).some((c) => c.id === stored.id),
			false
		);
		assert.deepEqual(changing(calls), ['save_category', 'save_category', 'save_category', 'delete_category']);
		assert.deepEqual(errors, []);
		await context.close();
	});
});

describe('look', () => {
	it('is photographed in both themes, empty and with the sample shop', async () => {
		const shoot = async (shop, theme, withEditor) => {
			const { page, context } = await openAccounts({
				width: 1440,
				height: 1250,
				storage: { 'velmora-theme-v5': theme }
			});
			await page.evaluate(() => document.fonts.ready);
			await page.waitForTimeout(200);
			await page.screenshot({ path: `${artifactsDir}/accounts-${shop}-${theme}.png` });
			if (withEditor) {
				await page
					.getByRole('list', { name: 'حسابها', exact: true })
					.getByRole('button', { name: 'ویرایش' })
					.last()
					.click();
				await page.getByRole('dialog', { name: 'ویرایش حساب' }).waitFor();
				await page.waitForTimeout(200);
				await page.screenshot({ path: `${artifactsDir}/accounts-editor-${theme}.png` });
			}
			await context.close();
		};
		for (const theme of ['dark', 'light']) await shoot('empty', theme, false);
		await shop.server.call('open_sample', { fresh: false });
		for (const theme of ['dark', 'light']) await shoot('sample', theme, true);
	});
});
