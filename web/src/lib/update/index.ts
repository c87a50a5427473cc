// Update check and install: the shared stores, the operations and the settings row.
export {
	availableUpdate,
	updateChecked,
	checkForUpdate,
	installUpdate,
	checkAtPageLoad,
	downloadPercent,
	RestartFailedError,
	type AvailableUpdate,
	type UpdateHandle,
	type UpdateProgress
} from './updateStore';
export { default as UpdateRow } from './UpdateRow.svelte';
