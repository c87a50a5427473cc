// A scripted bridge and web storage for tests.
import { setTransport } from '$lib/api/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

/** Installs a transport answering from `handlers`; records every call. */
export function fakeBridge(handlers: Record<string, Handler>) {
	const calls: { cmd: string; args: Record<string, unknown> }[] = [];
	setTransport(async (cmd, args) => {
		calls.push({ cmd, args });
		const handler = handlers[cmd];
		if (!handler) throw `Command ${cmd} not found`;
		return handler(args);
	});
	return {
		calls,
		count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length
	};
}

export function memoryStorage(initial: Record<string, string> = {}) {
	const data = new Map(Object.entries(initial));
	return {
		data,
		getItem: (key: string) => data.get(key) ?? null,
		setItem: (key: string, value: string) => void data.set(key, String(value))
	};
}

/** A promise and the functions that settle it. */
export function deferred<T = unknown>() {
	let resolve!: (value: T) => void;
	let reject!: (error: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
