// Code that loads when first wanted: the question, setup and sample-offer
// dialogs, the notices, the pass-code cells and the home page's editors. A load
// can fail (the file could not be read); it is tried again at once a few times,
// and when it still fails the caller shows the error and leaves its control
// ready, so that the next use loads again. Nothing keeps a failed load: the
// web view fetches a module whose import failed anew on the next import.

export const LOAD_FAILED = 'بارگذاری بخشی از برنامه ناموفق بود؛ دوباره امتحان کنید';

export interface RetryOptions {
	/** Loads tried in all, the first included. */
	attempts?: number;
	/** Pause after the first failure; each later pause is as many times longer as failures so far. */
	pauseMs?: number;
	sleep?: (ms: number) => Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The first load that succeeds, or the last failure once `attempts` loads have failed. */
export async function loadWithRetry<T>(
	load: () => Promise<T>,
	{ attempts = 3, pauseMs = 250, sleep = pause }: RetryOptions = {}
): Promise<T> {
	for (let failures = 0; ;) {
		try {
			return await load();
		} catch (failure) {
			failures++;
			if (failures >= attempts) throw failure;
			await sleep(pauseMs * failures);
		}
	}
}
