import { extendTailwindMerge } from 'tailwind-merge';

// Our own utilities must not be mistaken for colours (text-meta is a size).
const merge = extendTailwindMerge({
	extend: {
		classGroups: {
			'font-size': [{ text: ['meta'] }],
			'font-family': ['font-data']
		}
	}
});

/** Joins classes; a later utility drops an earlier one that sets the same property. */
export function cn(...classes: (string | false | null | undefined)[]): string {
	return merge(joinClasses(...classes));
}

/** Joins classes as they are, for lists that never set the same property twice. */
export function joinClasses(...classes: (string | false | null | undefined)[]): string {
	return classes.filter(Boolean).join(' ');
}
