// Data commands. Those that change stored rows go through `mutate`, which tells
// open pages and shared lists to reload once the command has succeeded.
import { invoke } from './bridge';
import type {
	Account,
	Category,
	Cheque,
	Editable,
	ExportRecords,
	InvoiceDetail,
	InvoiceInput,
	InvoiceSummary,
	Party,
	PartyInput,
	Product,
	ReportRows,
	StatementRow,
	StockMovement,
	Transaction
} from './types';

export const DATA_CHANGED_EVENT = 'velmora-data-changed';

export async function mutate<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	const answer = await invoke<T>(cmd, args);
	globalThis.dispatchEvent?.(new Event(DATA_CHANGED_EVENT));
	return answer;
}

const bytesToArray = (bytes: Uint8Array | ArrayLike<number>) => Array.from(bytes);

export const commandApi = {
	dataChangedEvent: DATA_CHANGED_EVENT,
	listAccounts: () => invoke<Account[]>('list_accounts', {}),
	saveAccount: (input: Editable<Account>) => mutate<number>('save_account', { input }),
	deleteAccount: (id: number) => mutate('delete_account', { id }),
	listCategories: () => invoke<Category[]>('list_categories', {}),
	saveCategory: (input: Editable<Category>) => mutate<number>('save_category', { input }),
	deleteCategory: (id: number) => mutate('delete_category', { id }),
	listParties: () => invoke<Party[]>('list_parties', {}),
	saveParty: (input: PartyInput) => mutate<number>('save_party', { input }),
	deleteParty: (id: number) => mutate('delete_party', { id }),
	getPartyStatement: (partyId: number) => invoke<StatementRow[]>('get_party_statement', { partyId }),
	listProducts: () => invoke<Product[]>('list_products', {}),
	saveProduct: (input: Editable<Product>) => mutate<number>('save_product', { input }),
	deleteProduct: (id: number) => mutate('delete_product', { id }),
	setProductImage: (productId: number, bytes: Uint8Array | number[]) =>
		mutate('set_product_image', { productId, image: bytesToArray(bytes) }),
	deleteProductImage: (productId: number) => mutate('delete_product_image', { productId }),
	getProductImage: async (productId: number): Promise<Uint8Array> => {
		const answer = await invoke<Uint8Array | number[]>('get_product_image', { productId });
		return answer instanceof Uint8Array ? answer : Uint8Array.from(answer ?? []);
	},
	adjustProductStock: (productId: number, stock: number, note = '') =>
		mutate('adjust_product_stock', { productId, stock, note }),
	listStockMovements: (productId: number) => invoke<StockMovement[]>('list_stock_movements', { productId }),
	listInvoices: (kind: string | null, from: number, to: number, partyId: number | null = null) =>
		invoke<InvoiceSummary[]>('list_invoices', { kind, partyId, from, to }),
	getInvoice: (id: number) => invoke<InvoiceDetail>('get_invoice', { id }),
	saveInvoice: (input: InvoiceInput) => mutate<number>('save_invoice', { input }),
	cancelInvoice: (id: number) => mutate('cancel_invoice', { id }),
	listTransactions: (from: number, to: number) => invoke<Transaction[]>('list_transactions', { from, to }),
	listDueExpenses: (until: number) => invoke<Transaction[]>('list_due_expenses', { until }),
	saveTransaction: (input: Editable<Transaction>) => mutate<number>('save_transaction', { input }),
	addMonthlyExpenses: (input: Editable<Transaction>, dates: number[]) =>
		mutate('add_monthly_expenses', { input, dates }),
	payExpense: (id: number, accountId: number, at: number) => mutate('pay_expense', { id, accountId, at }),
	deleteTransaction: (id: number, following = false) => mutate('delete_transaction', { id, following }),
	listCheques: () => invoke<Cheque[]>('list_cheques', {}),
	listDueCheques: (until: number) => invoke<Cheque[]>('list_due_cheques', { until }),
	saveCheque: (input: Editable<Cheque>) => mutate<number>('save_cheque', { input }),
	clearCheque: (id: number, accountId: number, at: number) => mutate('clear_cheque', { id, accountId, at }),
	bounceCheque: (id: number) => mutate('bounce_cheque', { id }),
	reopenCheque: (id: number) => mutate('reopen_cheque', { id }),
	deleteCheque: (id: number) => mutate('delete_cheque', { id }),
	getReportRows: (from: number, to: number) => invoke<ReportRows>('get_report_rows', { from, to }),
	exportRecords: () => invoke<ExportRecords>('export_records', {})
};
