// The update store: what the last check found, and the two operations the root
// layout and the settings row use. Both stores start empty at every load of the pages.
import { writable } from 'svelte/store';
import { checkUpdate, downloadAndInstall, relaunch, type UpdateHandle } from './platform';

export type { UpdateHandle } from './platform';

export interface AvailableUpdate {
	version: string;
	body?: string;
	updateHandle: UpdateHandle;
}

export type UpdateStage = 'downloading' | 'installing' | 'done';

export interface UpdateProgress {
	stage: UpdateStage;
	downloaded: number;
	total: number;
}

export const CHECK_TIMEOUT_MS = 30000;

export const availableUpdate = writable<AvailableUpdate | null>(null);
export const updateChecked = writable(false);

/** The update was installed; only starting the program again failed. */
export class RestartFailedError extends Error {
	constructor(readonly cause: unknown) {
		super('restart failed');
	}
}

export function offerOf(update: UpdateHandle): AvailableUpdate {
	return { version: update.version, body: update.body, updateHandle: update };
}

/** The updater's description of a newer version, or null; rejects when the check fails. */
export function checkForUpdate(): Promise<UpdateHandle | null> {
	return checkUpdate(CHECK_TIMEOUT_MS);
}

/**
 * Downloads and installs `update`, reporting each step, then restarts the program.
 * Rejects when the download or the installation fails, and with a
 * `RestartFailedError` when only the restart request failed.
 */
export async function installUpdate(
	update: UpdateHandle | null | undefined,
	onProgress?: (progress: UpdateProgress) => void
): Promise<void> {
	if (!update) return;
	let downloaded = 0;
	let total = 0;
	let settled = false;
	const report = (stage: UpdateStage) => onProgress?.({ stage, downloaded, total });
	try {
		await downloadAndInstall(update, (event) => {
			if (settled) return;
			if (event.event === 'Started') {
				const length = (event.data as { contentLength?: unknown } | undefined)?.contentLength;
				total = typeof length === 'number' && Number.isFinite(length) ? length : 0;
				report('downloading');
			} else if (event.event === 'Progress') {
				const chunk = (event.data as { chunkLength?: unknown } | undefined)?.chunkLength;
				downloaded += typeof chunk === 'number' && Number.isFinite(chunk) ? chunk : 0;
				report('downloading');
			} else if (event.event === 'Finished') {
				report('installing');
			}
		});
	} finally {
		settled = true;
	}
	report('done');
	try {
		await relaunch();
	} catch (failure) {
		throw new RestartFailedError(failure);
	}
}

/** The check at page load: records what it finds, shows nothing, drops failures. */
export function checkAtPageLoad(): Promise<void> {
	return checkForUpdate()
		.then((update) => {
			if (update) availableUpdate.set(offerOf(update));
			updateChecked.set(true);
		})
		.catch(() => {});
}

/** Percent of the download, halves up; 0 while the size is unknown. */
export function downloadPercent(progress: Pick<UpdateProgress, 'downloaded' | 'total'>): number {
	const { downloaded, total } = progress;
	if (!(total > 0)) return 0;
	// In whole numbers, so that exact halves round up.
	const percent = Math.floor((200 * downloaded + total) / (2 * total));
	return Math.min(100, Math.max(0, percent));
}
