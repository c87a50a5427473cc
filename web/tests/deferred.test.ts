import { describe, expect, it } from 'vitest';
import { loadWithRetry } from '$lib/deferred';

describe('loadWithRetry', () => {
	/** A load that fails `failures` times, then answers; records the pauses asked for. */
	function flaky(failures: number) {
		const pauses: number[] = [];
		let calls = 0;
		const load = async () => {
			calls++;
			if (calls <= failures) throw new Error(`refused ${calls}`);
			return 'module';
		};
		const sleep = async (ms: number) => void pauses.push(ms);
		return { load, sleep, pauses, calls: () => calls };
	}

	it.each([
		[0, 1, []],
		[1, 2, [250]],
		[2, 3, [250, 500]]
	])('a load that fails %i times answers on try %i, after the pauses %j', async (failures, tries, pauses) => {
		const run = flaky(failures);
		await expect(loadWithRetry(run.load, { sleep: run.sleep })).resolves.toBe('module');
		expect([run.calls(), run.pauses]).toEqual([tries, pauses]);
	});

	it('gives the last failure after the tries allowed, and keeps nothing: the next call loads again', async () => {
		const run = flaky(4);
		await expect(loadWithRetry(run.load, { sleep: run.sleep })).rejects.toThrow('refused 3');
		expect(run.calls()).toBe(3);
		await expect(loadWithRetry(run.load, { sleep: run.sleep, attempts: 2 })).resolves.toBe('module');
		expect(run.calls()).toBe(5);
	});
});
