// Notices at the top of the window.
import { toast as sonner } from 'svelte-sonner';

export const toast = {
	success: (message: string) => sonner.success(message, { duration: 4000 }),
	error: (message: string) => sonner.error(message, { duration: 6000 }),
	warning: (message: string) => sonner.warning(message, { duration: 5000 }),
	info: (message: string) => sonner.info(message, { duration: 4000 }),
	action: (message: string, label: string, handler: () => void) =>
		sonner.success(message, { duration: 8000, action: { label, onClick: handler } }),
	undo: (message: string, handler: () => void) =>
		sonner(message, { duration: 6000, action: { label: 'بازگردان', onClick: handler } })
};
