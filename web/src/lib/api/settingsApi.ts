// Shop settings, sample shop, pass code, backups and files. None of these
// raises the data-changed event.
import { invoke } from './bridge';

export interface QuorvaData {
	quorvaName: string;
	shopPhone?: string;
	shopAddress?: string;
	invoiceNote?: string;
	currencyUnit: string;
	setupDone: boolean;
}

export interface SampleStatus {
	active: boolean;
	exists: boolean;
	welcomeDue: boolean;
}

let quorvaData: Promise<QuorvaData> | null = null;

export function invalidateQuorvaData() {
	quorvaData = null;
}

/** Drops the cached shop data once the command has succeeded. */
async function thenInvalidate<T>(answer: Promise<T>): Promise<T> {
	const value = await answer;
	invalidateQuorvaData();
	return value;
}

export function getQuorvaData(options: { refresh?: boolean } = {}): Promise<QuorvaData> {
	if (options.refresh) quorvaData = null;
	if (!quorvaData) {
		const request = invoke<QuorvaData>('get_quorva_data', {});
		quorvaData = request;
		request.catch(() => {
			if (quorvaData === request) quorvaData = null;
		});
	}
	return quorvaData;
}

const orNull = (code: string) => (code ? code : null);

export const settingsApi = {
	getQuorvaData,
	invalidateQuorvaData,
	setQuorvaName: (name: string) => thenInvalidate(invoke<string>('set_quorva_name', { name })),
	setInvoiceDetails: (phone: string, address: string, note: string) =>
		thenInvalidate(invoke<null>('set_invoice_details', { phone, address, note })),
	finishSetup: () => thenInvalidate(invoke<null>('finish_setup', {})),
	setCurrencyUnitCommand: (unit: string) => thenInvalidate(invoke<null>('set_currency_unit', { unit })),
	getSampleStatus: () => invoke<SampleStatus>('get_sample_status', {}),
	openSampleCommand: (fresh: boolean) => thenInvalidate(invoke<null>('open_sample', { fresh })),
	leaveSampleCommand: () => thenInvalidate(invoke<null>('leave_sample', {})),
	restoreBackup: (source: string) => thenInvalidate(invoke('restore_backup', { source })),
	getSettingsPasswordStatus: () => invoke<{ hasPassword: boolean }>('get_settings_password_status', {}),
	verifySettingsPassword: (password: string) => invoke<boolean>('verify_settings_password', { password }),
	setSettingsPassword: (currentPassword: string, newPassword: string) =>
		invoke<null>('set_settings_password', {
			currentPassword: orNull(currentPassword),
			newPassword: orNull(newPassword)
		}),
	listBackupHistory: () => invoke('list_backup_history', {}),
	getBackupSetting: () => invoke('get_backup_setting', {}),
	setBackupDestination: (destination: string | null) => invoke('set_backup_destination', { destination }),
	openFileDirectory: (filePath: string) => invoke('open_file_directory', { filePath }),
	saveExportFile: (fileName: string, format: string, bytes: Uint8Array) =>
		invoke<string | null>('save_export_file', { fileName, format, data: bytes }),
	openBrowserUrl: (url: string) => invoke('open_browser_url', { url })
};
