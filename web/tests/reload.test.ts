// Work that ends in a reload: the window held while it runs, lifted on a
// refusal, and the notice that outlives the reload.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { heldFor, leaveReloadNotice, runThenReload, takeReloadNotice } from '$lib/stores/reload';
import { deferred, memoryStorage } from './fakes';

describe('work that ends in a reload', () => {
	afterEach(() => {
		vi.unstubAllGlobals();
		heldFor.set(null);
	});

	/** A page's address, reload and session storage, recorded. */
	function stubPage(hash = '#/settings') {
		const page = { hash, reloads: [] as string[] };
		vi.stubGlobal('location', {
			get hash() {
				return page.hash;
			},
			set hash(value: string) {
				page.hash = value;
			},
			reload: () => page.reloads.push(page.hash)
		});
		const storage = { ...memoryStorage(), removeItem: (key: string) => void storage.data.delete(key) };
		vi.stubGlobal('sessionStorage', storage);
		return page;
	}

	it('holds the window from the start of the work, then reloads where it started and leaves the notice', async () => {
		const page = stubPage();
		const answer = deferred();
		const running = runThenReload('در حال بازیابی نسخه پشتیبان…', () => answer.promise, {
			notice: 'نسخه پشتیبان با موفقیت بازیابی شد'
		});
		expect(get(heldFor)).toBe('در حال بازیابی نسخه پشتیبان…');
		expect(page.reloads).toEqual([]);
		answer.resolve(null);
		await running;
		expect(page.reloads).toEqual(['#/settings']);
		expect(get(heldFor)).not.toBeNull();
		expect(takeReloadNotice()).toBe('نسخه پشتیبان با موفقیت بازیابی شد');
		expect(takeReloadNotice()).toBeNull();
	});

	it('comes back at home when told, with no notice', async () => {
		const page = stubPage('#/sales');
		await runThenReload('در حال آماده کردن فروشگاه نمونه...', async () => null, { home: true });
		expect(page.reloads).toEqual(['#/']);
		expect(takeReloadNotice()).toBeNull();
	});

	it('lifts the hold on a refusal and hands the refusal on; nothing reloads', async () => {
		const page = stubPage();
		await expect(
			runThenReload('در حال بازیابی نسخه پشتیبان…', () => Promise.reject('فایل انتخابی یک پایگاه داده معتبر نیست'), {
				notice: 'نسخه پشتیبان با موفقیت بازیابی شد'
			})
		).rejects.toBe('فایل انتخابی یک پایگاه داده معتبر نیست');
		expect(get(heldFor)).toBeNull();
		expect(page.reloads).toEqual([]);
		expect(takeReloadNotice()).toBeNull();
	});

	it('keeps the notice once, and never throws without session storage', () => {
		const storage = { ...memoryStorage(), removeItem: (key: string) => void storage.data.delete(key) };
		expect(takeReloadNotice(storage)).toBeNull();
		leaveReloadNotice(storage, 'نسخه پشتیبان با موفقیت بازیابی شد');
		expect(takeReloadNotice(storage)).toBe('نسخه پشتیبان با موفقیت بازیابی شد');
		expect(takeReloadNotice(storage)).toBeNull();
		const broken = {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {
				throw new Error('denied');
			},
			removeItem: () => {}
		};
		expect(() => leaveReloadNotice(broken, 'x')).not.toThrow();
		expect(takeReloadNotice(broken)).toBeNull();
		expect(takeReloadNotice(null)).toBeNull();
	});
});
