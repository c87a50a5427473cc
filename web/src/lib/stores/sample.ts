// The sample shop's status and the switches between it and the real shop.
import { get, writable } from 'svelte/store';
import { settingsApi, type SampleStatus } from '$lib/api/settingsApi';

export const sampleStatus = writable<SampleStatus | null>(null);

export async function refreshSampleStatus() {
	sampleStatus.set(await settingsApi.getSampleStatus());
}

export function reloadHome() {
	location.hash = '#/';
	location.reload();
}

export async function openSample(fresh = false) {
	await settingsApi.openSampleCommand(fresh);
	reloadHome();
}

export async function leaveSample() {
	await settingsApi.leaveSampleCommand();
	reloadHome();
}

export async function dismissSampleWelcome() {
	await settingsApi.leaveSampleCommand();
	const status = get(sampleStatus);
	if (status) sampleStatus.set({ ...status, welcomeDue: false, active: false });
}
