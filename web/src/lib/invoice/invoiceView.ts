// What the invoice viewer writes about one invoice: its title, the line under
// it, the totals rows and the question asked before cancelling it.
import type { InvoiceDetail } from '$lib/api/types';
import type { ConfirmOptions } from '$lib/stores/confirm';
import { invoiceKindLabels } from '$lib/format/formatters';

type Invoice = Pick<
	InvoiceDetail,
	| 'kind'
	| 'number'
	| 'partyName'
	| 'status'
	| 'itemsAmount'
	| 'discountAmount'
	| 'totalAmount'
	| 'paidAmount'
	| 'payments'
>;

/** "فاکتور فروش" or "فاکتور خرید". */
export const kindWord = (invoice: Pick<InvoiceDetail, 'kind'>) =>
	invoiceKindLabels[invoice.kind] ?? String(invoice.kind);

/** "فاکتور فروش شماره 12". */
export const invoiceTitle = (invoice: Pick<InvoiceDetail, 'kind' | 'number'>) =>
	`${kindWord(invoice)} شماره ${invoice.number}`;

/** The party's name, or what stands for a missing one. */
export function partyText(invoice: Pick<InvoiceDetail, 'kind' | 'partyName'>): string {
	if (invoice.partyName) return invoice.partyName;
	return invoice.kind === 'sale' ? 'مشتری گذری' : 'بدون تأمینکننده';
}

export type TotalsRowKind = 'plain' | 'total' | 'credit';

export interface TotalsRow {
	label: string;
	amount: number;
	kind: TotalsRowKind;
}

/**
 * The totals under the lines: items and discount when there is a discount,
 * the total, one row per payment, and what is left on credit while the
 * invoice is active.
 */
export function totalsRows(invoice: Invoice): TotalsRow[] {
	const sale = invoice.kind === 'sale';
	const rows: TotalsRow[] = [];
	if (invoice.discountAmount !== 0) {
		rows.push({ label: 'جمع اقلام', amount: invoice.itemsAmount, kind: 'plain' });
		rows.push({ label: 'تخفیف', amount: invoice.discountAmount, kind: 'plain' });
	}
	rows.push({ label: 'مبلغ نهایی', amount: invoice.totalAmount, kind: 'total' });
	for (const payment of invoice.payments) {
		rows.push({
			label: `${sale ? 'دریافت' : 'پرداخت'} — ${payment.accountName}`,
			amount: payment.amount,
			kind: 'plain'
		});
	}
	if (invoice.status === 'active' && invoice.totalAmount > invoice.paidAmount) {
		rows.push({
			label: sale ? 'نسیه (به حساب مشتری)' : 'نسیه (بدهی به تأمینکننده)',
			amount: invoice.totalAmount - invoice.paidAmount,
			kind: 'credit'
		});
	}
	return rows;
}

/** The question asked before an invoice is cancelled. */
export function cancelQuestion(invoice: Pick<InvoiceDetail, 'kind' | 'number'>): ConfirmOptions {
	return {
		title: `${invoiceTitle(invoice)} باطل شود؟`,
		confirmLabel: 'ابطال فاکتور',
		description:
			invoice.kind === 'sale'
				? 'کالاهای آن به موجودی برمیگردد و دریافتیهای آن از حسابها کم میشود. فاکتور با وضعیت «باطل» در فهرست میماند.'
				: 'کالاهای آن از موجودی کم میشود و پرداختیهای آن به حسابها برمیگردد. فاکتور با وضعیت «باطل» در فهرست میماند.'
	};
}
