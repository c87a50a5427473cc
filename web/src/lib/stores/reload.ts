// Work that ends in a reload of the whole document: a restore, and opening,
// rebuilding or leaving the sample shop. Every list, store and cache of the
// pages holds the old file's rows and ids, so the document is read again once
// the work has succeeded.
//
// From the start of such work until the reload, the window takes no input:
// whatever was typed meanwhile would be thrown away by the reload. `heldFor`
// names the work while it runs, and the root layout's busy layer covers every
// page, dialog and notice (BusyLayer). A refusal lifts the hold again and
// reaches the caller, which shows it. A notice meant for after the reload
// waits in session storage, and the root layout shows it wherever the
// document comes back.
import { writable } from 'svelte/store';

/** What the window is busy with, shown on the busy layer; null while it takes input. */
export const heldFor = writable<string | null>(null);

export interface ReloadOptions {
	/** A success notice to show once the document is back. */
	notice?: string;
	/** Come back at home instead of where the work started. */
	home?: boolean;
}

export interface NoticeStorage {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem(key: string): void;
}

const NOTICE_KEY = 'velmora-reload-notice';

const sessionNotices = (): NoticeStorage | null => (typeof sessionStorage === 'undefined' ? null : sessionStorage);

/**
 * Holds the window while `work` runs, then reloads the document (at home when
 * told). A failure lifts the hold and is thrown on unchanged; nothing reloads.
 */
export async function runThenReload(
	label: string,
	work: () => Promise<unknown>,
	{ notice, home = false }: ReloadOptions = {}
): Promise<void> {
	heldFor.set(label);
	try {
		await work();
	} catch (failure) {
		heldFor.set(null);
		throw failure;
	}
	if (notice) leaveReloadNotice(sessionNotices(), notice);
	if (home) location.hash = '#/';
	location.reload();
}

export function leaveReloadNotice(storage: NoticeStorage | null, text: string) {
	try {
		storage?.setItem(NOTICE_KEY, text);
	} catch {
		// Without session storage the notice is lost; the work itself is done.
	}
}

/** The notice left before the reload, once; null when there is none. */
export function takeReloadNotice(storage: NoticeStorage | null = sessionNotices()): string | null {
	try {
		const text = storage?.getItem(NOTICE_KEY) ?? null;
		if (text !== null) storage?.removeItem(NOTICE_KEY);
		return text;
	} catch {
		return null;
	}
}
