import { describe, expect, it } from 'vitest';
import { moveHighlight, orderParties, pickerRows, quickAddName, SHOWN_ROWS } from '$lib/components/partyPicker';
import { editMoney, MAX_AMOUNT } from '$lib/components/moneyInput';
import type { Party } from '$lib/stores/lookup';

const party = (id: number, name: string, kind: string, phone = ''): Party => ({
	id,
	name,
	kind,
	phone,
	address: '',
	note: '',
	openingBalance: 0,
	balance: 0
});

describe('party picker', () => {
	const list = [
		party(1, 'آرش', 'customer'),
		party(2, 'بهار پخش', 'supplier'),
		party(3, 'پویا', 'customer'),
		party(4, 'تهران کالا', 'supplier')
	];

	it('lists the picker kind first and keeps each group in list order', () => {
		expect(orderParties(list, 'supplier').map((p) => p.id)).toEqual([2, 4, 1, 3]);
		expect(orderParties(list, 'customer').map((p) => p.id)).toEqual([1, 3, 2, 4]);
	});

	it('shows at most 200 rows and counts the rest', () => {
		const many = Array.from({ length: 250 }, (_, i) => party(i + 1, `مشتری ${i + 1}`, 'customer'));
		const view = pickerRows(many, 'customer', '');
		expect([view.rows.length, view.total, view.hidden]).toEqual([SHOWN_ROWS, 250, 50]);
		expect(pickerRows(many, 'customer', 'مشتری 24').total).toBe(11); // 24 and 240-249
	});

	it.each([
		['بهار پخش', null],
		['بهار پخش ', null],
		['  ', null],
		['بهار', 'بهار'],
		[' کیان ', 'کیان']
	])('quick add for %j offers %j', (query, name) => {
		expect(quickAddName(list, query)).toBe(name);
	});

	it.each([
		[4, 5, 1, 0],
		[0, 5, -1, 4],
		[2, 5, 1, 3],
		[0, 0, 1, 0]
	] as const)('moving from %d of %d by %d gives %d', (from, count, step, to) => {
		expect(moveHighlight(from, count, step)).toBe(to);
	});
});

describe('money field', () => {
	const blank = { text: '', value: 0 };

	it('groups digits as they are typed', () => {
		let state = blank;
		for (const digit of '1250000') {
			const edit = editMoney(state.text + digit, state.text.length + 1, state);
			state = { text: edit.text, value: edit.value };
			expect(edit.caret).toBe(edit.text.length);
		}
		expect(state).toEqual({ text: '1,250,000', value: 1_250_000 });
	});

	it.each([
		// typed text, caret, previous text -> value, text, caret
		['12.5', 4, '12', 12, '12', 2],
		['0', 1, '', 0, '', 0],
		['1,2934', 4, '1,234', 12_934, '12,934', 4],
		['1234', 1, '1,234', 1234, '1,234', 1],
		['91,234', 1, '1,234', 91_234, '91,234', 1],
		['01', 2, '', 1, '1', 1]
	])('%j with the caret at %d', (text, caret, previous, value, shown, at) => {
		expect(editMoney(text, caret, { text: previous, value: 0 })).toMatchObject({
			value,
			text: shown,
			caret: at,
			refused: false
		});
	});

	it('accepts the bound itself and refuses anything above it where it was typed', () => {
		const atBound = editMoney('1000000000000000', 16, blank);
		expect(atBound).toMatchObject({ value: MAX_AMOUNT, text: '1,000,000,000,000,000' });
		const previous = { text: atBound.text, value: atBound.value };
		const over = editMoney('1,0000,000,000,000,000', 5, previous);
		expect(over).toMatchObject({ refused: true, value: MAX_AMOUNT, text: previous.text, caret: 4 });
	});
});
