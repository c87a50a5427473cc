// One piece of long work at a time on the settings page: a restore, or opening,
// rebuilding or leaving the sample shop. A restore must land in the real shop's
// file, so the sample shop cannot be switched while it runs, and no restore
// starts while the sample shop is being switched.
//
// The mark lives beyond the page: a restore goes on in the core when the user
// leaves the settings page, and the sample section stays disabled when they
// come back before it has ended.
import { get, writable } from 'svelte/store';

export type SettingsWork = 'restore' | 'open' | 'fresh' | 'real';

export const settingsWork = writable<SettingsWork | null>(null);

/** Takes the mark for this work; false (and nothing changes) while other work holds it. */
export function claimWork(work: SettingsWork): boolean {
	if (get(settingsWork) !== null) return false;
	settingsWork.set(work);
	return true;
}

/** Gives the mark back, if this work holds it. */
export function releaseWork(work: SettingsWork) {
	if (get(settingsWork) === work) settingsWork.set(null);
}
