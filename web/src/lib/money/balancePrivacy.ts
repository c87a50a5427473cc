// Party balances are for the eyes of whoever holds the pass code. The home
// page is never locked, and the dialogs it opens (the money-row editor and the
// party picker inside it) would otherwise show every party's balance there.
import { derived } from 'svelte/store';
import { pinRequired, settingsUnlocked } from '$lib/stores/settings';

/**
 * Whether balances must stay hidden: a pass code is set (or not yet known to
 * be absent) and the pages are locked.
 */
export function balancesHiddenFor(required: boolean | null, unlocked: boolean): boolean {
	return required !== false && !unlocked;
}

export const balancesHidden = derived([pinRequired, settingsUnlocked], ([required, unlocked]) =>
	balancesHiddenFor(required, unlocked)
);
