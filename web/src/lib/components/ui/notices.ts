// Notices stand above every dialog and stay usable while one is open: a press
// on a notice (on its text, its button, or while swiping it away) is not a
// press beside the dialog, so the dialog under it stays open as it was.

/** The toaster's list, as the toast component marks it, and the plain notices drawn while it cannot load. */
export const NOTICE_AREA = '[data-sonner-toaster], [data-plain-notices]';

/** Whether an event's target lies inside the notices. */
export function withinNotices(target: EventTarget | null): boolean {
	return typeof Element !== 'undefined' && target instanceof Element && target.closest(NOTICE_AREA) !== null;
}

/**
 * A dialog's outside-press handler that leaves presses on notices alone
 * (the dialog stays open) and hands every other press to `next`.
 */
export function ignoringNotices<E extends Event>(next?: (event: E) => void): (event: E) => void {
	return (event) => {
		if (withinNotices(event.target)) {
			event.preventDefault();
			return;
		}
		next?.(event);
	};
}
