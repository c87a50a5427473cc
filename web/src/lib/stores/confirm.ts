// One yes/no question at a time, shown by the app layout's confirm host.
import { get, writable } from 'svelte/store';

export interface ConfirmOptions {
	title: string;
	description?: string;
	confirmLabel?: string;
	cancelLabel?: string;
	destructive?: boolean;
}

interface OpenRequest extends ConfirmOptions {
	answer: (yes: boolean) => void;
}

export const confirmRequest = writable<OpenRequest | null>(null);

export function resolveConfirm(yes: boolean) {
	const open = get(confirmRequest);
	if (!open) return;
	confirmRequest.set(null);
	open.answer(yes);
}

export function askConfirm(question: string | ConfirmOptions): Promise<boolean> {
	const options = typeof question === 'string' ? { title: question } : question;
	resolveConfirm(false);
	return new Promise((answer) => confirmRequest.set({ ...options, answer }));
}
