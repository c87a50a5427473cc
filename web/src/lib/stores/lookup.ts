// The four shared lists, reloaded whenever data changes.
import { derived, writable, type Readable } from 'svelte/store';
import { errorText } from '$lib/api/bridge';
import { commandApi, DATA_CHANGED_EVENT } from '$lib/api/commandApi';
import { normalizePersianLetters, toLatinDigits } from '$lib/format/letters';
import type { Account, Category, Party, Product } from '$lib/api/types';

export type { Account, Category, Party, Product } from '$lib/api/types';

export const accounts = writable<Account[]>([]);
export const categories = writable<Category[]>([]);
export const parties = writable<Party[]>([]);
export const products = writable<Product[]>([]);

export type LookupList = 'accounts' | 'categories' | 'parties' | 'products';

/**
 * How the latest load of a list went: `failure` is the core's text while the
 * latest load failed (the list keeps the rows it had), and `loaded` tells
 * whether any load of it has succeeded, so that the rows mean something.
 */
export interface ListLoad {
	failure: string | null;
	loaded: boolean;
}

/**
 * Whether a list has nothing to show: its latest load failed and none has
 * succeeded yet. Its figures then read "—" rather than zeros; after a good load
 * the rows and figures of that load stay.
 */
export const nothingLoaded = (load: ListLoad): boolean => load.failure !== null && !load.loaded;

const notYet: ListLoad = { failure: null, loaded: false };
const loads = writable<Record<LookupList, ListLoad>>({
	accounts: notYet,
	categories: notYet,
	parties: notYet,
	products: notYet
});

/** How the latest load of one list went. */
export function listLoad(list: LookupList): Readable<ListLoad> {
	return derived(loads, (all) => all[list]);
}

let listening = false;
let running: Promise<void> | null = null;
let again = false;

async function reloadRound() {
	const take = <T>(list: LookupList, request: Promise<T[]>, store: { set(v: T[]): void }) =>
		request.then(
			(rows) => {
				store.set(Array.isArray(rows) ? rows : []);
				loads.update((all) => ({ ...all, [list]: { failure: null, loaded: true } }));
			},
			(failure) => {
				loads.update((all) => ({ ...all, [list]: { ...all[list], failure: errorText(failure) } }));
				throw failure;
			}
		);
	await Promise.all([
		take('accounts', commandApi.listAccounts(), accounts),
		take('categories', commandApi.listCategories(), categories),
		take('parties', commandApi.listParties(), parties),
		take('products', commandApi.listProducts(), products)
	]);
}

/** Starts a reload, or marks the running one for one more round. Never rejects. */
export function reloadLookups(): Promise<void> {
	if (running) {
		again = true;
		return running;
	}
	running = (async () => {
		do {
			again = false;
			try {
				await reloadRound();
			} catch {
				// Keep the previous lists.
			}
		} while (again);
		running = null;
	})();
	return running;
}

/** Settles when the reload under way (if any) has ended. */
export function settledLookups(): Promise<void> {
	return running ?? Promise.resolve();
}

export function ensureLookups(): Promise<void> {
	if (!listening && typeof addEventListener === 'function') {
		listening = true;
		addEventListener(DATA_CHANGED_EVENT, () => void reloadLookups());
	}
	return reloadLookups();
}

interface Searchable {
	name?: unknown;
	phone?: unknown;
	code?: unknown;
}

export function filterByQuery<T extends Searchable>(list: T[], query: string): T[] {
	const q = normalizePersianLetters(toLatinDigits(query)).trim().toLowerCase();
	if (!q) return list;
	const norm = (v: unknown) => normalizePersianLetters(String(v ?? '')).toLowerCase();
	return list.filter(
		(row) => norm(row.name).includes(q) || String(row.phone ?? '').includes(q) || norm(row.code).includes(q)
	);
}
