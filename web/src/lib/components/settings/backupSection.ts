// The rules of the backup section of the settings page: the last run as the
// section shows it, the folder as the core stores it, the pickers' options and
// the texts of a restore.
import type { BackupHistoryEntry } from '$lib/api/types';
import { drawTime, onFirstUse } from '$lib/format/formatters';
import type { OpenDialogOptions } from './nativeDialog';

export const folderPicker: OpenDialogOptions = {
	directory: true,
	multiple: false,
	title: 'پوشه ذخیره پشتیبانها را انتخاب کنید'
};

export const backupFilePicker: OpenDialogOptions = {
	directory: false,
	multiple: false,
	title: 'فایل نسخه پشتیبان را انتخاب کنید',
	filters: [{ name: 'Database', extensions: ['db'] }]
};

export const restoreQuestion = {
	title: 'تمام اطلاعات فعلی با نسخه پشتیبان انتخابی جایگزین میشود. ادامه میدهید؟',
	confirmLabel: 'بازیابی'
};

export const FOLDER_SAVED = 'مقصد پشتیبانگیری خودکار ذخیره شد';
export const RESTORED = 'نسخه پشتیبان با موفقیت بازیابی شد';
/** On the busy layer, from the confirmed question to the reload. */
export const RESTORING = 'در حال بازیابی نسخه پشتیبان…';

const timeFormat = onFirstUse(
	() =>
		new Intl.DateTimeFormat('fa-IR-u-nu-latn', {
			year: 'numeric',
			month: '2-digit',
			day: '2-digit',
			hour: '2-digit',
			minute: '2-digit'
		})
);

/**
 * A history time (Unix seconds) as the section shows it: Persian date, Latin
 * digits, hour and minute; the placeholder for a time the calendar cannot reach.
 */
export function backupTimeText(seconds: number): string {
	return drawTime(timeFormat(), seconds);
}

export interface LastRun {
	/** "آخرین: {date}", and " (ناموفق)" after it for a failed run. */
	text: string;
	/** The text in three pieces, so that the date can be set left to right. */
	parts: [before: string, date: string, after: string];
	success: boolean;
	/** The run's own message: why it failed, for a failed one. */
	message: string;
}

/**
 * The newest entry of the history, newest first as the core lists it; none for
 * an empty history. A failed automatic backup is listed too, so a backup that
 * stopped working shows as failed instead of as the last good one.
 */
export function lastRunOf(history: readonly BackupHistoryEntry[]): LastRun | null {
	const newest = history[0];
	if (!newest) return null;
	const parts: LastRun['parts'] = ['آخرین: ', backupTimeText(newest.createdAt), newest.success ? '' : ' (ناموفق)'];
	return { text: parts.join(''), parts, success: newest.success, message: newest.message };
}

// The Unicode White_Space characters, the set the core trims names and folders by.
const WHITE_SPACE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const ENDS = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'g');

/**
 * The folder as `set_backup_destination` stores it: white space off both ends.
 * JavaScript's own trim differs at the edges (it takes U+FEFF and leaves
 * U+0085), so the core's set is spelled out.
 */
export function storedFolder(picked: string): string {
	return picked.replace(ENDS, '');
}

/**
 * Whether the automatic backup can run at all: it needs a folder (the stored
 * one or the Documents default); without one it never backs up, and the
 * section must not call it active.
 */
export function autoBackupCanRun(destination: string): boolean {
	return storedFolder(destination) !== '';
}
