/** The look of a typed field: text input, text area and the select's trigger. */
export const fieldClasses =
	'rounded-xl border border-line2 bg-field px-3.5 text-[15px] text-fg placeholder:text-faint transition-colors duration-150 focus-visible:border-primary focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-primary/[0.08] disabled:cursor-not-allowed disabled:opacity-50';
