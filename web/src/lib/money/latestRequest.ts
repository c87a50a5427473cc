// A page that loads rows uses only the answer of its latest request: an
// answer (or a failure) that arrives after a newer request has been made is
// dropped, so a quick switch of month or party never shows the rows of the
// one before.

export type Latest<T> = { ok: true; value: T } | { ok: false; error: unknown };

export interface LatestLoader<A extends unknown[], T> {
	/** Loads; answers null when a newer request (or `cancel`) came meanwhile. */
	(...args: A): Promise<Latest<T> | null>;
	/** Drops the answer of every request under way. */
	cancel(): void;
}

export function latestOnly<A extends unknown[], T>(fetch: (...args: A) => Promise<T>): LatestLoader<A, T> {
	let number = 0;
	const load = async (...args: A): Promise<Latest<T> | null> => {
		const mine = ++number;
		try {
			const value = await fetch(...args);
			return mine === number ? { ok: true, value } : null;
		} catch (error) {
			return mine === number ? { ok: false, error } : null;
		}
	};
	return Object.assign(load, { cancel: () => void ++number });
}
