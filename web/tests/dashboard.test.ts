// Cases: today's totals (one day, cancelled and outside rows, payments and
// transfers), the next midnight over a clock change, the day text, low stock
// and its names, the cheque reminder's words, and the debt totals the home
// page shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Party, Product, ReportRows } from '$lib/api/types';
import { partyTotals } from '$lib/money/parties';
import {
	chequeReminderText,
	dayText,
	lowStockNames,
	lowStockProducts,
	todayTotals,
	tomorrowStart
} from '$lib/reports/dashboard';

const secs = (date: Date) => Math.floor(date.getTime() / 1000);
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);

describe("today's totals", () => {
	const today = secs(local(2024, 10, 26));
	const tomorrow = secs(local(2024, 10, 27));
	const at = today + 3600;

	const rows: ReportRows = {
		invoices: [
			// A cash sale, a part-paid sale, a purchase; one sale of yesterday and
			// one at tomorrow's midnight stay out. The core never sends cancelled
			// invoices as report rows.
			{ kind: 'sale', at, itemsAmount: 1000, discountAmount: 0, totalAmount: 1000, paidAmount: 1000, costAmount: 600 },
			{ kind: 'sale', at, itemsAmount: 2500, discountAmount: 500, totalAmount: 2000, paidAmount: 500, costAmount: 900 },
			{ kind: 'purchase', at, itemsAmount: 700, discountAmount: 0, totalAmount: 700, paidAmount: 0, costAmount: 0 },
			{ kind: 'sale', at: today - 1, itemsAmount: 9, discountAmount: 0, totalAmount: 9, paidAmount: 0, costAmount: 0 },
			{ kind: 'sale', at: tomorrow, itemsAmount: 9, discountAmount: 0, totalAmount: 9, paidAmount: 0, costAmount: 0 }
		],
		money: [
			{ kind: 'receipt', at, amount: 300, categoryName: null, accountId: 1, toAccountId: null },
			{ kind: 'payment', at, amount: 40, categoryName: null, accountId: 1, toAccountId: null },
			{ kind: 'expense', at, amount: 50, categoryName: 'اجاره', accountId: 1, toAccountId: null },
			{ kind: 'income', at, amount: 20, categoryName: null, accountId: 1, toAccountId: null },
			{ kind: 'transfer', at, amount: 99_999, categoryName: null, accountId: 1, toAccountId: 2 }
		],
		productSales: []
	};

	it('sums only today, payments in money only, transfers nowhere', () => {
		const t = todayTotals(rows, today);
		expect(t.saleCount).toBe(2);
		expect(t.sales).toBe(3000n);
		expect(t.salesOnCredit).toBe(1500n);
		expect(t.purchases).toBe(700n);
		expect(t.expenses).toBe(50n);
		expect(t.moneyIn).toBe(320n);
		expect(t.moneyOut).toBe(90n);
	});

	it('is empty until the first answer', () => {
		const t = todayTotals(null, today);
		expect([t.saleCount, t.sales, t.moneyIn, t.moneyOut]).toEqual([0, 0n, 0n, 0n]);
	});
});

describe('days', () => {
	beforeEach(() => {
		vi.useFakeTimers();
		vi.setSystemTime(local(2024, 11, 16, 15, 30));
	});
	afterEach(() => vi.useRealTimers());

	it.each([
		['an ordinary day', local(2024, 11, 16), local(2024, 11, 17)],
		['22 March 2021, 23 hours in Tehran', local(2021, 3, 22), local(2021, 3, 23)],
		['21 September 2021, 25 hours in Tehran', local(2021, 9, 21), local(2021, 9, 22)]
	])('tomorrow starts at the next local midnight: %s', (_name, day, next) => {
		expect(tomorrowStart(secs(day))).toBe(secs(next));
	});

	it.each([
		[local(2024, 11, 16, 9), 'امروز، 26 آبان'],
		[local(2024, 11, 17, 23), 'فردا، 27 آبان'],
		[local(2024, 11, 13, 12), '3 روز پیش، 23 آبان'],
		[local(2024, 11, 21, 12), '5 روز دیگر، 1 آذر']
	])('the day text of %s is %s', (date, expected) => {
		expect(dayText(secs(date))).toBe(expected);
	});

	it.each([
		['10^13 s', 1e13],
		['NaN', Number.NaN],
		["the calendar's first moment, whose day starts before it", -8.64e12]
	])('the day text of %s is the placeholder', (_name, seconds) => {
		expect(dayText(seconds)).toBe('تاریخ نامعتبر');
	});
});

describe('low stock', () => {
	const product = (name: string, stock: number, lowStock: number, trackStock = true) =>
		({ name, stock, lowStock, trackStock }) as Product;

	it('counts a product at its level, never one with level 0 or untracked, in list order', () => {
		const list = [
			product('at the level', 5, 5),
			product('above', 6, 5),
			product('level 0', -3, 0),
			product('untracked', 0, 5, false),
			product('below', 1, 5)
		];
		expect(lowStockProducts(list).map((p) => p.name)).toEqual(['at the level', 'below']);
	});

	it.each([
		[['الف'], 'الف'],
		[['الف', 'ب', 'پ', 'ت'], 'الف، ب، پ، ت'],
		[['الف', 'ب', 'پ', 'ت', 'ث'], 'الف، ب، پ، ت و…']
	])('names %j as %s', (names, expected) => {
		expect(lowStockNames(names.map((name) => ({ name })))).toBe(expected);
	});
});

describe('reminders and debts', () => {
	it.each([
		[{ kind: 'received', partyName: 'رضا' }, 'سررسید چک دریافتی — رضا'],
		[{ kind: 'issued', partyName: 'پخش البرز' }, 'سررسید چک پرداختی — پخش البرز'],
		[{ kind: 'received', partyName: null }, 'سررسید چک دریافتی'],
		[{ kind: 'issued', partyName: '' }, 'سررسید چک پرداختی']
	])('a cheque %j reads %s', (cheque, expected) => {
		expect(chequeReminderText(cheque)).toBe(expected);
	});

	it('adds a debtor to receivables only, a creditor to payables only, a settled or unknown party to neither', () => {
		const list = [{ balance: 1200 }, { balance: -700 }, { balance: 0 }, { balance: null }, { balance: 3 }] as Party[];
		const { receivable, payable } = partyTotals(list);
		expect([receivable, payable]).toEqual([1203n, 700n]);
	});

	it('sums balances past 2^53 exactly', () => {
		const max = 1_000_000_000_000_000;
		const list = Array.from({ length: 20 }, () => ({ balance: max - 1 })) as Party[];
		expect(partyTotals(list).receivable).toBe(20n * BigInt(max - 1));
	});
});
