import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { render } from 'svelte/server';
import {
	availableUpdate,
	checkAtPageLoad,
	downloadPercent,
	installUpdate,
	RestartFailedError,
	updateChecked,
	type UpdateHandle,
	type UpdateProgress
} from '$lib/update/updateStore';
import { createUpdateRow, progressLine, type UpdateRow, type UpdateRowState } from '$lib/update/row';
import UpdateRowView from '$lib/update/UpdateRow.svelte';
import { CHECK_FAILED, INSTALL_FAILED, NOTES_HEADING, RESTART_FAILED, UP_TO_DATE } from '$lib/update/texts';
import { deferred, fakeBridge, flush, type Handler } from './fakes';

const handle = (over: Partial<UpdateHandle> = {}): UpdateHandle => ({
	rid: 1,
	version: '1.0.2',
	currentVersion: '1.0.1',
	body: 'رفع اشکال',
	date: '2025-02-01T00:00:00Z',
	...over
});

type Sink = (channel: number, event: unknown) => void;
const sendEvent = (channel: unknown, event: unknown) =>
	(globalThis as unknown as { __velmoraUpdaterEvent: Sink }).__velmoraUpdaterEvent(channel as number, event);

/** A download that sends `events` through the page's event function, then settles. */
function downloading(events: unknown[], outcome: 'ok' | 'fail' = 'ok'): Handler {
	return async (args) => {
		for (const event of events) sendEvent(args.onEvent, event);
		if (outcome === 'fail') throw 'the package signature does not verify';
		return null;
	};
}

beforeEach(() => {
	availableUpdate.set(null);
	updateChecked.set(false);
});
afterEach(() => fakeBridge({}));

describe('installUpdate', () => {
	it('reports each download event as a progress record, then restarts', async () => {
		const bridge = fakeBridge({
			'plugin:updater|download_and_install': downloading([
				{ event: 'Started', data: { contentLength: 1000 } },
				{ event: 'Progress', data: { chunkLength: 333 } },
				{ event: 'Something', data: {} },
				{ event: 'Progress', data: { chunkLength: 667 } },
				{ event: 'Finished' }
			]),
			'plugin:process|restart': () => null
		});
		const seen: UpdateProgress[] = [];
		await installUpdate(handle({ rid: 9 }), (p) => seen.push(p));
		expect(seen).toEqual([
			{ stage: 'downloading', downloaded: 0, total: 1000 },
			{ stage: 'downloading', downloaded: 333, total: 1000 },
			{ stage: 'downloading', downloaded: 1000, total: 1000 },
			{ stage: 'installing', downloaded: 1000, total: 1000 },
			{ stage: 'done', downloaded: 1000, total: 1000 }
		]);
		expect(bridge.calls.map((c) => c.cmd)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
		expect(bridge.calls[0].args.rid).toBe(9);
	});

	it('takes an unannounced size as 0 and ignores events of other downloads and late ones', async () => {
		let channel = 0;
		fakeBridge({
			'plugin:updater|download_and_install': async (args) => {
				channel = args.onEvent as number;
				sendEvent(channel, { event: 'Started', data: {} });
				sendEvent(channel + 1000, { event: 'Progress', data: { chunkLength: 50 } });
				sendEvent(channel, { event: 'Progress', data: { chunkLength: 10 } });
				return null;
			},
			'plugin:process|restart': () => {
				sendEvent(channel, { event: 'Progress', data: { chunkLength: 99 } });
				return null;
			}
		});
		const seen: UpdateProgress[] = [];
		await installUpdate(handle(), (p) => seen.push(p));
		expect(seen).toEqual([
			{ stage: 'downloading', downloaded: 0, total: 0 },
			{ stage: 'downloading', downloaded: 10, total: 0 },
			{ stage: 'done', downloaded: 10, total: 0 }
		]);
	});

	it('does nothing without an update', async () => {
		const bridge = fakeBridge({});
		await installUpdate(null);
		await installUpdate(undefined);
		expect(bridge.calls).toEqual([]);
	});

	it('rejects a failed download without restarting, and names a failed restart apart', async () => {
		const failing = fakeBridge({
			'plugin:updater|download_and_install': downloading([{ event: 'Started' }], 'fail'),
			'plugin:process|restart': () => null
		});
		await expect(installUpdate(handle())).rejects.toBe('the package signature does not verify');
		expect(failing.count('plugin:process|restart')).toBe(0);

		fakeBridge({
			'plugin:updater|download_and_install': downloading([{ event: 'Finished' }]),
			'plugin:process|restart': () => {
				throw 'restart refused';
			}
		});
		const seen: string[] = [];
		const failure = await installUpdate(handle(), (p) => seen.push(p.stage)).catch((e) => e);
		expect(failure).toBeInstanceOf(RestartFailedError);
		expect(seen).toEqual(['installing', 'done']);
	});
});

describe('download percent', () => {
	it.each([
		[333, 1000, 33],
		[145, 1000, 15], // an exact half rounds up, though 145/1000*100 is just below 14.5
		[1, 8, 13],
		[1000, 1000, 100],
		[0, 1000, 0],
		[500, 0, 0]
	])('%d of %d bytes is %d %%', (downloaded, total, percent) => {
		expect(downloadPercent({ downloaded, total })).toBe(percent);
	});

	it.each([
		[{ stage: 'downloading', downloaded: 333, total: 1000 }, '33%', ' — در حال دانلود'],
		[{ stage: 'downloading', downloaded: 333, total: 0 }, '...', ' — در حال دانلود'],
		[{ stage: 'installing', downloaded: 1, total: 1 }, '', 'در حال نصب...'],
		[{ stage: 'done', downloaded: 1, total: 1 }, '', 'تمام شد — در حال راهاندازی مجدد...']
	] as const)('line under the bar for %j', (progress, figure, text) => {
		expect(progressLine(progress)).toEqual({ figure, text });
	});
});

describe('check at page load', () => {
	it.each([
		['an update', () => handle(), '1.0.2', true],
		['nothing newer', () => null, null, true],
		['a failure', () => Promise.reject('offline'), null, false]
	])('after %s', async (_, answer, offered, checked) => {
		const bridge = fakeBridge({ 'plugin:updater|check': answer });
		await checkAtPageLoad();
		expect(get(availableUpdate)?.version ?? null).toBe(offered);
		expect(get(updateChecked)).toBe(checked);
		expect(bridge.calls[0].args).toEqual({ timeout: 30000 });
	});
});

describe('settings row', () => {
	it('clears the offer while checking, shows it again when found, and names the running version', async () => {
		availableUpdate.set({ version: '1.0.2', updateHandle: handle() });
		const answer = deferred<UpdateHandle | null>();
		const bridge = fakeBridge({
			'plugin:updater|check': () => answer.promise,
			'plugin:app|version': () => '1.0.0'
		});
		const row = createUpdateRow();
		await row.loadVersion();
		expect(get(row).version).toBe('1.0.0');

		const first = row.check();
		void row.check(); // ignored while the first runs
		expect(get(availableUpdate)).toBeNull();
		expect(get(row).checking).toBe(true);
		answer.resolve(handle({ currentVersion: '1.0.1', version: '1.0.3' }));
		await first;
		expect(bridge.count('plugin:updater|check')).toBe(1);
		expect(get(row)).toMatchObject({ version: '1.0.1', checking: false, error: '' });
		expect(get(availableUpdate)?.version).toBe('1.0.3');
		expect(get(updateChecked)).toBe(true);
	});

	it('shows the fixed sentence when a check fails and keeps updateChecked', async () => {
		fakeBridge({
			'plugin:updater|check': () => Promise.reject('fetching failed: Could not resolve host'),
			'plugin:app|version': () => Promise.reject('no shell')
		});
		const row = createUpdateRow();
		await row.loadVersion();
		await row.check();
		expect(get(row)).toMatchObject({ version: null, error: CHECK_FAILED, checking: false });
		expect(get(updateChecked)).toBe(false);
	});

	it.each([
		['download', 'fail', 'ok', INSTALL_FAILED],
		['restart', 'ok', 'fail', RESTART_FAILED]
	] as const)('a failed %s ends the install with its sentence', async (_, download, restart, sentence) => {
		availableUpdate.set({ version: '1.0.2', updateHandle: handle() });
		fakeBridge({
			'plugin:updater|download_and_install': downloading([{ event: 'Started', data: { contentLength: 10 } }], download),
			'plugin:process|restart': () => (restart === 'fail' ? Promise.reject('no') : null)
		});
		const row = createUpdateRow();
		await row.install();
		expect(get(row)).toMatchObject({ installing: false, progress: null, error: sentence });
	});

	it('stays installing until the restart ends the process, and installs once', async () => {
		availableUpdate.set({ version: '1.0.2', updateHandle: handle() });
		const download = deferred<null>();
		const bridge = fakeBridge({
			'plugin:updater|download_and_install': async (args) => {
				sendEvent(args.onEvent, { event: 'Started', data: { contentLength: 1000 } });
				sendEvent(args.onEvent, { event: 'Progress', data: { chunkLength: 333 } });
				return download.promise;
			},
			'plugin:process|restart': () => null
		});
		const row = createUpdateRow();
		const running = row.install();
		await flush();
		expect(get(row)).toMatchObject({
			installing: true,
			progress: { stage: 'downloading', downloaded: 333, total: 1000 }
		});
		await row.install();
		download.resolve(null);
		await running;
		expect(bridge.count('plugin:updater|download_and_install')).toBe(1);
		expect(get(row)).toMatchObject({ installing: true, error: '', progress: { stage: 'done' } });
	});

	it('does nothing when no update is offered', async () => {
		const bridge = fakeBridge({});
		const row = createUpdateRow();
		await row.install();
		expect(bridge.calls).toEqual([]);
		expect(get(row).installing).toBe(false);
	});
});

describe('settings row markup', () => {
	const fixedRow = (state: Partial<UpdateRowState>): UpdateRow => ({
		...writable<UpdateRowState>({
			version: '1.0.1',
			checking: false,
			installing: false,
			progress: null,
			error: '',
			...state
		}),
		loadVersion: async () => {},
		check: async () => {},
		install: async () => {}
	});
	const html = (state: Partial<UpdateRowState> = {}) => render(UpdateRowView, { props: { row: fixedRow(state) } }).body;

	it('shows release notes as text, never as markup', () => {
		availableUpdate.set({
			version: '1.0.2',
			body: '<img src=x onerror="alert(1)">\nخط دوم',
			updateHandle: handle()
		});
		const page = html();
		expect(page).not.toContain('<img');
		expect(page).toContain('&lt;img src=x onerror="alert(1)">\nخط دوم');
		expect(page).toContain(NOTES_HEADING);
	});

	it.each([[''], ['  \n\t '], [undefined]])('leaves out the notes heading for notes %j', (body) => {
		availableUpdate.set({ version: '1.0.2', body, updateHandle: handle() });
		const page = html();
		expect(page).toContain('v1.0.2');
		expect(page).not.toContain(NOTES_HEADING);
	});

	it('says up to date only after a successful check found nothing', () => {
		expect(html()).not.toContain(UP_TO_DATE);
		updateChecked.set(true);
		expect(html()).toContain(UP_TO_DATE);
		expect(html({ error: CHECK_FAILED })).not.toContain(UP_TO_DATE);
	});

	it('disables the check button while an install runs', () => {
		availableUpdate.set({ version: '1.0.2', updateHandle: handle() });
		const checkButton = (page: string) => page.match(/<button[^>]*>(?:(?!<\/button>)[\s\S])*بررسی بهروزرسانی/)![0];
		expect(checkButton(html())).not.toMatch(/\sdisabled(?=[\s>=])/);
		expect(
			checkButton(html({ installing: true, progress: { stage: 'downloading', downloaded: 1, total: 2 } }))
		).toMatch(/\sdisabled(?=[\s>=])/);
	});
});
