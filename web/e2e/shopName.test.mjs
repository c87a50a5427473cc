// A shop name of 300 characters, which the core keeps whole: every place that
// shows it keeps its layout (the header, the settings form, the splash page,
// the invoice sheet on paper and as an image), in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { appReady, artifactsDir, freshShopPerTest, openApp } from './support.mjs';
import { drawingInput, openInvoicePage, sampleInvoice, startInvoicePage } from './invoicePage.mjs';

const inWords = Array.from({ length: 40 }, (_, k) => `فروشگاه ${['آوا', 'صوت', 'نوای خودرو'][k % 3]}`)
	.join(' ')
	.slice(0, 300);
const oneWord = 'صوتوتصویر'.repeat(34).slice(0, 300);
const names = [
	['in words', inWords],
	['as one unbroken word', oneWord]
];

const shop = freshShopPerTest();

/** What overflows sideways: the document, the header, or a field's box out of its form. */
function sidewaysFaults(page) {
	return page.evaluate(() => {
		const faults = [];
		const root = document.documentElement;
		if (root.scrollWidth > root.clientWidth) faults.push(`document ${root.scrollWidth} > ${root.clientWidth}`);
		const header = document.querySelector('header');
		const box = header.getBoundingClientRect();
		if (box.left < 0 || box.right > root.clientWidth) faults.push(`header across ${box.left}..${box.right}`);
		const rem = parseFloat(getComputedStyle(root).fontSize);
		if (Math.abs(box.height - 4 * rem) > 0.5) faults.push(`header ${box.height} high, not 4rem`);
		for (const field of document.querySelectorAll('form input, form textarea')) {
			const form = field.closest('form').getBoundingClientRect();
			const own = field.getBoundingClientRect();
			if (own.left < form.left - 0.5 || own.right > form.right + 0.5)
				faults.push(`field across ${own.left}..${own.right}, form ${form.left}..${form.right}`);
		}
		return faults;
	});
}

describe('a shop name of 300 characters', () => {
	for (const [how, name] of names) {
		it(`${how} is kept whole, and the header and the settings form keep their layout`, async () => {
			assert.equal(Array.from(name).length, 300);
			assert.equal(await shop.server.call('set_quorva_name', { name: ` ${name}\n` }), name);
			assert.equal((await shop.server.call('get_quorva_data')).quorvaName, name);

			for (const theme of ['dark', 'light']) {
				for (const width of [1600, 900]) {
					const { page, context, titles, errors } = await openApp(shop.chromium.browser, shop.server.url, {
						width,
						height: 900,
						storage: { 'velmora-theme-v5': theme }
					});
					await page.goto(shop.server.url + '/#/');
					await appReady(page);
					await page.waitForFunction((n) => document.title === n, name);
					// The pages hand the whole name on; the core cuts the window's title.
					assert.deepEqual(titles, [name]);
					assert.deepEqual(await sidewaysFaults(page), []);

					await page.goto(shop.server.url + '/#/settings');
					const field = page.getByLabel('نام فروشگاه (نام برنامه)');
					await field.waitFor();
					assert.equal(await field.inputValue(), name);
					await page.evaluate(() => document.fonts.ready);
					assert.deepEqual(await sidewaysFaults(page), []);
					if (width === 1600 && name === inWords) {
						await page.screenshot({ path: `${artifactsDir}/long-name-settings-${theme}.png` });
					}
					assert.deepEqual(errors, []);
					await context.close();
				}
			}
		});
	}

	it('keeps the splash page to its window, the logo and the spinner in view', async () => {
		for (const [, name] of names) {
			for (const theme of ['dark', 'light']) {
				const { page, context } = await openApp(shop.chromium.browser, shop.server.url, {
					width: 420,
					height: 300,
					storage: { 'velmora-name': name, 'velmora-theme-v5': theme }
				});
				await page.goto(shop.server.url + '/splashscreen.html');
				await page.evaluate(() => document.fonts.ready);
				const boxes = await page.evaluate(() =>
					['img', '#splash-title', 'p', '.spinner'].map((selector) => {
						const { left, right, top, bottom } = document.querySelector(selector).getBoundingClientRect();
						return { selector, left, right, top, bottom };
					})
				);
				assert.equal(await page.textContent('#splash-title'), name);
				for (const box of boxes) {
					assert.ok(box.left >= 0 && box.right <= 420 && box.top >= 0 && box.bottom <= 300, JSON.stringify(box));
				}
				if (name === inWords) await page.screenshot({ path: `${artifactsDir}/long-name-splash-${theme}.png` });
				await context.close();
			}
		}
	});
});

describe('the invoice sheet with a shop name of 300 characters', () => {
	let site;
	let drawer;
	before(async () => {
		site = await startInvoicePage();
		drawer = await openInvoicePage(shop.chromium.browser, site.url);
	});
	after(async () => {
		await drawer?.page.close();
		await site?.stop();
	});

	for (const [how, name] of names) {
		it(`${how} keeps the name in its box, clear of every other text, on paper and as an image`, async () => {
			const input = drawingInput(sampleInvoice(30), { sellerName: name });
			for (const paged of [true, false]) {
				const pages = await drawer.layout(input, paged);
				assert.equal(pages.length, paged ? 2 : 1);
				pages.forEach((texts, k) => {
					// The name on the first page (486 wide) and in the continuation header (353).
					const shown = texts.filter((t) => t.x === 750 && (t.y === 58 || t.y === 52));
					assert.equal(shown.length, 1, `page ${k + 1}`);
					const [drawn] = shown;
					assert.ok(drawn.text.endsWith('…') && name.startsWith(drawn.text.slice(0, -1).trimEnd()), drawn.text);
					assert.ok(drawn.left >= 750 - (k === 0 ? 486 : 353) - 0.5, `page ${k + 1}: ${drawn.left}`);
					for (const other of texts) {
						if (other === drawn) continue;
						const overlaps =
							drawn.left < other.right &&
							other.left < drawn.right &&
							drawn.top < other.bottom &&
							other.top < drawn.bottom;
						assert.ok(!overlaps, `page ${k + 1}: the name over "${other.text}"`);
					}
				});
			}
			if (name === inWords) {
				mkdirSync(artifactsDir, { recursive: true });
				const jpg = await drawer.output(input, 'jpg');
				writeFileSync(`${artifactsDir}/long-name-invoice.jpg`, jpg.bytes);
				const pdf = await drawer.output(input, 'pdf', 'فاکتور فروش 1042');
				writeFileSync(`${artifactsDir}/long-name-invoice.pdf`, pdf.bytes);
			}
			assert.deepEqual(drawer.errors, []);
		});
	}
});
