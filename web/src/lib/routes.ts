// Hash routes: the path lives in the URL fragment (#/sales).

export function routeFromUrl(url: URL | string): string {
	const hash = typeof url === 'string' ? new URL(url, 'http://x/').hash : url.hash;
	let path = hash.replace(/^#/, '');
	path = path.split(/[?#]/, 1)[0];
	if (!path) return '/';
	if (path.endsWith('/')) path = path.slice(0, -1);
	return path || '/';
}

export function hrefFor(path: string): string {
	return '#' + (path.startsWith('/') ? path : '/' + path);
}

export type NavIcon = 'house' | 'receipt' | 'wallet' | 'people' | 'package' | 'bank' | 'chart';
export type ReminderSource = 'dueExpenses' | 'dueCheques' | null;

export const navItems: { path: string; label: string; icon: NavIcon; reminders: ReminderSource }[] = [
	{ path: '/', label: 'خانه', icon: 'house', reminders: null },
	{ path: '/sales', label: 'فروش و خرید', icon: 'receipt', reminders: null },
	{ path: '/money', label: 'دخل و خرج', icon: 'wallet', reminders: 'dueExpenses' },
	{ path: '/parties', label: 'طرفحسابها', icon: 'people', reminders: null },
	{ path: '/products', label: 'کالاها', icon: 'package', reminders: null },
	{ path: '/cheques', label: 'چکها', icon: 'bank', reminders: 'dueCheques' },
	{ path: '/reports', label: 'گزارشها', icon: 'chart', reminders: null }
];

export const settingsNav = [
	{ group: 'ولمورا', links: [{ path: '/settings/accounts', label: 'حسابها و دستهها', icon: 'bank' }] },
	{ group: 'برنامه', links: [{ path: '/settings', label: 'برنامه', icon: 'sliders' }] }
] as const;

export function isSettingsRoute(route: string): boolean {
	return route === '/settings' || route.startsWith('/settings/');
}

/** The heading of the header's title block. */
export function sectionTitle(route: string): string {
	if (isSettingsRoute(route)) return 'تنظیمات';
	return navItems.find((item) => item.path === route)?.label ?? 'ولمورا';
}

/** Accessible label of a navigation button with its reminder count. */
export function navLabel(label: string, count: number): string {
	return count > 0 ? `${label} (${count} یادآوری)` : label;
}
