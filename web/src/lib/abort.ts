// Stops asynchronous work of a component once the component is gone.
import { onDestroy } from 'svelte';

const abortError = () => new DOMException('The operation was aborted', 'AbortError');

export function abortOnDestroy() {
	const controller = new AbortController();
	onDestroy(() => controller.abort());
	return {
		get signal() {
			return controller.signal;
		},
		isAborted: () => controller.signal.aborted,
		abort: (reason?: unknown) => controller.abort(reason)
	};
}

export function abortable<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
	if (!signal) return promise;
	if (signal.aborted) return Promise.reject(abortError());
	return new Promise<T>((resolve, reject) => {
		const onAbort = () => reject(abortError());
		signal.addEventListener('abort', onAbort, { once: true });
		promise.then(
			(value) => {
				signal.removeEventListener('abort', onAbort);
				resolve(value);
			},
			(error) => {
				signal.removeEventListener('abort', onAbort);
				reject(error);
			}
		);
	});
}

export function isAbortError(value: unknown): boolean {
	return value !== null && typeof value === 'object' && (value as { name?: unknown }).name === 'AbortError';
}
