// The account editor's opening-balance rules: how a stored balance is shown,
// when the direction control is on screen, and what a save sends.
//
// Cases:
//   1. a stored balance opens as an amount and a direction
//   2. saving without touching the balance sends the stored balance back
//   3. what is shown is what is sent, for every kind, direction and amount
//   4. the editor's own changes: new account, kind switched, direction picked
import { describe, expect, it } from 'vitest';
import type { Account } from '$lib/api/types';
import {
	accountToSave,
	newAccount,
	openingBalanceOf,
	openingFields,
	showsDirection,
	type OpeningDirection
} from '$lib/components/accounts/accountEditor';

const LIMIT = 1_000_000_000_000_000;

const account = (kind: string, openingBalance: number): Account => ({
	id: 7,
	name: 'صندوق دوم',
	kind,
	openingBalance,
	note: 'یادداشت',
	balance: 12_500
});

/** Opens the editor on an account, changes only the note, and saves. */
function saveWithNewNote(stored: Account) {
	const fields = openingFields(stored.openingBalance);
	return {
		shown: showsDirection(stored.kind, fields.direction),
		sent: accountToSave({ ...stored, note: 'یادداشت تازه' }, fields)
	};
}

describe('opening a stored balance', () => {
	it.each([
		[0, 0, 'have'],
		[2000, 2000, 'have'],
		[-2000, 2000, 'short'],
		[LIMIT, LIMIT, 'have'],
		[-LIMIT, LIMIT, 'short']
	] as const)('%d opens as %d %s', (stored, amount, direction) => {
		expect(openingFields(stored)).toEqual({ amount, direction });
	});
});

describe('saving without touching the balance', () => {
	it.each([
		['cash', -2000],
		['cash', -LIMIT],
		['cash', 0],
		['cash', 2000],
		['bank', -2000],
		['bank', LIMIT],
		['bank', 0]
	])('a %s account of %d keeps it, sign included', (kind, stored) => {
		const { sent } = saveWithNewNote(account(kind, stored));
		expect(sent.openingBalance).toBe(stored);
		expect(sent).toEqual({ ...account(kind, stored), note: 'یادداشت تازه' });
	});

	it('a cash account owing money keeps its direction on screen', () => {
		expect(saveWithNewNote(account('cash', -2000)).shown).toBe(true);
		expect(saveWithNewNote(account('cash', 2000)).shown).toBe(false);
	});
});

describe('what is shown is what is sent', () => {
	const kinds = ['cash', 'bank'];
	const directions: OpeningDirection[] = ['have', 'short'];
	const cases = kinds.flatMap((kind) =>
		directions.flatMap((direction) =>
			[false, true].flatMap((picked) => [0, 1, 2000, LIMIT].map((amount) => ({ kind, direction, picked, amount })))
		)
	);

	it.each(cases)('$kind, $direction, picked $picked, $amount', ({ kind, direction, picked, amount }) => {
		const shown = showsDirection(kind, direction, picked);
		const sent = openingBalanceOf({ amount, direction });
		// The amount field always shows the absolute value.
		expect(Math.abs(sent)).toBe(amount);
		if (!shown) expect(direction).toBe('have');
		// A balance goes out negative only when "بدهکار" is on screen.
		expect(sent < 0).toBe(shown && direction === 'short' && amount > 0);
		expect(Object.is(sent, -0)).toBe(false);
	});
});

describe('the editor at work', () => {
	it('opens a new account as a bank account with the direction shown', () => {
		const draft = newAccount();
		expect(draft).toEqual({ id: null, name: '', kind: 'bank', openingBalance: 0, note: '', balance: 0 });
		const fields = openingFields(draft.openingBalance);
		expect(showsDirection(draft.kind, fields.direction)).toBe(true);
		// Choosing cash hides the control while the balance is money held.
		expect(showsDirection('cash', fields.direction)).toBe(false);
	});

	it('a bank account owing 2000 switched to cash still shows and sends the debt', () => {
		const stored = account('bank', -2000);
		const fields = openingFields(stored.openingBalance);
		expect(fields).toEqual({ amount: 2000, direction: 'short' });
		expect(showsDirection('cash', fields.direction)).toBe(true);
		expect(accountToSave({ ...stored, kind: 'cash' }, fields)).toMatchObject({ kind: 'cash', openingBalance: -2000 });
		// Choosing "موجودی" there keeps the control while it is in use, and sends +2000.
		expect(showsDirection('cash', 'have', true)).toBe(true);
		expect(accountToSave({ ...stored, kind: 'cash' }, { ...fields, direction: 'have' }).openingBalance).toBe(2000);
	});

	it('sends the fields in the order of the record, the balance along and ignored by the core', () => {
		const sent = accountToSave({ ...newAccount(), name: '  کارتخوان ملت ' }, { amount: 500, direction: 'short' });
		expect(Object.keys(sent)).toEqual(['id', 'name', 'kind', 'openingBalance', 'note', 'balance']);
		expect(sent).toMatchObject({ id: null, name: '  کارتخوان ملت ', openingBalance: -500 });
	});
});
