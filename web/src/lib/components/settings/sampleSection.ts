// The rules of the sample-shop section of the settings page: which buttons it
// shows and when they are usable.
import type { SampleStatus } from '$lib/api/settingsApi';
import type { SettingsWork } from './settingsWork';

export type SampleAction = 'open' | 'fresh' | 'real';

export interface SampleButton {
	action: SampleAction;
	label: string;
	variant: 'outline' | 'soft';
	disabled: boolean;
	loading: boolean;
}

export interface SampleView {
	active: boolean;
	explanation: string;
	buttons: SampleButton[];
}

export const rebuildQuestion = {
	title: 'ساختن فروشگاه نمونه از نو',
	description:
		'هر چه در فروشگاه نمونه ثبت یا تغییر دادهاید پاک میشود و نمونه با تاریخهای امروز از نو ساخته میشود. اطلاعات واقعی شما دست نمیخورد.',
	confirmLabel: 'ساختن از نو'
};

const ACTIVE_TEXT =
	'برنامه الان روی فروشگاه نمونه است. با «شروع کار واقعی» به اطلاعات واقعی خودتان برمیگردید؛ نمونه برای دفعه بعد میماند.';
const CLOSED_TEXT =
	'یک فروشگاه لوازم صوتی و تصویری خودرو با شش هفته فروش، نسیه، چک و گزارش. هر کاری در آن بکنید به اطلاعات واقعی شما ربطی ندارد.';

/**
 * The section as the status and the page's running work make it: a missing
 * status counts as closed and never built; while any work runs (a restore
 * included) every button is disabled, and the one that started it spins.
 */
export function sampleView(status: SampleStatus | null, work: SettingsWork | null): SampleView {
	const active = status?.active === true;
	const exists = status?.exists === true;
	const button = (action: SampleAction, label: string, variant: SampleButton['variant']): SampleButton => ({
		action,
		label,
		variant,
		disabled: work !== null,
		loading: work === action
	});
	const buttons: SampleButton[] = [];
	if (active || exists) buttons.push(button('fresh', 'ساختن از نو', 'outline'));
	buttons.push(active ? button('real', 'شروع کار واقعی', 'soft') : button('open', 'باز کردن فروشگاه نمونه', 'outline'));
	return { active, explanation: active ? ACTIVE_TEXT : CLOSED_TEXT, buttons };
}
