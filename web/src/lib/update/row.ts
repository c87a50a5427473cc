// The state of the settings page's update row and its two buttons. It lives as
// long as the page; the shared stores outlive it.
import { get, writable, type Readable } from 'svelte/store';
import { appVersion } from './platform';
import {
	availableUpdate,
	checkForUpdate,
	downloadPercent,
	installUpdate,
	offerOf,
	RestartFailedError,
	updateChecked,
	type UpdateProgress
} from './updateStore';
import { CHECK_FAILED, DONE, DOWNLOADING_SUFFIX, INSTALLING, INSTALL_FAILED, RESTART_FAILED } from './texts';

export interface UpdateRowState {
	/** The running version, null until read. */
	version: string | null;
	checking: boolean;
	installing: boolean;
	progress: UpdateProgress | null;
	error: string;
}

export interface UpdateRow extends Readable<UpdateRowState> {
	loadVersion(): Promise<void>;
	check(): Promise<void>;
	install(): Promise<void>;
}

export function createUpdateRow(): UpdateRow {
	const state = writable<UpdateRowState>({
		version: null,
		checking: false,
		installing: false,
		progress: null,
		error: ''
	});
	const patch = (next: Partial<UpdateRowState>) => state.update((s) => ({ ...s, ...next }));

	async function loadVersion() {
		try {
			const version = await appVersion();
			// A check of the row may have named the running version meanwhile.
			if (typeof version === 'string' && get(state).version === null) patch({ version });
		} catch {
			// The version stays unknown.
		}
	}

	async function check() {
		if (get(state).checking) return;
		patch({ checking: true, error: '' });
		availableUpdate.set(null);
		try {
			const update = await checkForUpdate();
			if (update) {
				patch({ version: update.currentVersion });
				availableUpdate.set(offerOf(update));
			}
			updateChecked.set(true);
		} catch {
			patch({ error: CHECK_FAILED });
		} finally {
			patch({ checking: false });
		}
	}

	async function install() {
		const offered = get(availableUpdate);
		if (!offered || get(state).installing) return;
		patch({ installing: true, error: '', progress: null });
		try {
			await installUpdate(offered.updateHandle, (progress) => patch({ progress }));
			// The restart ends this process; until then the row stays as it is.
		} catch (failure) {
			patch({
				error: failure instanceof RestartFailedError ? RESTART_FAILED : INSTALL_FAILED,
				installing: false,
				progress: null
			});
		}
	}

	return { subscribe: state.subscribe, loadVersion, check, install };
}

/** The running version as the row shows it. */
export function versionLabel(version: string | null): string {
	return version ? `v${version}` : '—';
}

/** The line under the progress bar: its data part (left to right) and its text. */
export function progressLine(progress: UpdateProgress): { figure: string; text: string } {
	switch (progress.stage) {
		case 'downloading':
			return {
				figure: progress.total > 0 ? `${downloadPercent(progress)}%` : '...',
				text: DOWNLOADING_SUFFIX
			};
		case 'installing':
			return { figure: '', text: INSTALLING };
		case 'done':
			return { figure: '', text: DONE };
	}
}

/** Whether release notes have anything but white space. */
export function hasNotes(body: string | undefined | null): boolean {
	return typeof body === 'string' && body.trim() !== '';
}
