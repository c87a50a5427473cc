// What the cheques page derives from the cheque list, and the texts of its
// editor, clearing dialog and questions.
import type { Cheque, ChequeKind, Editable } from '$lib/api/types';
import { dayOffsetFromToday, isDrawable, localNoon, toUnixSeconds } from '$lib/format/formatters';

export type ChequeStatusFilter = 'pending' | 'all';

export const chequeKindOptions: { value: ChequeKind; label: string }[] = [
	{ value: 'received', label: 'دریافتی' },
	{ value: 'issued', label: 'پرداختی' }
];

export const chequeStatusOptions: { value: ChequeStatusFilter; label: string }[] = [
	{ value: 'pending', label: 'در جریان' },
	{ value: 'all', label: 'همه' }
];

/** A missing status counts as pending. */
export const statusOf = (c: Pick<Cheque, 'status'>) => c.status || 'pending';

export function visibleCheques(rows: readonly Cheque[], kind: string, status: ChequeStatusFilter): Cheque[] {
	return rows.filter((c) => c.kind === kind && (status === 'all' || statusOf(c) === 'pending'));
}

/** Pending cheques of each kind added up, over every loaded row whatever the filters. */
export function pendingTotals(rows: readonly Cheque[]): { received: bigint; issued: bigint } {
	const totals = { received: 0n, issued: 0n };
	for (const c of rows) {
		if (statusOf(c) !== 'pending') continue;
		if (c.kind === 'received') totals.received += BigInt(c.amount);
		else if (c.kind === 'issued') totals.issued += BigInt(c.amount);
	}
	return totals;
}

export type DueTone = 'overdue' | 'soon' | 'later';

/** Past due: red; due within three days: warning; later: muted. */
export function dueTone(days: number): DueTone {
	if (days < 0) return 'overdue';
	if (days <= 3) return 'soon';
	return 'later';
}

export const dueToneClass: Record<DueTone, string> = {
	overdue: 'font-bold text-down',
	soon: 'font-bold text-warn',
	later: 'text-mute'
};

/** The tone of a cheque due at `dueAt`, counted in local calendar days from today; muted for no day. */
export function chequeDueTone(dueAt: number): DueTone {
	const days = dayOffsetFromToday(dueAt);
	return days === null ? 'later' : dueTone(days);
}

/** The record of a new cheque: only the keys a new cheque has. */
export type ChequeRecord = Pick<
	Editable<Cheque>,
	'id' | 'kind' | 'partyId' | 'categoryId' | 'amount' | 'dueAt' | 'number' | 'bank' | 'note'
> &
	Partial<Pick<Cheque, 'status' | 'settledAt' | 'partyName' | 'categoryName' | 'accountName'>>;

export function newCheque(kind: string): ChequeRecord {
	return {
		id: null,
		kind,
		partyId: null,
		categoryId: null,
		amount: 0,
		dueAt: 0,
		number: '',
		bank: '',
		note: ''
	};
}

export function editorTitleOf(record: Pick<ChequeRecord, 'id' | 'kind'>): string {
	if (record.id !== null) return 'ویرایش چک';
	return record.kind === 'received' ? 'چک دریافتی جدید' : 'چک پرداختی جدید';
}

export function partyHint(kind: string, withParty: boolean): string {
	const received = kind === 'received';
	if (withParty) {
		const debt = received ? 'بدهی او' : 'بدهی شما به او';
		return `مبلغ چک از همین حالا از ${debt} کم میشود؛ اگر برگشت بخورد، برمیگردد.`;
	}
	const event = received ? 'وصول یک درآمد' : 'پاس شدن یک هزینه';
	return `بدون طرفحساب، چک هنگام ${event} حساب میشود (مثلاً چک اجاره).`;
}

/**
 * What `save_cheque` gets: no category while a party is chosen, choice 0 as
 * none, and the due day always at 12:00 (also when it is today). A stored due
 * time the calendar cannot reach opens as no day and is sent back as it was.
 */
export function chequeToSave(record: ChequeRecord, categoryChoice: number, dueDate: Date): ChequeRecord {
	return {
		...record,
		categoryId: record.partyId !== null ? null : categoryChoice > 0 ? categoryChoice : null,
		dueAt: isDrawable(dueDate) ? toUnixSeconds(localNoon(dueDate)) : record.dueAt
	};
}

/** The party column: the party, else the category, else "—". */
export const partyText = (c: Pick<Cheque, 'partyName' | 'categoryName'>) => c.partyName || c.categoryName || '—';

/** "number · bank", "—" for a missing number. */
export function numberText(c: Pick<Cheque, 'number' | 'bank'>): string {
	const number = c.number || '—';
	return c.bank ? `${number} · ${c.bank}` : number;
}

export function clearingTexts(c: Pick<Cheque, 'kind'>) {
	const received = c.kind === 'received';
	return {
		title: received ? 'وصول چک' : 'پاس شدن چک',
		accountLabel: received ? 'به حساب' : 'از حساب',
		confirmLabel: received ? 'ثبت وصول' : 'ثبت پاس شدن'
	};
}

/** The name at the head of the clearing dialog's line. */
export const clearingName = (c: Pick<Cheque, 'partyName' | 'categoryName'>) => c.partyName || c.categoryName || 'چک';

export interface Question {
	title: string;
	description?: string;
	confirmLabel: string;
	destructive?: boolean;
}

export function bounceQuestion(c: Pick<Cheque, 'partyName'>): Question {
	return {
		title: 'این چک برگشت خورد؟',
		description: c.partyName
			? `مبلغ آن دوباره به حساب ${c.partyName} برمیگردد.`
			: 'چک با وضعیت «برگشتی» در فهرست میماند.',
		confirmLabel: 'برگشت خورد'
	};
}

/**
 * Reopening a cleared cheque names the account its money goes back out of;
 * without an account name there is nothing to name, so no description.
 */
export function reopenQuestion(c: Pick<Cheque, 'status' | 'accountName'>): Question {
	const question: Question = {
		title: 'چک به «در جریان» برگردد؟',
		confirmLabel: 'برگرداندن',
		destructive: false
	};
	if (statusOf(c) === 'cleared' && c.accountName) {
		question.description = `مبلغ آن از حساب «${c.accountName}» برمیگردد.`;
	}
	return question;
}

export const deleteQuestion: Question = { title: 'این چک حذف شود؟', confirmLabel: 'حذف' };

export const emptyText = (status: ChequeStatusFilter) =>
	status === 'pending' ? 'چک در جریانی نیست.' : 'چکی ثبت نشده است.';
