// What the parties page derives from the party list, the opening balance as
// its editor shows it, and the texts of a statement row.
//
// Sign: above 0 the party owes the shop ("بدهکار"), below 0 the shop owes the
// party ("بستانکار").
import type { Editable, Party, StatementRow } from '$lib/api/types';
import { statementKindLabels } from '$lib/format/formatters';
import { filterByQuery } from '$lib/stores/lookup';

export type PartyFilter = 'all' | 'customer' | 'supplier' | 'debtors' | 'creditors';
export type OpeningDirection = 'owes' | 'owed';

export const partyFilters: { value: PartyFilter; label: string }[] = [
	{ value: 'all', label: 'همه' },
	{ value: 'customer', label: 'مشتری' },
	{ value: 'supplier', label: 'تأمینکننده' },
	{ value: 'debtors', label: 'بدهکاران' },
	{ value: 'creditors', label: 'بستانکاران' }
];

export const partyKindOptions = [
	{ value: 'customer', label: 'مشتری' },
	{ value: 'supplier', label: 'تأمینکننده' }
];

export const directionOptions: { value: OpeningDirection; label: string }[] = [
	{ value: 'owes', label: 'او بدهکار است' },
	{ value: 'owed', label: 'ما بدهکاریم' }
];

const balanceOf = (p: Pick<Party, 'balance'>) => p.balance ?? 0;

function passes(p: Party, filter: PartyFilter): boolean {
	switch (filter) {
		case 'debtors':
			return balanceOf(p) > 0;
		case 'creditors':
			return balanceOf(p) < 0;
		case 'customer':
		case 'supplier':
			return p.kind === filter;
		default:
			return true;
	}
}

/** The search (name or phone), then the filter. */
export function shownParties(list: Party[], query: string, filter: PartyFilter): Party[] {
	const found = filterByQuery(list, query);
	return filter === 'all' ? found : found.filter((p) => passes(p, filter));
}

export interface PartyTotals {
	count: number;
	/** What debtors owe the shop. */
	receivable: bigint;
	/** What the shop owes creditors, as a positive sum. */
	payable: bigint;
}

/** Over every party of the list, whatever the search and the filter show. */
export function partyTotals(list: readonly Party[]): PartyTotals {
	let receivable = 0n;
	let payable = 0n;
	for (const p of list) {
		const balance = BigInt(balanceOf(p));
		if (balance > 0n) receivable += balance;
		else payable -= balance;
	}
	return { count: list.length, receivable, payable };
}

/** A new party: a supplier while the filter shows suppliers, else a customer. */
export function newParty(filter: PartyFilter): Editable<Party> {
	return {
		id: null,
		name: '',
		phone: '',
		address: '',
		note: '',
		kind: filter === 'supplier' ? 'supplier' : 'customer',
		openingBalance: 0,
		balance: 0
	};
}

export function openingFields(openingBalance: number): { amount: number; direction: OpeningDirection } {
	return { amount: Math.abs(openingBalance), direction: openingBalance < 0 ? 'owed' : 'owes' };
}

export function partyToSave(
	party: Editable<Party>,
	opening: { amount: number; direction: OpeningDirection }
): Editable<Party> {
	const amount = Math.abs(opening.amount);
	return { ...party, openingBalance: opening.direction === 'owed' ? -amount : amount };
}

/** The money-row kind the row's shortcut opens: a payment to a creditor, else a receipt. */
export const settleKind = (p: Pick<Party, 'balance'>): 'receipt' | 'payment' =>
	balanceOf(p) < 0 ? 'payment' : 'receipt';

/** Red while the party owes the shop, green while the shop owes it. */
export const balanceTone = (balance: number) => (balance > 0 ? 'text-down' : balance < 0 ? 'text-up' : 'text-mute');

/** The statement's party: the store's fresh record, or the one opened when the store no longer has it. */
export function statementParty(list: readonly Party[], opened: Party | null): Party | null {
	if (!opened) return null;
	return list.find((p) => p.id === opened.id) ?? opened;
}

/** Invoice rows open the invoice; the others do nothing. */
export const opensInvoice = (row: Pick<StatementRow, 'kind' | 'refId'>) =>
	(row.kind === 'sale' || row.kind === 'purchase') && row.refId !== null;

export const statementKindText = (row: Pick<StatementRow, 'kind'>) => statementKindLabels[row.kind] ?? row.kind;

export const emptyPartiesText = (storeHasParties: boolean) =>
	storeHasParties
		? 'کسی با این مشخصات پیدا نشد.'
		: 'هنوز طرفحسابی ثبت نشده است. مشتریهای نسیه و تأمینکنندهها را اینجا وارد کنید.';
