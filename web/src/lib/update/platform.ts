// The shell's updater, process and app plugins as the update store uses them.
import { invoke } from '$lib/api/bridge';

/** The updater's description of an offered version. */
export interface UpdateHandle {
	/** The updater's own reference to the checked update. */
	rid: number;
	version: string;
	currentVersion: string;
	body?: string;
	date?: string;
}

/** One event of a running download, as the updater sends it. */
export type DownloadEvent =
	| { event: 'Started'; data?: { contentLength?: number } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' }
	| { event: string; data?: unknown };

type EventSink = (channel: number, event: DownloadEvent) => void;

const listeners = new Map<number, (event: DownloadEvent) => void>();
let nextChannel = 1;

// The native side calls this function of the page with each event of a download.
function ensureSink() {
	const host = globalThis as { __velmoraUpdaterEvent?: EventSink };
	if (host.__velmoraUpdaterEvent) return;
	Object.defineProperty(host, '__velmoraUpdaterEvent', {
		value: ((channel, event) => listeners.get(channel)?.(event)) satisfies EventSink,
		configurable: false,
		writable: false
	});
}

/** Asks the updater for a newer version: its description, or null when there is none. */
export function checkUpdate(timeout: number): Promise<UpdateHandle | null> {
	return invoke<UpdateHandle | null>('plugin:updater|check', { timeout }).then((found) => found ?? null);
}

/**
 * Downloads and installs a checked update; `onEvent` hears the download's events
 * until the call settles, and none after.
 */
export async function downloadAndInstall(update: UpdateHandle, onEvent: (event: DownloadEvent) => void) {
	ensureSink();
	const channel = nextChannel++;
	listeners.set(channel, onEvent);
	try {
		await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel });
	} finally {
		listeners.delete(channel);
	}
}

/** Ends the process and starts the program again. */
export function relaunch(): Promise<unknown> {
	return invoke('plugin:process|restart', {});
}

/** The running program's version as the shell reports it. */
export function appVersion(): Promise<string> {
	return invoke<string>('plugin:app|version', {});
}
