// The four shared lists, reloaded whenever data changes.
import { writable } from 'svelte/store';
import { commandApi, DATA_CHANGED_EVENT } from '$lib/api/commandApi';
import { normalizePersianLetters, toLatinDigits } from '$lib/format/letters';
import type { Account, Category, Party, Product } from '$lib/api/types';

export type { Account, Category, Party, Product } from '$lib/api/types';

export const accounts = writable<Account[]>([]);
export const categories = writable<Category[]>([]);
export const parties = writable<Party[]>([]);
export const products = writable<Product[]>([]);

let listening = false;
let running: Promise<void> | null = null;
let again = false;

async function reloadRound() {
	const take = <T>(request: Promise<T[]>, store: { set(v: T[]): void }) =>
		request.then((rows) => store.set(Array.isArray(rows) ? rows : []));
	await Promise.all([
		take(commandApi.listAccounts(), accounts),
		take(commandApi.listCategories(), categories),
		take(commandApi.listParties(), parties),
		take(commandApi.listProducts(), products)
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
		(row) =>
			norm(row.name).includes(q) || String(row.phone ?? '').includes(q) || norm(row.code).includes(q)
	);
}
