// Reminders: unpaid expenses and cheques coming due.
import { writable } from 'svelte/store';
import { errorText } from '$lib/api/bridge';
import { commandApi, DATA_CHANGED_EVENT } from '$lib/api/commandApi';
import { localDayStart, toUnixSeconds } from '$lib/format/formatters';

import type { Cheque, Transaction } from '$lib/api/types';

const startOfToday = (days = 0) => toUnixSeconds(localDayStart(new Date(), days));

export const todayStart = writable(startOfToday());
export const dueExpenses = writable<Transaction[]>([]);
export const dueCheques = writable<Cheque[]>([]);
/** The core's text while the latest read of the reminders failed. */
export const dueFailure = writable<string | null>(null);

let currentToday = startOfToday();
todayStart.subscribe((v) => (currentToday = v));

/** The limits: expenses up to tomorrow's end, cheques up to three days ahead. */
export function dueLimits(now: Date) {
	return {
		expensesUntil: toUnixSeconds(localDayStart(now, 2)),
		chequesUntil: toUnixSeconds(localDayStart(now, 4))
	};
}

export async function refreshDue() {
	const { expensesUntil, chequesUntil } = dueLimits(new Date());
	try {
		const [expenses, cheques] = await Promise.all([
			commandApi.listDueExpenses(expensesUntil),
			commandApi.listDueCheques(chequesUntil)
		]);
		dueExpenses.set(Array.isArray(expenses) ? expenses : []);
		dueCheques.set(Array.isArray(cheques) ? cheques : []);
		dueFailure.set(null);
	} catch (failure) {
		// Keep the last lists, and say that they may be out of date: a cheque
		// coming due must not go unmentioned without a word.
		dueFailure.set(errorText(failure));
	}
}

export function startDuePolling(): () => void {
	void refreshDue();
	const timer = setInterval(() => {
		const today = startOfToday();
		if (today !== currentToday) todayStart.set(today);
		void refreshDue();
	}, 60_000);
	const onChange = () => void refreshDue();
	addEventListener(DATA_CHANGED_EVENT, onChange);
	return () => {
		clearInterval(timer);
		removeEventListener(DATA_CHANGED_EVENT, onChange);
	};
}
