// Party balances stay hidden while a pass code locks the pages.
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { balancesHidden, balancesHiddenFor } from '$lib/money/balancePrivacy';
import { pinRequired, settingsUnlocked } from '$lib/stores/settings';

describe('balances and the pass code', () => {
	it.each([
		['a pass code, locked (home)', true, false, true],
		['a pass code, unlocked', true, true, false],
		['no pass code, even with the lock closed', false, false, false],
		['not yet known, locked', null, false, true]
	])('%s', (_, required, unlocked, hidden) => {
		expect(balancesHiddenFor(required, unlocked)).toBe(hidden);
	});

	it('follows the lock as it opens and closes', () => {
		pinRequired.set(true);
		settingsUnlocked.set(false);
		expect(get(balancesHidden)).toBe(true);
		settingsUnlocked.set(true);
		expect(get(balancesHidden)).toBe(false);
		settingsUnlocked.set(false);
		expect(get(balancesHidden)).toBe(true);
	});
});
