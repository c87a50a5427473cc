// Display preferences and copies of the shop name and unit kept in web storage.
import { DEFAULT_ACCENT, brandColourOrDefault, type ThemeName } from '$lib/theme/accent';

export const DEFAULT_SHOP_NAME = 'ولمورا';

export const KEYS = {
	accent: 'velmora-accent-v4',
	theme: 'velmora-theme-v5',
	scale: 'velmora-scale',
	name: 'velmora-name',
	currency: 'velmora-currency'
} as const;

export type CurrencyUnit = 'toman' | 'rial';

export interface KeyValueStore {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
}

/** Web storage, or nothing when the view refuses it. */
export function webStorage(): KeyValueStore | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		return null;
	}
}

function read(storage: KeyValueStore | null, key: string): string | null {
	try {
		return storage?.getItem(key) ?? null;
	} catch {
		return null;
	}
}

export function writeKey(storage: KeyValueStore | null, key: string, value: string) {
	try {
		storage?.setItem(key, value);
	} catch {
		// Storage full or refused: the value still applies for this visit.
	}
}

/** A stored colour that is not "#" and six hex digits would tint with NaN. */
export function readAccent(storage: KeyValueStore | null): string {
	const stored = read(storage, KEYS.accent);
	return stored === null ? DEFAULT_ACCENT : brandColourOrDefault(stored);
}

export function readTheme(storage: KeyValueStore | null): ThemeName {
	return read(storage, KEYS.theme) === 'light' ? 'light' : 'dark';
}

export function readScale(
	storage: KeyValueStore | null,
	windowSize: { innerWidth: number; innerHeight: number }
): number {
	const stored = read(storage, KEYS.scale);
	if (stored !== null) {
		const n = Number(stored);
		return Number.isFinite(n) && n >= 80 && n <= 120 ? n : 100;
	}
	return windowSize.innerHeight <= 800 || windowSize.innerWidth <= 1366 ? 90 : 100;
}

export function readName(storage: KeyValueStore | null): string {
	const stored = read(storage, KEYS.name)?.trim();
	return stored ? stored : DEFAULT_SHOP_NAME;
}

export function readCurrency(storage: KeyValueStore | null): CurrencyUnit {
	return read(storage, KEYS.currency) === 'rial' ? 'rial' : 'toman';
}
