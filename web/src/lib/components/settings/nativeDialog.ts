// The desktop shell's native open dialog (GTK's file chooser), reached through
// its dialog plugin.
import { invoke } from '$lib/api/bridge';

export interface OpenDialogOptions {
	/** Pick a folder instead of a file. */
	directory: boolean;
	/** Always false here: one choice. */
	multiple: boolean;
	title: string;
	filters?: { name: string; extensions: string[] }[];
}

/** The chosen path, or null when the dialog was cancelled. */
export async function pickPath(options: OpenDialogOptions): Promise<string | null> {
	const answer = await invoke<string | string[] | null>('plugin:dialog|open', { options });
	if (Array.isArray(answer)) return answer[0] ?? null;
	return typeof answer === 'string' && answer !== '' ? answer : null;
}
