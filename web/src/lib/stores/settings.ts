// Display preferences, shop name and currency unit, and the pass-code lock state.
import { derived, get, writable, type Writable } from 'svelte/store';
import { invoke } from '$lib/api/bridge';
import { getQuorvaData, settingsApi, type QuorvaData } from '$lib/api/settingsApi';
import { accentTextColour as textColourFor, applyAccent, type ThemeName } from '$lib/theme/accent';
import {
	DEFAULT_SHOP_NAME,
	KEYS,
	readAccent,
	readCurrency,
	readName,
	readScale,
	readTheme,
	webStorage,
	writeKey,
	type CurrencyUnit
} from './storage';

export { DEFAULT_SHOP_NAME };
export const currencyLabels: Record<CurrencyUnit, string> = { toman: 'تومان', rial: 'ریال' };

const storage = webStorage();
const hasDocument = typeof document !== 'undefined';
const windowSize = typeof window !== 'undefined' ? window : { innerWidth: 1920, innerHeight: 1080 };

export const accentColor = writable(readAccent(storage));
export const themeMode = writable<ThemeName>(readTheme(storage));
export const interfaceScale = writable(readScale(storage, windowSize));
export const quorvaName = writable(readName(storage));
export const currencyUnit = writable<CurrencyUnit>(readCurrency(storage));
export const currencyLabel = derived(currencyUnit, (unit) => currencyLabels[unit]);
export const pinRequired = writable<boolean | null>(null);
export const unlockPin = writable('');

// Whether the pass code has opened the lock since it last closed.
const openedByCode = writable(false);

/**
 * Whether the pages behind the lock are open: always while no pass code is set
 * (`pinRequired` false), otherwise from the moment the code opened the lock
 * until it closes again. Setting it false closes the lock, which leaves the
 * pages open while no code is set; setting it true opens it.
 */
export const settingsUnlocked: Writable<boolean> = {
	subscribe: derived([pinRequired, openedByCode], ([required, opened]) => required === false || opened).subscribe,
	set: (open: boolean) => openedByCode.set(open),
	update: (change: (open: boolean) => boolean) => openedByCode.set(change(get(settingsUnlocked)))
};

settingsUnlocked.subscribe((open) => {
	if (!open) unlockPin.set('');
});

/**
 * Starts what the settings do outside their stores: the theme, brand colour and
 * scale on the document and in web storage, and the shop name as the window's
 * title (the one place that sets it). The root layout starts it once; importing
 * this module touches nothing. Gives the stop.
 */
export function startSettingsEffects(): () => void {
	// The first name is the one kept in web storage, which is the previous
	// shop's right after the sample shop was opened or left: it titles the
	// document at once, but the window keeps the title the core gave it from
	// the shop's own file, until the core's answer (or a rename) names the shop.
	let storedName = true;
	const stops = [
		accentColor.subscribe((colour) => {
			if (hasDocument) applyAccent(colour, get(themeMode));
			writeKey(storage, KEYS.accent, colour);
		}),
		themeMode.subscribe((theme) => {
			if (hasDocument) {
				const root = document.documentElement;
				root.classList.toggle('light', theme === 'light');
				root.classList.toggle('dark', theme === 'dark');
				root.style.colorScheme = theme;
				root.style.removeProperty('background');
				root.style.removeProperty('background-color');
				applyAccent(get(accentColor), theme);
			}
			writeKey(storage, KEYS.theme, theme);
		}),
		interfaceScale.subscribe((scale) => {
			if (hasDocument) document.documentElement.style.fontSize = `${(scale / 100) * 16}px`;
			writeKey(storage, KEYS.scale, String(scale));
		}),
		quorvaName.subscribe((name) => {
			void showTitle(name, !storedName);
			storedName = false;
		})
	];
	return () => stops.forEach((stop) => stop());
}

/** Sets the document title and, unless told not to, the main window's title; failures are ignored. */
async function showTitle(name: string, windowToo: boolean) {
	const title = name.trim() || readName(storage);
	if (hasDocument) document.title = title;
	if (!windowToo) return;
	try {
		await invoke('set_window_title', { title });
	} catch {
		// The title is cosmetic; the core sets it again on the next start.
	}
}

export function applyQuorvaData(data: QuorvaData) {
	const name = data.quorvaName?.trim() || readName(storage);
	quorvaName.set(name);
	writeKey(storage, KEYS.name, name);
	const unit: CurrencyUnit = data.currencyUnit === 'rial' ? 'rial' : 'toman';
	currencyUnit.set(unit);
	writeKey(storage, KEYS.currency, unit);
}

export async function loadQuorvaSettings(data?: QuorvaData) {
	applyQuorvaData(data ?? (await getQuorvaData()));
}

export async function renameQuorva(name: string): Promise<string> {
	const chosen = name.trim() || DEFAULT_SHOP_NAME;
	writeKey(storage, KEYS.name, chosen);
	const answer = await settingsApi.setQuorvaName(chosen);
	const kept = typeof answer === 'string' && answer ? answer : chosen;
	quorvaName.set(kept);
	writeKey(storage, KEYS.name, kept);
	return kept;
}

export async function setCurrencyUnit(unit: CurrencyUnit) {
	await settingsApi.setCurrencyUnitCommand(unit);
	currencyUnit.set(unit);
	writeKey(storage, KEYS.currency, unit);
}

export function accentTextColour(): string {
	return textColourFor(get(accentColor));
}
