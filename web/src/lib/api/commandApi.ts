// Data commands. Those that change stored rows go through `mutate`, which tells
// open pages and shared lists to reload once the command has succeeded.
import { invoke } from './bridge';

export const DATA_CHANGED_EVENT = 'velmora-data-changed';

export async function mutate<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	const answer = await invoke<T>(cmd, args);
	globalThis.dispatchEvent?.(new Event(DATA_CHANGED_EVENT));
	return answer;
}

type Row = Record<string, unknown>;
const bytesToArray = (bytes: Uint8Array | ArrayLike<number>) => Array.from(bytes);

export const commandApi = {
	dataChangedEvent: DATA_CHANGED_EVENT,
	listAccounts: () => invoke<Row[]>('list_accounts', {}),
	saveAccount: (input: Row) => mutate('save_account', { input }),
	deleteAccount: (id: number) => mutate('delete_account', { id }),
	listCategories: () => invoke<Row[]>('list_categories', {}),
	saveCategory: (input: Row) => mutate('save_category', { input }),
	deleteCategory: (id: number) => mutate('delete_category', { id }),
	listParties: () => invoke<Row[]>('list_parties', {}),
	saveParty: (input: Row) => mutate<number>('save_party', { input }),
	deleteParty: (id: number) => mutate('delete_party', { id }),
	getPartyStatement: (partyId: number) => invoke('get_party_statement', { partyId }),
	listProducts: () => invoke<Row[]>('list_products', {}),
	saveProduct: (input: Row) => mutate('save_product', { input }),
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
	listStockMovements: (productId: number) => invoke('list_stock_movements', { productId }),
	listInvoices: (kind: string, from: number, to: number, partyId: number | null = null) =>
		invoke('list_invoices', { kind, partyId, from, to }),
	getInvoice: (id: number) => invoke('get_invoice', { id }),
	saveInvoice: (input: Row) => mutate<number>('save_invoice', { input }),
	cancelInvoice: (id: number) => mutate('cancel_invoice', { id }),
	listTransactions: (from: number, to: number) => invoke('list_transactions', { from, to }),
	listDueExpenses: (until: number) => invoke<Row[]>('list_due_expenses', { until }),
	saveTransaction: (input: Row) => mutate('save_transaction', { input }),
	addMonthlyExpenses: (input: Row, dates: number[]) => mutate('add_monthly_expenses', { input, dates }),
	payExpense: (id: number, accountId: number, at: number) => mutate('pay_expense', { id, accountId, at }),
	deleteTransaction: (id: number, following = false) => mutate('delete_transaction', { id, following }),
	listCheques: () => invoke('list_cheques', {}),
	listDueCheques: (until: number) => invoke<Row[]>('list_due_cheques', { until }),
	saveCheque: (input: Row) => mutate('save_cheque', { input }),
	clearCheque: (id: number, accountId: number, at: number) => mutate('clear_cheque', { id, accountId, at }),
	bounceCheque: (id: number) => mutate('bounce_cheque', { id }),
	reopenCheque: (id: number) => mutate('reopen_cheque', { id }),
	deleteCheque: (id: number) => mutate('delete_cheque', { id }),
	getReportRows: (from: number, to: number) => invoke('get_report_rows', { from, to })
};
