import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { hrefFor, navLabel, routeFromUrl, sectionTitle } from '$lib/routes';
import { readAccent, readCurrency, readName, readScale, readTheme } from '$lib/stores/storage';
import { commandApi, mutate } from '$lib/api/commandApi';
import { getQuorvaData, invalidateQuorvaData, settingsApi } from '$lib/api/settingsApi';
import { accounts, categories, filterByQuery, parties, products, reloadLookups } from '$lib/stores/lookup';
import { askConfirm, confirmRequest, resolveConfirm } from '$lib/stores/confirm';
import { dueLimits } from '$lib/stores/due';
import { gateView, isFullCode, onArrival, sectionName } from '$lib/gate';
import { buttonClasses, type ButtonSize, type ButtonVariant } from '$lib/components/ui/Button.svelte';
import { cn, joinClasses } from '$lib/utils';
import { iconMarkup, type IconData } from '$lib/components/ui/iconMarkup';
import { deferred, fakeBridge, flush, memoryStorage } from './fakes';

describe('routes', () => {
	it.each([
		['', '/'],
		['#', '/'],
		['#/', '/'],
		['#/sales', '/sales'],
		['#/sales/', '/sales'],
		['#/settings/accounts?tab=2', '/settings/accounts'],
		['#/money#x', '/money'],
		['#?x=1', '/']
	])('routeFromUrl(%j) = %s', (hash, route) => {
		expect(routeFromUrl(new URL('velmora://localhost/' + hash))).toBe(route);
	});

	it.each([
		['sales', '#/sales'],
		['/', '#/'],
		['/settings', '#/settings']
	])('hrefFor(%s) = %s', (path, href) => {
		expect(hrefFor(path)).toBe(href);
	});

	it('titles the header by section and labels reminders', () => {
		expect(sectionTitle('/settings/accounts')).toBe('تنظیمات');
		expect(sectionTitle('/')).toBe('خانه');
		expect(sectionTitle('/nowhere')).toBe('ولمورا');
		expect(navLabel('دخل و خرج', 2)).toBe('دخل و خرج (2 یادآوری)');
		expect(navLabel('چکها', 0)).toBe('چکها');
	});
});

describe('web storage read rules', () => {
	const big = { innerWidth: 1920, innerHeight: 1080 };
	it.each([
		[{}, big, 100],
		[{}, { innerWidth: 1366, innerHeight: 1080 }, 90],
		[{}, { innerWidth: 1920, innerHeight: 800 }, 90],
		[{ 'velmora-scale': '130' }, big, 100],
		[{ 'velmora-scale': 'abc' }, big, 100],
		[{ 'velmora-scale': '87' }, big, 87],
		[{ 'velmora-scale': '80' }, { innerWidth: 1000, innerHeight: 600 }, 80],
		[{ 'velmora-scale': '' }, big, 100]
	])('scale from %j on %j is %d', (stored, size, expected) => {
		expect(readScale(memoryStorage(stored), size)).toBe(expected);
	});

	it.each([
		['light', 'light'],
		['Light', 'dark'],
		['dark', 'dark'],
		[undefined, 'dark']
	])('theme %j reads %s', (stored, expected) => {
		const s = memoryStorage(stored === undefined ? {} : { 'velmora-theme-v5': stored });
		expect(readTheme(s)).toBe(expected);
	});

	it.each([
		[undefined, '#241F31'],
		['#0a7a2e', '#0a7a2e'],
		['#abc', '#241F31'],
		['violet', '#241F31']
	])('brand colour %j reads %s', (stored, expected) => {
		const s = memoryStorage(stored === undefined ? {} : { 'velmora-accent-v4': stored });
		expect(readAccent(s)).toBe(expected);
	});

	it('reads name and unit with their defaults', () => {
		expect(readName(memoryStorage({ 'velmora-name': '  کاوه  ' }))).toBe('کاوه');
		expect(readName(memoryStorage({ 'velmora-name': '   ' }))).toBe('ولمورا');
		expect(readCurrency(memoryStorage({ 'velmora-currency': 'rial' }))).toBe('rial');
		expect(readCurrency(memoryStorage({ 'velmora-currency': 'Rial' }))).toBe('toman');
	});

	it('keeps the defaults when storage throws', () => {
		const broken = {
			getItem: () => {
				throw new Error('denied');
			},
			setItem: () => {}
		};
		expect([readTheme(broken), readAccent(broken), readName(broken)]).toEqual(['dark', '#241F31', 'ولمورا']);
	});
});

describe('mutate', () => {
	let events = 0;
	const count = () => events++;
	beforeEach(() => {
		events = 0;
		addEventListener('velmora-data-changed', count);
	});
	afterEach(() => removeEventListener('velmora-data-changed', count));

	it('announces a change only after success', async () => {
		fakeBridge({ save_party: () => 7 });
		await expect(mutate('save_party', { input: {} })).resolves.toBe(7);
		expect(events).toBe(1);
		await expect(mutate('delete_party', { id: 1 })).rejects.toBe('Command delete_party not found');
		expect(events).toBe(1);
	});

	it('sends the arguments under their keys', async () => {
		const bridge = fakeBridge({ delete_transaction: () => null, list_invoices: () => [] });
		await commandApi.deleteTransaction(4);
		await commandApi.listInvoices('sale', 1, 2);
		await commandApi.setProductImage(3, new Uint8Array([1, 255])).catch(() => {});
		expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
			['delete_transaction', { id: 4, following: false }],
			['list_invoices', { kind: 'sale', partyId: null, from: 1, to: 2 }],
			['set_product_image', { productId: 3, image: [1, 255] }]
		]);
	});
});

describe('lookup reload', () => {
	it('runs one more round for any number of changes during a reload', async () => {
		const gates: ReturnType<typeof deferred<unknown[]>>[] = [];
		const bridge = fakeBridge({
			list_accounts: () => {
				const d = deferred<unknown[]>();
				gates.push(d);
				return d.promise;
			},
			list_categories: () => [{ id: 1 }],
			list_parties: () => [{ id: 2, name: 'a', kind: 'customer' }],
			list_products: () => []
		});
		const first = reloadLookups();
		const joined = [reloadLookups(), reloadLookups(), reloadLookups()];
		expect(joined.every((p) => p === first)).toBe(true);
		await flush();
		gates[0].resolve([{ id: 9 }]);
		await flush();
		expect(bridge.count('list_accounts')).toBe(2);
		gates[1].resolve([{ id: 10 }]);
		await first;
		expect(bridge.count('list_accounts')).toBe(2);
		expect(get(accounts)).toEqual([{ id: 10 }]);
		expect(get(parties)).toHaveLength(1);
	});

	it('keeps the old lists when a list fails and never rejects', async () => {
		fakeBridge({
			list_accounts: () => [{ id: 1 }],
			list_categories: () => [],
			list_parties: () => [],
			list_products: () => []
		});
		await reloadLookups();
		fakeBridge({
			list_accounts: () => Promise.reject('ناموفق بود'),
			list_categories: () => [{ id: 5 }],
			list_parties: () => [],
			list_products: () => [{ id: 3 }]
		});
		await expect(reloadLookups()).resolves.toBeUndefined();
		expect(get(accounts)).toEqual([{ id: 1 }]);
		// Lists that answered before the failure still take their answer.
		expect(get(categories)).toEqual([{ id: 5 }]);
		expect(get(products)).toEqual([{ id: 3 }]);
	});

	it("tells how each list's latest load went: the core's text while it fails, and whether any load came", async () => {
		vi.resetModules();
		const bridge = await import('$lib/api/bridge');
		const lookup = await import('$lib/stores/lookup');
		const failing = new Set<string>(['list_products', 'list_parties']);
		bridge.setTransport(async (cmd) => {
			if (failing.has(cmd)) throw `${cmd}: خواندن ناموفق بود`;
			return [{ id: 1 }];
		});
		const seen = () =>
			Object.fromEntries(
				(['accounts', 'parties', 'products'] as const).map((list) => [list, get(lookup.listLoad(list))])
			);
		await lookup.reloadLookups();
		expect(seen()).toEqual({
			accounts: { failure: null, loaded: true },
			parties: { failure: 'list_parties: خواندن ناموفق بود', loaded: false },
			products: { failure: 'list_products: خواندن ناموفق بود', loaded: false }
		});
		failing.delete('list_products');
		await lookup.reloadLookups();
		failing.add('list_accounts');
		await lookup.reloadLookups();
		expect(seen()).toEqual({
			accounts: { failure: 'list_accounts: خواندن ناموفق بود', loaded: true },
			parties: { failure: 'list_parties: خواندن ناموفق بود', loaded: false },
			products: { failure: null, loaded: true }
		});
		expect(get(lookup.products)).toEqual([{ id: 1 }]);
		bridge.setTransport(null);
	});
});

describe('filterByQuery', () => {
	const list = [
		{ id: 1, name: 'علی رضایی', phone: '09121234567' },
		{ id: 2, name: 'Kaveh', phone: '', code: 'AB-12' },
		{ id: 3, name: 'كتابفروشي', code: 'ك1' }
	];
	it.each([
		['  ', [1, 2, 3]],
		['۰۹۱', [1]],
		['علي', [1]],
		['kav', [2]],
		['ab-1', [2]],
		['کتابفروشی', [3]],
		['ک1', [3]],
		['zzz', []]
	])('query %j finds %j', (query, ids) => {
		expect(filterByQuery(list, query).map((r) => r.id)).toEqual(ids);
	});

	it('returns the same list for a blank query', () => {
		expect(filterByQuery(list, '')).toBe(list);
	});
});

describe('shop-data cache', () => {
	beforeEach(() => invalidateQuorvaData());

	it('shares one request, drops a failure, and asks again on refresh', async () => {
		let fail = true;
		const bridge = fakeBridge({
			get_quorva_data: () => (fail ? Promise.reject('خواندن ناموفق بود') : { quorvaName: 'x' })
		});
		const a = getQuorvaData();
		expect(getQuorvaData()).toBe(a);
		await expect(a).rejects.toBe('خواندن ناموفق بود');
		fail = false;
		await expect(getQuorvaData()).resolves.toEqual({ quorvaName: 'x' });
		await getQuorvaData();
		expect(bridge.count('get_quorva_data')).toBe(2);
		await getQuorvaData({ refresh: true });
		expect(bridge.count('get_quorva_data')).toBe(3);
	});

	it('is dropped only after a changing command succeeded', async () => {
		let ok = false;
		const bridge = fakeBridge({
			get_quorva_data: () => ({ quorvaName: 'x' }),
			finish_setup: () => (ok ? null : Promise.reject('نشد'))
		});
		await getQuorvaData();
		await settingsApi.finishSetup().catch(() => {});
		await getQuorvaData();
		expect(bridge.count('get_quorva_data')).toBe(1);
		ok = true;
		await settingsApi.finishSetup();
		await getQuorvaData();
		expect(bridge.count('get_quorva_data')).toBe(2);
	});
});

describe('pass-code commands', () => {
	it.each([
		['', '123456', { currentPassword: null, newPassword: '123456' }],
		['123456', '', { currentPassword: '123456', newPassword: null }],
		['123456', '654321', { currentPassword: '123456', newPassword: '654321' }]
	])('setSettingsPassword(%j, %j) sends %j', async (current, next, args) => {
		const bridge = fakeBridge({ set_settings_password: () => null });
		await settingsApi.setSettingsPassword(current, next);
		expect(bridge.calls[0].args).toEqual(args);
	});
});

describe('confirm question', () => {
	it('answers an open question false when a new one comes', async () => {
		const first = askConfirm('حذف شود؟');
		const second = askConfirm({ title: 'مطمئنید؟', destructive: false });
		await expect(first).resolves.toBe(false);
		expect(get(confirmRequest)?.title).toBe('مطمئنید؟');
		resolveConfirm(true);
		await expect(second).resolves.toBe(true);
		expect(get(confirmRequest)).toBeNull();
		resolveConfirm(false); // nothing open: nothing happens
	});
});

describe('reminder limits', () => {
	it('counts calendar days from the current date, even at 23:59', () => {
		const late = new Date(2024, 9, 26, 23, 59);
		expect(dueLimits(late)).toEqual({
			expensesUntil: new Date(2024, 9, 28).getTime() / 1000,
			chequesUntil: new Date(2024, 9, 30).getTime() / 1000
		});
	});
});

describe('pass-code gate', () => {
	it.each([
		['/sales', 'فروش و خرید'],
		['/settings/accounts', 'تنظیمات'],
		['/reports', 'گزارشها'],
		['/elsewhere', 'این بخش']
	])('section of %s is %s', (route, name) => {
		expect(sectionName(route)).toBe(name);
	});

	it.each([
		[null, '/', { lock: true, check: false }],
		[null, '/sales', { lock: true, check: true }],
		['/', '/reports', { lock: true, check: true }],
		['/sales', '/reports', { lock: false, check: false }],
		['/reports', '/', { lock: true, check: false }]
	])('arriving from %j at %s', (from, to, effect) => {
		expect(onArrival(from, to)).toEqual(effect);
	});

	it.each([
		['/', true, true, false, 'page'],
		['/sales', true, null, false, 'checking'],
		['/sales', false, true, false, 'locked'],
		['/sales', false, true, true, 'page'],
		['/sales', false, false, false, 'page'],
		['/sales', false, null, false, 'page']
	] as const)('on %s (checking %s, required %s, unlocked %s) shows %s', (route, checking, required, unlocked, view) => {
		expect(gateView(route, checking, required, unlocked)).toBe(view);
	});

	it.each([
		['123456', true],
		['12345', false],
		['1234567', false],
		['12345a', false],
		['۱۲۳۴۵۶', false]
	])('a code %j is complete: %s', (code, ok) => {
		expect(isFullCode(code)).toBe(ok);
	});
});

describe('settings store', () => {
	beforeEach(() => vi.resetModules());

	async function loadStore(stored: Record<string, string>) {
		const storage = memoryStorage(stored);
		vi.stubGlobal('localStorage', storage);
		const bridge = await import('$lib/api/bridge');
		const calls: [string, Record<string, unknown>][] = [];
		const answers: Record<string, unknown> = {};
		bridge.setTransport(async (cmd, args) => {
			calls.push([cmd, args]);
			if (cmd in answers) return answers[cmd];
			throw `Command ${cmd} not found`;
		});
		const store = await import('$lib/stores/settings');
		store.startSettingsEffects();
		return { storage, store, calls, answers };
	}
	afterEach(() => vi.unstubAllGlobals());

	it('touches nothing when imported; the started effects title the window after the stored name, and stop', async () => {
		const storage = memoryStorage({ 'velmora-name': 'فروشگاه قبلی' });
		vi.stubGlobal('localStorage', storage);
		const bridge = await import('$lib/api/bridge');
		const calls: [string, Record<string, unknown>][] = [];
		bridge.setTransport(async (cmd, args) => {
			calls.push([cmd, args]);
			return null;
		});
		const store = await import('$lib/stores/settings');
		expect([storage.data.size, calls]).toEqual([1, []]);
		const stop = store.startSettingsEffects();
		// The stored name may be the shop just left: the window keeps the core's title.
		expect(calls).toEqual([]);
		store.applyQuorvaData({ quorvaName: 'فروشگاه قبلی', currencyUnit: 'toman', setupDone: true });
		expect(calls).toEqual([]);
		store.applyQuorvaData({ quorvaName: ' صوت آوا ', currencyUnit: 'toman', setupDone: true });
		expect(calls).toEqual([['set_window_title', { title: 'صوت آوا' }]]);
		stop();
		store.quorvaName.set('دیگر');
		expect(calls).toHaveLength(1);
	});

	it('writes the display keys at start, the size-based scale included', async () => {
		const { storage } = await loadStore({ 'velmora-theme-v5': 'Light' });
		expect(storage.data.get('velmora-theme-v5')).toBe('dark');
		expect(storage.data.get('velmora-accent-v4')).toBe('#241F31');
		expect(storage.data.get('velmora-scale')).toBe('100');
	});

	it('renames a blank name to the default and retitles the window', async () => {
		const { store, storage, calls, answers } = await loadStore({ 'velmora-name': 'قدیم' });
		answers.set_quorva_name = 'ولمورا';
		answers.set_window_title = null;
		await expect(store.renameQuorva('   ')).resolves.toBe('ولمورا');
		expect(calls).toContainEqual(['set_quorva_name', { name: 'ولمورا' }]);
		expect(calls.at(-1)).toEqual(['set_window_title', { title: 'ولمورا' }]);
		expect(storage.data.get('velmora-name')).toBe('ولمورا');
	});

	it('keeps the new name in storage when the core refuses it', async () => {
		const { store, storage } = await loadStore({ 'velmora-name': 'قدیم' });
		await expect(store.renameQuorva(' جدید ')).rejects.toBe('Command set_quorva_name not found');
		expect(storage.data.get('velmora-name')).toBe('جدید');
		expect(get(store.quorvaName)).toBe('قدیم');
	});

	it('takes the shop data into the stores and storage', async () => {
		const { store, storage } = await loadStore({ 'velmora-name': 'قبلی' });
		store.applyQuorvaData({ quorvaName: '  ', currencyUnit: 'rial', setupDone: true });
		expect(get(store.quorvaName)).toBe('قبلی');
		expect(get(store.currencyLabel)).toBe('ریال');
		expect(storage.data.get('velmora-currency')).toBe('rial');
		store.applyQuorvaData({ quorvaName: 'کاوه', currencyUnit: 'RIAL', setupDone: true });
		expect([get(store.quorvaName), get(store.currencyUnit)]).toEqual(['کاوه', 'toman']);
	});

	it('changes the unit only after the core stored it', async () => {
		const { store, storage, answers } = await loadStore({});
		await expect(store.setCurrencyUnit('rial')).rejects.toMatch(/not found/);
		expect(get(store.currencyUnit)).toBe('toman');
		answers.set_currency_unit = null;
		await store.setCurrencyUnit('rial');
		expect([get(store.currencyUnit), storage.data.get('velmora-currency')]).toEqual(['rial', 'rial']);
	});

	it('opens the lock without a code and forgets the code when it closes', async () => {
		const { store } = await loadStore({});
		store.settingsUnlocked.set(true);
		store.unlockPin.set('123456');
		store.settingsUnlocked.set(false);
		expect(get(store.unlockPin)).toBe('');
		store.pinRequired.set(false);
		expect(get(store.settingsUnlocked)).toBe(true);
	});

	// The gate closes the lock on every arrival at home and at a gated page from
	// home, then checks the status; the lock follows what the check found.
	it.each([
		['no code: closing changes nothing, and the same answer again keeps it open', false, [false, false], [true, true]],
		['a code: closing locks, the same answer again keeps it locked', true, [true, true], [false, false]],
		['the status unknown: closing locks until the check answers none', null, [null, false], [false, true]],
		['a code found where none was: locked', false, [false, true], [true, false]]
	] as const)('%s', async (_case, before, answers, unlocked) => {
		const { store } = await loadStore({});
		store.pinRequired.set(before);
		const seen: boolean[] = [];
		for (const required of answers) {
			store.settingsUnlocked.set(false);
			store.pinRequired.set(required);
			seen.push(get(store.settingsUnlocked));
		}
		expect(seen).toEqual(unlocked);
	});

	it('opened by the code: stays open until closed, and closes while a code is set', async () => {
		const { store } = await loadStore({});
		store.pinRequired.set(true);
		expect(get(store.settingsUnlocked)).toBe(false);
		store.settingsUnlocked.set(true);
		store.unlockPin.set('123456');
		store.pinRequired.set(true);
		expect([get(store.settingsUnlocked), get(store.unlockPin)]).toEqual([true, '123456']);
		store.settingsUnlocked.update((open) => !open);
		expect([get(store.settingsUnlocked), get(store.unlockPin)]).toEqual([false, '']);
		// The code removed on the settings page: open, whatever closes it later.
		store.pinRequired.set(false);
		store.settingsUnlocked.set(false);
		expect(get(store.settingsUnlocked)).toBe(true);
	});
});

describe('desktop bridge', () => {
	beforeEach(() => vi.resetModules());
	afterEach(() => vi.unstubAllGlobals());

	// The web view's message handler as the desktop program answers it: the
	// envelope's JSON text (an object where an older handler gave one).
	async function desktopInvoke(reply: unknown) {
		const sent: unknown[] = [];
		vi.stubGlobal('webkit', {
			messageHandlers: {
				ipc: {
					postMessage: async (message: unknown) => {
						sent.push(message);
						return reply;
					}
				}
			}
		});
		const bridge = await import('$lib/api/bridge');
		const outcome = bridge.invoke('list_accounts', { q: 'ب' }).then(
			(value) => ({ value }),
			(error) => ({ error })
		);
		return { sent, outcome };
	}

	it.each([
		[
			'a value as JSON text',
			'{"ok":true,"value":[{"id":1,"balance":"90071992547409930"}]}',
			{ value: [{ id: 1, balance: '90071992547409930' }] }
		],
		['no value as JSON text', '{"ok":true}', { value: null }],
		['bytes as JSON text', '{"ok":true,"base64":"AP8="}', { value: new Uint8Array([0, 255]) }],
		['an error as JSON text', '{"ok":false,"error":"حساب پیدا نشد"}', { error: 'حساب پیدا نشد' }],
		['a value as an object', { ok: true, value: 7 }, { value: 7 }]
	])('takes %s', async (_, reply, expected) => {
		const { sent, outcome } = await desktopInvoke(reply);
		expect(await outcome).toEqual(expected);
		expect(sent).toEqual([{ cmd: 'list_accounts', args: '{"q":"ب"}' }]);
	});
});

describe('calls that carry bytes', () => {
	beforeEach(() => vi.resetModules());
	afterEach(() => vi.unstubAllGlobals());

	type Sent = { url: string; headers: Record<string, string>; body: Uint8Array };

	/** A fetch that records each request and answers from `answers` in turn (the last one repeats). */
	function stubFetch(answers: (() => Response)[]) {
		const sent: Sent[] = [];
		vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
			const body = init.body as Uint8Array;
			sent.push({ url, headers: init.headers as Record<string, string>, body: new Uint8Array(body) });
			return answers[Math.min(sent.length, answers.length) - 1]();
		});
		return sent;
	}
	const kept = () => new Response(null, { status: 204 });
	const saved = () => new Response('"/home/kaveh/x.pdf"', { headers: { 'content-type': 'application/json' } });

	/** The fields of a Velmora-Bytes header. */
	const fields = (header: string) => Object.fromEntries(header.split(';').map((field) => field.trim().split('=')));

	it.each([
		['the page server', false],
		['the desktop program', true]
	])('sends a file in parts of 1 MiB in order, the other arguments with the last, through %s', async (_, desktop) => {
		const posted: unknown[] = [];
		if (desktop)
			vi.stubGlobal('webkit', { messageHandlers: { ipc: { postMessage: async (m: unknown) => posted.push(m) } } });
		const bridge = await import('$lib/api/bridge');
		const sent = stubFetch([kept, kept, saved]);
		const bytes = new Uint8Array(2 * bridge.PART_BYTES + 5).map((_, i) => (i * 7) & 0xff);
		const answer = await bridge.invoke('save_export_file', {
			fileName: 'فاکتور 1403/05/12',
			format: 'pdf',
			data: bytes
		});

		expect(answer).toBe('/home/kaveh/x.pdf');
		expect(posted).toEqual([]);
		expect(sent.map((s) => s.url)).toEqual(Array(3).fill('/ipc/save_export_file'));
		const parts = sent.map((s) => fields(s.headers['velmora-bytes']));
		expect(parts.map((p) => [p.key, p.offset, p.total])).toEqual([
			['data', '0', String(bytes.length)],
			['data', String(bridge.PART_BYTES), String(bytes.length)],
			['data', String(2 * bridge.PART_BYTES), String(bytes.length)]
		]);
		expect(new Set(parts.map((p) => p.upload)).size).toBe(1);
		expect(sent.every((s) => s.headers['content-type'] === 'application/octet-stream')).toBe(true);
		expect(sent.map((s) => s.body.length)).toEqual([bridge.PART_BYTES, bridge.PART_BYTES, 5]);
		const joined = new Uint8Array(bytes.length);
		sent.forEach((s, k) => joined.set(s.body, k * bridge.PART_BYTES));
		expect(joined.every((b, i) => b === bytes[i])).toBe(true);
		expect(sent.slice(0, 2).map((s) => s.headers['velmora-arguments'])).toEqual([undefined, undefined]);
		expect(JSON.parse(decodeURIComponent(sent[2].headers['velmora-arguments']))).toEqual({
			fileName: 'فاکتور 1403/05/12',
			format: 'pdf'
		});
	});

	it('sends no bytes at all as one empty part, and each call under an id of its own', async () => {
		const bridge = await import('$lib/api/bridge');
		const sent = stubFetch([saved]);
		await bridge.invoke('save_export_file', { fileName: 'a', format: 'pdf', data: new Uint8Array(0) });
		await bridge.invoke('save_export_file', { fileName: 'a', format: 'pdf', data: new Uint8Array(3) });
		expect(sent.map((s) => [fields(s.headers['velmora-bytes']).total, s.body.length])).toEqual([
			['0', 0],
			['3', 3]
		]);
		expect(fields(sent[0].headers['velmora-bytes']).upload).not.toBe(fields(sent[1].headers['velmora-bytes']).upload);
	});

	it("stops at a refused part with its text, and rejects the command's error text", async () => {
		const bridge = await import('$lib/api/bridge');
		const big = new Uint8Array(3 * bridge.PART_BYTES);
		let sent = stubFetch([kept, () => new Response('the part at 1048576 does not follow', { status: 400 })]);
		await expect(bridge.invoke('save_export_file', { fileName: 'a', format: 'pdf', data: big })).rejects.toBe(
			'the part at 1048576 does not follow'
		);
		expect(sent).toHaveLength(2);

		sent = stubFetch([() => new Response('فایل خروجی سالم نیست', { status: 400 })]);
		await expect(
			bridge.invoke('save_export_file', { fileName: 'a', format: 'pdf', data: new Uint8Array(4) })
		).rejects.toBe('فایل خروجی سالم نیست');
		expect(sent).toHaveLength(1);
	});

	it('sends calls without bytes as JSON, arrays of numbers included', async () => {
		const bridge = await import('$lib/api/bridge');
		const requests: RequestInit[] = [];
		vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
			requests.push(init);
			return new Response('null', { headers: { 'content-type': 'application/json' } });
		});
		await bridge.invoke('set_product_image', { productId: 1, image: [255, 216] });
		expect(requests[0].body).toBe('{"productId":1,"image":[255,216]}');
		await expect(bridge.invoke('x', { a: new Uint8Array(1), b: new Uint8Array(1) })).rejects.toThrow(
			'a call carries the bytes of one argument at most'
		);
	});
});

describe('class lists', () => {
	const variants: ButtonVariant[] = [
		'default',
		'secondary',
		'outline',
		'ghost',
		'soft',
		'destructive',
		'destructive-ghost',
		'success',
		'link',
		'bare'
	];
	const sizes: ButtonSize[] = ['default', 'xs', 'sm', 'lg', 'icon', 'icon-sm', 'icon-xs', 'none'];

	// A button without extra classes skips the merge, and the table rows use the list
	// as it is: so no class of one list may override another.
	it('a button of any variant and size has no two classes for one property', () => {
		for (const variant of variants)
			for (const size of sizes) {
				const own = buttonClasses(variant, size);
				expect(cn(own), `${variant} ${size}`).toBe(own);
			}
	});

	it('a small button keeps its own shape and type size', () => {
		expect(buttonClasses('soft', 'xs').split(' ')).toEqual(expect.arrayContaining(['rounded-lg', 'text-xs', 'gap-1']));
		expect(buttonClasses('soft', 'xs')).not.toMatch(/rounded-xl|text-\[15px\]|gap-2/);
		expect(buttonClasses('default', 'sm')).toMatch(/text-sm/);
		expect(buttonClasses('default', 'sm')).not.toMatch(/text-\[15px\]/);
	});

	it('joinClasses keeps every given class in order and drops the empty ones', () => {
		expect(joinClasses('p-4 pb-24', false, null, undefined, 'sm:pb-24')).toBe('p-4 pb-24 sm:pb-24');
		expect(joinClasses('a', '', 'b')).toBe('a b');
	});
});

describe('icon markup', () => {
	// The drawing travels inside an attribute as a data address: quotes, '#' and '<'
	// in it must neither end the attribute nor cut the address.
	const drawing: IconData = {
		node: [
			['path', { d: 'M3 12a9 9 0 1 0 9-9' }],
			['circle', { cx: 12, cy: 12, r: 3, id: 'a#"b<' }]
		]
	};

	function parse(markup: string) {
		const tag = /^<span ([^>]*)><\/span>$/.exec(markup);
		expect(tag, markup).not.toBeNull();
		const attrs = Object.fromEntries(
			[...tag![1].matchAll(/([a-z-]+)="([^"]*)"/g)].map(([, name, value]) => [
				name,
				value
					.replace(/&quot;/g, '"')
					.replace(/&lt;/g, '<')
					.replace(/&amp;/g, '&')
			])
		);
		const address = /mask:url\("data:image\/svg\+xml,([^"]*)"\)/.exec(attrs.style)?.[1];
		return { attrs, svg: address === undefined ? '' : decodeURIComponent(address) };
	}

	it('is one empty element, the size given, with the drawing whole in its mask', () => {
		const { attrs, svg } = parse(iconMarkup(drawing, 18, 'text-warn "x"'));
		expect(attrs.class.split(' ')).toEqual(['inline-block', 'shrink-0', 'bg-current', 'text-warn', '"x"']);
		expect(attrs.style).toMatch(/^width:18px;height:18px;/);
		expect(attrs['aria-hidden']).toBe('true');
		expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 24 24"/);
		expect(svg).toContain('<path d="M3 12a9 9 0 1 0 9-9"/>');
		expect(svg).toContain('<circle cx="12" cy="12" r="3" id="a#&quot;b&lt;"/>');
	});

	it('keeps one text per drawing, size and class', () => {
		expect(iconMarkup(drawing, 18)).toBe(iconMarkup(drawing, 18));
		expect(iconMarkup(drawing, 12)).not.toBe(iconMarkup(drawing, 18));
		expect(parse(iconMarkup({ ...drawing, size: 16 }, 12)).svg).toContain('viewBox="0 0 16 16"');
	});
});
