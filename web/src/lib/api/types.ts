// The records the core answers and takes, keyed and ordered as the core writes
// them. Money is whole currency units, quantities thousandths of a unit, times
// Unix seconds. Every page reads rows through these types.

export type AccountKind = 'cash' | 'bank';
export type CategoryKind = 'expense' | 'income';
export type PartyKind = 'customer' | 'supplier';
export type InvoiceKind = 'sale' | 'purchase';
export type InvoiceStatus = 'active' | 'cancelled';
export type TransactionKind = 'income' | 'expense' | 'transfer' | 'receipt' | 'payment';
export type ChequeKind = 'received' | 'issued';
export type ChequeStatus = 'pending' | 'cleared' | 'bounced';
export type MovementKind = 'sale' | 'purchase' | 'adjust';

/** A record as the editors send it: `id` null creates a new row. */
export type Editable<T extends { id: number }> = Omit<T, 'id'> & { id: number | null };

/** A cash box or bank account; `balance` is summed by the core and ignored on save. */
export interface Account {
	id: number;
	name: string;
	kind: AccountKind | string;
	openingBalance: number;
	note: string;
	balance: number;
}

export interface Category {
	id: number;
	name: string;
	kind: CategoryKind | string;
}

/** A customer or supplier; above 0 the party owes the shop. */
export interface Party {
	id: number;
	name: string;
	phone: string;
	address: string;
	note: string;
	kind: PartyKind | string;
	openingBalance: number;
	balance: number;
}

export interface StatementRow {
	at: number;
	kind: string;
	refId: number | null;
	number: string;
	title: string;
	amount: number;
	balance: number;
}

/** `stock` is summed from movements: taken on create only; `imageVersion` is never taken. */
export interface Product {
	id: number;
	code: string;
	name: string;
	unit: string;
	salePrice: number;
	buyPrice: number;
	trackStock: boolean;
	lowStock: number;
	stock: number;
	imageVersion: number | null;
}

export interface StockMovement {
	id: number;
	quantity: number;
	kind: MovementKind | string;
	invoiceNumber: number | null;
	note: string;
	at: number;
}

export interface InvoiceItemInput {
	productId: number | null;
	title: string;
	quantity: number;
	unitPrice: number;
}

export interface InvoicePaymentInput {
	accountId: number;
	amount: number;
}

export interface InvoiceInput {
	kind: InvoiceKind;
	partyId: number | null;
	at: number;
	items: InvoiceItemInput[];
	discountAmount: number;
	payments: InvoicePaymentInput[];
	note: string;
}

export interface InvoiceSummary {
	id: number;
	kind: InvoiceKind | string;
	number: number;
	at: number;
	partyId: number | null;
	partyName: string | null;
	itemsAmount: number;
	discountAmount: number;
	totalAmount: number;
	paidAmount: number;
	status: InvoiceStatus | string;
	note: string;
	itemCount: number;
	summary: string;
	searchText: string;
}

export interface InvoiceLine {
	id: number;
	productId: number | null;
	code: string;
	title: string;
	unit: string;
	quantity: number;
	unitPrice: number;
	totalAmount: number;
}

export interface InvoicePayment {
	id: number;
	accountId: number;
	accountName: string;
	amount: number;
}

export interface InvoiceDetail extends InvoiceSummary {
	partyPhone: string;
	partyAddress: string;
	items: InvoiceLine[];
	payments: InvoicePayment[];
}

/** One money row as the pages see it (20 keys). */
export interface Transaction {
	id: number;
	kind: TransactionKind | string;
	at: number;
	amount: number;
	accountId: number | null;
	toAccountId: number | null;
	categoryId: number | null;
	partyId: number | null;
	title: string;
	note: string;
	paid: boolean;
	seriesId: number | null;
	invoiceId: number | null;
	invoiceNumber: number | null;
	invoiceKind: string | null;
	chequeId: number | null;
	accountName: string | null;
	toAccountName: string | null;
	categoryName: string | null;
	partyName: string | null;
}

export interface Cheque {
	id: number;
	kind: ChequeKind | string;
	partyId: number | null;
	categoryId: number | null;
	amount: number;
	dueAt: number;
	number: string;
	bank: string;
	note: string;
	status: ChequeStatus | string;
	settledAt: number | null;
	partyName: string | null;
	categoryName: string | null;
	accountName: string | null;
}

export interface ReportInvoiceRow {
	kind: InvoiceKind | string;
	at: number;
	itemsAmount: number;
	discountAmount: number;
	totalAmount: number;
	costAmount: number;
	paidAmount: number;
}

export interface ReportMoneyRow {
	kind: TransactionKind | string;
	at: number;
	amount: number;
	categoryName: string | null;
	accountId: number | null;
	toAccountId: number | null;
}

export interface ProductSalesRow {
	productId: number | null;
	title: string;
	unit: string;
	quantity: number;
	amount: number;
	cost: number;
}

export interface ReportRows {
	invoices: ReportInvoiceRow[];
	money: ReportMoneyRow[];
	productSales: ProductSalesRow[];
}

export interface BackupOutcome {
	success: boolean;
	message: string;
	destination: string;
}

export interface BackupSetting {
	destination: string;
}

export interface BackupHistoryEntry {
	id: number;
	destination: string;
	createdAt: number;
	success: boolean;
	message: string;
}
