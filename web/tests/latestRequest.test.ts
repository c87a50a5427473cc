// Loads whose answers may arrive out of order: only the latest one counts.
import { describe, expect, it } from 'vitest';
import { latestOnly } from '$lib/money/latestRequest';
import { deferred } from './fakes';

describe('latest request only', () => {
	it('drops an earlier answer that arrives after a later request', async () => {
		const answers = [deferred<string>(), deferred<string>()];
		let next = 0;
		const load = latestOnly(() => answers[next++].promise);
		const first = load();
		const second = load();
		answers[1].resolve('B');
		answers[0].resolve('A');
		expect(await second).toEqual({ ok: true, value: 'B' });
		expect(await first).toBe(null);
	});

	it('reports the latest failure, drops an earlier one', async () => {
		const answers = [deferred<string>(), deferred<string>()];
		let next = 0;
		const load = latestOnly(() => answers[next++].promise);
		const first = load();
		const second = load();
		answers[0].reject('old');
		answers[1].reject('new');
		expect(await first).toBe(null);
		expect(await second).toEqual({ ok: false, error: 'new' });
	});

	it('drops every answer under way when cancelled', async () => {
		const answer = deferred<number>();
		const load = latestOnly(() => answer.promise);
		const pending = load();
		load.cancel();
		answer.resolve(1);
		expect(await pending).toBe(null);
	});
});
