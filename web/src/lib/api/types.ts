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

/** A party as the editors send it: `balance` is the core's sum, so none need be sent. */
export type PartyInput = Editable<Omit<Party, 'balance'>>;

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

// The answer of `export_records`: every row of the ledger, deleted and
// cancelled ones included, with names in place of ids.

export interface ExportAccount {
	name: string;
	kind: AccountKind | string;
	openingBalance: number;
	balance: number;
	note: string;
	active: boolean;
}

/** `balance` above 0: the party owes the shop. */
export interface ExportParty {
	name: string;
	kind: PartyKind | string;
	phone: string;
	address: string;
	openingBalance: number;
	balance: number;
	note: string;
	active: boolean;
}

/** `stock` is summed for every product, counted or not. */
export interface ExportProduct {
	code: string;
	name: string;
	unit: string;
	salePrice: number;
	buyPrice: number;
	trackStock: boolean;
	stock: number;
	lowStock: number;
	active: boolean;
}

export interface ExportInvoice {
	kind: InvoiceKind | string;
	number: number;
	at: number;
	party: string | null;
	itemsAmount: number;
	discountAmount: number;
	totalAmount: number;
	/** Paid at invoice time; 0 once cancelled. */
	paidAmount: number;
	status: InvoiceStatus | string;
	cancelledAt: number | null;
	note: string;
}

/** One invoice line with its invoice's head. */
export interface ExportInvoiceLine {
	kind: InvoiceKind | string;
	number: number;
	at: number;
	status: InvoiceStatus | string;
	party: string | null;
	/** Empty for a line typed by hand. */
	code: string;
	title: string;
	quantity: number;
	unit: string;
	unitPrice: number;
	totalAmount: number;
	unitCost: number;
}

/** One money row, paid or not. */
export interface ExportMoney {
	kind: TransactionKind | string;
	at: number;
	amount: number;
	paid: boolean;
	title: string;
	category: string | null;
	account: string | null;
	toAccount: string | null;
	party: string | null;
	invoiceKind: InvoiceKind | string | null;
	invoiceNumber: number | null;
	chequeNumber: string | null;
	note: string;
}

export interface ExportCheque {
	kind: ChequeKind | string;
	number: string;
	bank: string;
	party: string | null;
	category: string | null;
	amount: number;
	dueAt: number;
	status: ChequeStatus | string;
	settledAt: number | null;
	/** The account a cleared cheque went into. */
	account: string | null;
	note: string;
}

/** One stock movement; `quantity` is signed (+ in, − out). */
export interface ExportStockMovement {
	at: number;
	code: string;
	product: string;
	unit: string;
	kind: MovementKind | string;
	quantity: number;
	invoiceNumber: number | null;
	note: string;
}

export interface ExportRecords {
	accounts: ExportAccount[];
	parties: ExportParty[];
	products: ExportProduct[];
	invoices: ExportInvoice[];
	invoiceLines: ExportInvoiceLine[];
	money: ExportMoney[];
	cheques: ExportCheque[];
	stock: ExportStockMovement[];
}
