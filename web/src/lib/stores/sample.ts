// The sample shop's status and the switches between it and the real shop.
import { get, writable } from 'svelte/store';
import { settingsApi, type SampleStatus } from '$lib/api/settingsApi';
import { runThenReload } from './reload';

/** On the busy layer while the sample shop is opened or built. */
export const SAMPLE_OPENING = 'در حال آماده کردن فروشگاه نمونه...';
/** On the busy layer while the pages go back to the real shop. */
export const SAMPLE_LEAVING = 'در حال رفتن به اطلاعات واقعی…';

export const sampleStatus = writable<SampleStatus | null>(null);

export async function refreshSampleStatus() {
	sampleStatus.set(await settingsApi.getSampleStatus());
}

// Switching shops reloads the document at home; until then the window takes
// no input, which the reload would lose.
export function openSample(fresh = false) {
	return runThenReload(SAMPLE_OPENING, () => settingsApi.openSampleCommand(fresh), { home: true });
}

export function leaveSample() {
	return runThenReload(SAMPLE_LEAVING, () => settingsApi.leaveSampleCommand(), { home: true });
}

export async function dismissSampleWelcome() {
	await settingsApi.leaveSampleCommand();
	const status = get(sampleStatus);
	if (status) sampleStatus.set({ ...status, welcomeDue: false, active: false });
}
