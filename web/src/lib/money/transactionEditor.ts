// Rules of the money-row editor and the account-and-date dialog: the form a new
// row starts from, the paid switch's future-date rule, the time a row is saved
// at, the dates of a monthly series and the save itself.
//
// Times: a picked day is stored as the moment of saving when it is today and
// as 12:00 of that day otherwise; an edit that keeps the row's day keeps its
// stored time; every month of a series is 12:00 of its day.
import { commandApi } from '$lib/api/commandApi';
import type { Account, Category, Editable, Transaction, TransactionKind } from '$lib/api/types';
import {
	dateOfSeconds,
	INVALID_DATE_TEXT,
	isDrawable,
	localDayStart,
	localNoon,
	sameLocalDay,
	timestampForPickedDate,
	toUnixSeconds
} from '$lib/format/formatters';
import {
	addPersianMonths,
	persianMonthLength,
	persianMonthName,
	persianParts,
	startOfPersianMonth
} from '$lib/format/persianCalendar';
import { formatAmount } from '$lib/reports/reportAggregator';

export type TransactionForm = Editable<Transaction>;

/** The category choice that asks for a new category by name. */
export const NEW_CATEGORY = -1;
/** The category choice "no category". */
export const NO_CATEGORY = 0;
/** The choices of the "until" select of a monthly repeat: 1 to 36 months after the first. */
export const MAX_MONTHS_AFTER = 36;
export const DEFAULT_MONTHS_AFTER = 11;

const titles: Record<string, [string, string]> = {
	income: ['ثبت درآمد', 'ویرایش درآمد'],
	expense: ['ثبت هزینه', 'ویرایش هزینه'],
	transfer: ['انتقال بین حسابها', 'ویرایش انتقال'],
	receipt: ['دریافت از طرفحساب', 'ویرایش دریافت'],
	payment: ['پرداخت به طرفحساب', 'ویرایش پرداخت']
};

export function editorTitle(kind: string, editing: boolean): string {
	const pair = titles[kind] ?? titles.expense;
	return pair[editing ? 1 : 0];
}

export const hasCategory = (kind: string) => kind === 'income' || kind === 'expense';
export const hasParty = (kind: string) => kind === 'receipt' || kind === 'payment';

/** Money comes into the account for these kinds, and leaves it for the others. */
export const accountLabel = (kind: string) => (kind === 'income' || kind === 'receipt' ? 'به حساب' : 'از حساب');

/** The form a new row starts from: all twenty fields, paid, no account yet. */
export function newTransactionForm(kind: TransactionKind, partyId: number | null = null, amount = 0): TransactionForm {
	return {
		id: null,
		kind,
		at: 0,
		amount,
		accountId: null,
		toAccountId: null,
		categoryId: null,
		partyId,
		title: '',
		note: '',
		paid: true,
		seriesId: null,
		invoiceId: null,
		invoiceNumber: null,
		invoiceKind: null,
		chequeId: null,
		accountName: null,
		toAccountName: null,
		categoryName: null,
		partyName: null
	};
}

/** A day from tomorrow on: an expense there cannot be paid yet. */
export function isFutureDate(date: Date, now = new Date()): boolean {
	return date.getTime() >= localDayStart(now, 1).getTime();
}

export interface PaidState {
	paid: boolean;
	/** The paid switch was turned off by a future date, not by the user. */
	unpaidByDate: boolean;
}

/**
 * The paid switch after the date has moved. Only an expense is affected: a
 * future date turns a paid expense unpaid; a date that is no longer future
 * turns it back on only when the date was what turned it off. A user's own
 * choice of unpaid is never undone by a date change.
 */
export function paidAfterDate(kind: string, future: boolean, state: PaidState): PaidState {
	if (kind !== 'expense') return state;
	if (future && state.paid) return { paid: false, unpaidByDate: true };
	if (!future && state.unpaidByDate) return { paid: true, unpaidByDate: false };
	return state;
}

/**
 * The `at` to send: an edited row whose day is unchanged keeps its stored
 * time; otherwise the moment of saving for today, else 12:00 of the day. A
 * stored time the calendar cannot reach opens as no day, and no day is never
 * a pick: the row keeps the time it has until another day is picked.
 */
export function saveTime(date: Date, editedAt: number | null): number {
	if (editedAt !== null) {
		const stored = dateOfSeconds(editedAt);
		if (!isDrawable(date) || (stored && sameLocalDay(stored, date))) return editedAt;
	}
	return timestampForPickedDate(date);
}

/** "آبان 1403": the Persian month name and year of a date; the placeholder for no date. */
export function monthLabel(date: Date): string {
	if (!isDrawable(date)) return INVALID_DATE_TEXT;
	return `${persianMonthName(date)} ${persianParts(date).year}`;
}

/**
 * One date per month, the first in the picked date's month: the picked day
 * of the month, or the month's last day when it is shorter, each at 12:00.
 */
export function monthlyDates(picked: Date, monthsAfter: number): number[] {
	const start = startOfPersianMonth(picked);
	const day = persianParts(picked).day;
	const dates: number[] = [];
	for (let t = 0; t <= monthsAfter; t++) {
		const month = addPersianMonths(start, t);
		const last = persianMonthLength(month);
		dates.push(toUnixSeconds(localNoon(localDayStart(month, Math.min(day, last) - 1))));
	}
	return dates;
}

/** The "until" choices: n months after the start month, labelled with that month. */
export function repeatOptions(picked: Date): { value: number; label: string }[] {
	const start = startOfPersianMonth(picked);
	return Array.from({ length: MAX_MONTHS_AFTER }, (_, i) => ({
		value: i + 1,
		label: monthLabel(addPersianMonths(start, i + 1))
	}));
}

/** The line under the repeat choice; the total is exact however large. */
export function repeatSummary(picked: Date, monthsAfter: number, amount: number, currency: string): string {
	const count = monthsAfter + 1;
	const day = persianParts(picked).day;
	const total = formatAmount(BigInt(Math.max(0, Math.trunc(amount))) * BigInt(count));
	return `${count} ماه، روز ${day} هر ماه (در ماههای کوتاهتر، روز آخر ماه) — جمع ${total} ${currency}.`;
}

/** The first account; null when there is none. */
export function defaultAccountId(accounts: readonly Pick<Account, 'id'>[]): number | null {
	return accounts[0]?.id ?? null;
}

/** With `preferBank`, the first bank account; otherwise, or without one, the first account. */
export function preferredAccountId(
	accounts: readonly Pick<Account, 'id' | 'kind'>[],
	preferBank: boolean
): number | null {
	const bank = preferBank ? accounts.find((a) => a.kind === 'bank') : undefined;
	return bank?.id ?? defaultAccountId(accounts);
}

/**
 * "No category", the store's categories of the kind, then "new category". A
 * category of an edited row that has since been deleted is kept as a choice,
 * so the row is saved with it unchanged.
 */
export function categoryOptions(
	categories: readonly Category[],
	kind: string,
	kept: { id: number | null; name: string | null } | null = null
): { value: number; label: string }[] {
	const own = categories.filter((c) => c.kind === kind);
	const options = [{ value: NO_CATEGORY, label: 'بدون دسته' }, ...own.map((c) => ({ value: c.id, label: c.name }))];
	if (kept?.id != null && kept.id > 0 && !own.some((c) => c.id === kept.id)) {
		options.push({ value: kept.id, label: kept.name ?? String(kept.id) });
	}
	options.push({ value: NEW_CATEGORY, label: 'دسته جدید…' });
	return options;
}

/** The amount the "همه مانده" shortcut offers: a receipt from a debtor, a payment to a creditor. */
export function wholeBalanceOffer(kind: string, balance: number, isNew: boolean): number | null {
	if (!isNew) return null;
	if (kind === 'receipt' && balance > 0) return balance;
	if (kind === 'payment' && balance < 0) return -balance;
	return null;
}

/** Everything the editor's save needs. `choice` is replaced by a category made on the fly. */
export interface EditorDraft {
	form: TransactionForm;
	date: Date;
	/** The category select: an id, NO_CATEGORY or NEW_CATEGORY. */
	choice: number;
	newCategory: string;
	repeat: boolean;
	monthsAfter: number;
	/** The stored `at` of the row being edited; null for a new row. */
	editedAt: number | null;
}

export const repeats = (d: Pick<EditorDraft, 'form' | 'repeat'>) =>
	d.repeat && d.form.id === null && d.form.kind === 'expense';

/**
 * Saves the draft and answers the success notice. A category asked for by
 * name is created first and becomes the draft's choice, so a save that fails
 * after it and is tried again does not create it twice.
 */
export async function saveDraft(draft: EditorDraft): Promise<string> {
	const { form } = draft;
	let categoryId: number | null = null;
	if (hasCategory(form.kind)) {
		if (draft.choice === NEW_CATEGORY) {
			draft.choice = await commandApi.saveCategory({
				id: null,
				name: draft.newCategory,
				kind: form.kind
			});
		}
		if (draft.choice > 0) categoryId = draft.choice;
	}
	const record: TransactionForm = {
		...form,
		categoryId,
		accountId: form.paid ? form.accountId : null,
		at: saveTime(draft.date, draft.editedAt)
	};
	if (repeats(draft)) {
		const count = await commandApi.addMonthlyExpenses(record, monthlyDates(draft.date, draft.monthsAfter));
		const last = addPersianMonths(startOfPersianMonth(draft.date), draft.monthsAfter);
		return `هزینه برای ${count} ماه ثبت شد (تا ${monthLabel(last)})`;
	}
	await commandApi.saveTransaction(record);
	return 'ثبت شد';
}
