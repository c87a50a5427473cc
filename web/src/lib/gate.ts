// Rules of the pass-code lock in front of every page but home.

const sections: [string, string][] = [
	['/sales', 'فروش و خرید'],
	['/money', 'دخل و خرج'],
	['/parties', 'طرفحسابها'],
	['/products', 'کالاها'],
	['/cheques', 'چکها'],
	['/reports', 'گزارشها'],
	['/settings', 'تنظیمات']
];

export function sectionName(route: string): string {
	return sections.find(([prefix]) => route.startsWith(prefix))?.[1] ?? 'این بخش';
}

export const isGated = (route: string) => route !== '/';

/**
 * What an arrival at `to` does to the lock: arriving home closes it; arriving at
 * a gated page from home (or as the first page) closes it and checks again;
 * moving between gated pages leaves it as it is.
 */
export function onArrival(from: string | null, to: string): { lock: boolean; check: boolean } {
	if (!isGated(to)) return { lock: true, check: false };
	if (from === null || !isGated(from)) return { lock: true, check: true };
	return { lock: false, check: false };
}

export type GateView = 'page' | 'checking' | 'locked';

export function gateView(route: string, checking: boolean, pinRequired: boolean | null, unlocked: boolean): GateView {
	if (!isGated(route)) return 'page';
	if (checking) return 'checking';
	if (pinRequired === true && !unlocked) return 'locked';
	return 'page';
}

export const isFullCode = (code: string) => /^[0-9]{6}$/.test(code);
