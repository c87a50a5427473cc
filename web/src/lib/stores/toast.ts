// Notices at the top of the window.
import { toast as sonner } from 'svelte-sonner';

export const toast = {
	success: (message: string) => sonner.success(message, { duration: 4000 }),
	error: (message: string) => sonner.error(message, { duration: 6000 }),
	warning: (message: string) => sonner.warning(message, { duration: 5000 }),
	action: (message: string, label: string, handler: () => void) =>
		sonner.success(message, { duration: 8000, action: { label, onClick: handler } })
};
