// The opening balance of an account as its editor shows it: a non-negative
// amount and a direction ("have": money held, "short": money owed), sent to
// the core as one signed integer.
//
// Rule kept here: what the editor shows is what it sends. The direction
// control belongs to bank accounts, but it stays on screen for a cash account
// whenever the direction is "short" (a stored negative balance, or one left
// from a bank choice), so a hidden direction always means "have" and the sign
// follows the direction alone. Saving an account without touching its balance
// therefore sends back the stored balance, sign included.
import type { Account, AccountKind, Editable } from '$lib/api/types';

export type OpeningDirection = 'have' | 'short';

export interface OpeningFields {
	/** The absolute opening balance, 0 or more. */
	amount: number;
	direction: OpeningDirection;
}

export const accountKindOptions: { value: AccountKind; label: string }[] = [
	{ value: 'cash', label: 'نقد (صندوق)' },
	{ value: 'bank', label: 'بانک / کارت' }
];

export const directionOptions: { value: OpeningDirection; label: string }[] = [
	{ value: 'have', label: 'موجودی' },
	{ value: 'short', label: 'بدهکار' }
];

/** The small label beside an account's name. */
export const accountKindLabel = (kind: string) => (kind === 'cash' ? 'نقد' : 'بانک');

/** The record the editor opens for "new account". */
export function newAccount(): Editable<Account> {
	return { id: null, name: '', kind: 'bank', openingBalance: 0, note: '', balance: 0 };
}

/** Splits a stored opening balance into what the editor shows. */
export function openingFields(openingBalance: number): OpeningFields {
	return { amount: Math.abs(openingBalance), direction: openingBalance < 0 ? 'short' : 'have' };
}

/**
 * Whether the direction control is on screen. Bank accounts always show it; a
 * cash account shows it while the direction is "short", and while the user is
 * choosing a direction in it (`pickedSinceKindChange`), so that choosing
 * "have" does not pull the control away from under the pointer.
 */
export function showsDirection(kind: string, direction: OpeningDirection, pickedSinceKindChange = false): boolean {
	return kind === 'bank' || direction === 'short' || pickedSinceKindChange;
}

/** The signed opening balance the fields stand for. */
export function openingBalanceOf({ amount, direction }: OpeningFields): number {
	const held = Math.abs(amount);
	return direction === 'short' && held !== 0 ? -held : held;
}

/** The record `save_account` receives: the edited fields with the signed opening balance. */
export function accountToSave(draft: Editable<Account>, fields: OpeningFields): Editable<Account> {
	return {
		id: draft.id,
		name: draft.name,
		kind: draft.kind,
		openingBalance: openingBalanceOf(fields),
		note: draft.note,
		balance: draft.balance ?? 0
	};
}
