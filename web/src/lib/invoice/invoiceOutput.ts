// Printing an invoice and saving it as PDF or JPG: the drawing input read
// from the shop's settings, the page images, the print sheet and the file
// handed to the core to be saved where the user chooses.
//
// Every drawing reads whether the open shop is the sample shop from the core
// first; an invoice of the sample shop must never leave without its
// watermark, so a failed read fails the action instead of guessing.

import { get } from 'svelte/store';
import { errorText } from '$lib/api/bridge';
import { getQuorvaData, settingsApi } from '$lib/api/settingsApi';
import type { InvoiceDetail } from '$lib/api/types';
import { accentTextColour, currencyLabel, quorvaName } from '$lib/stores/settings';
import { toast } from '$lib/stores/toast';
import {
	encodeJpeg,
	JPEG_QUALITY,
	NO_JPEG_TEXT,
	rasteriseInvoicePages,
	type InvoiceDrawingInput,
	type RasterCanvas,
	type RasterEnvironment
} from './invoiceDrawing';
import { kindWord } from './invoiceView';
import { writeImagePdf, type PdfPageImage } from './pdf';

export type ExportFormat = 'pdf' | 'jpg';
export type OutputAction = 'print' | ExportFormat;

/** A canvas the exports can encode. */
export type OutputCanvas = RasterCanvas & Pick<HTMLCanvasElement, 'toBlob' | 'toDataURL'>;

/** Where drawings are made; the browser's document unless a test gives its own. */
export type OutputEnvironment = RasterEnvironment & { createCanvas(): OutputCanvas };

/** The proposed file name: kind word and number, then " - " and the party. */
export function exportFileName(invoice: Pick<InvoiceDetail, 'kind' | 'number' | 'partyName'>): string {
	const name = `${kindWord(invoice)} ${invoice.number}`;
	return invoice.partyName ? `${name} - ${invoice.partyName}` : name;
}

/** Everything the drawing needs, read afresh: the shop's details and whether it is the sample shop. */
export async function invoiceDrawingInput(invoice: InvoiceDetail): Promise<InvoiceDrawingInput> {
	const [shop, status] = await Promise.all([getQuorvaData(), settingsApi.getSampleStatus()]);
	return {
		invoice,
		sellerName: shop.quorvaName?.trim() || get(quorvaName),
		sellerPhone: shop.shopPhone ?? '',
		sellerAddress: shop.shopAddress ?? '',
		sellerNote: shop.invoiceNote ?? '',
		accent: accentTextColour(),
		currency: get(currencyLabel),
		sample: status.active
	};
}

/** The invoice drawn on canvases: A4 pages when `paged`, else one tall page. */
export async function drawInvoiceForOutput(
	invoice: InvoiceDetail,
	paged: boolean,
	environment?: OutputEnvironment
): Promise<OutputCanvas[]> {
	const input = await invoiceDrawingInput(invoice);
	return (await rasteriseInvoicePages(input, paged, environment)) as OutputCanvas[];
}

/** The PDF or JPG file of the invoice. */
export async function invoiceFile(
	invoice: InvoiceDetail,
	format: ExportFormat,
	environment?: OutputEnvironment
): Promise<{ name: string; bytes: Uint8Array }> {
	const canvases = await drawInvoiceForOutput(invoice, format === 'pdf', environment);
	const images: PdfPageImage[] = [];
	for (const canvas of canvases) {
		images.push({ jpeg: await encodeJpeg(canvas), width: canvas.width, height: canvas.height });
	}
	const name = exportFileName(invoice);
	return { name, bytes: format === 'pdf' ? writeImagePdf(images, name) : images[0].jpeg };
}

/** Saves the invoice as PDF or JPG where the user chooses; the saved path, or null when cancelled. */
export async function exportInvoice(
	invoice: InvoiceDetail,
	format: ExportFormat,
	environment?: OutputEnvironment
): Promise<string | null> {
	const file = await invoiceFile(invoice, format, environment);
	return settingsApi.saveExportFile(file.name, format, file.bytes);
}

/** The print sheet: hidden on screen, the only thing shown on paper. */
function printSheet(): HTMLElement {
	let sheet = document.getElementById('print-sheet');
	if (!sheet) {
		sheet = document.createElement('div');
		sheet.id = 'print-sheet';
		document.body.append(sheet);
	}
	return sheet;
}

/** Prints the invoice on A4 pages through the web view. */
export async function printInvoice(invoice: InvoiceDetail, environment?: OutputEnvironment): Promise<void> {
	const canvases = await drawInvoiceForOutput(invoice, true, environment);
	const images = canvases.map((canvas) => {
		const url = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
		// A canvas the browser cannot encode gives "data:," and would print a blank page.
		if (!url.startsWith('data:image/jpeg')) throw new Error(NO_JPEG_TEXT);
		const image = document.createElement('img');
		image.alt = '';
		image.src = url;
		return image;
	});
	const sheet = printSheet();
	try {
		await Promise.all(images.map((image) => image.decode()));
	} catch {
		throw new Error(NO_JPEG_TEXT);
	}
	sheet.replaceChildren(...images);
	window.print();
}

/** Tells the user where the file went, with a way to open its folder. */
function announceSaved(path: string) {
	toast.action('فاکتور ذخیره شد', 'نمایش در پوشه', () => {
		settingsApi.openFileDirectory(path).catch(() => {});
	});
}

/** Runs one output action; every failure ends in an error notice, never in a throw. */
export async function runOutputAction(invoice: InvoiceDetail, action: OutputAction): Promise<void> {
	try {
		if (action === 'print') {
			await printInvoice(invoice);
			return;
		}
		const path = await exportInvoice(invoice, action);
		if (path) announceSaved(path);
	} catch (failure) {
		toast.error(errorText(failure));
	}
}

/**
 * The three output actions of one viewer, one at a time: while one runs, or
 * before the invoice is there, a request does nothing. `onchange` hears which
 * action runs (null when none).
 */
export class OutputActions {
	#running: OutputAction | null = null;

	constructor(
		private readonly onchange: (running: OutputAction | null) => void = () => {},
		private readonly perform: (invoice: InvoiceDetail, action: OutputAction) => Promise<void> = runOutputAction
	) {}

	get running(): OutputAction | null {
		return this.#running;
	}

	/** Starts the action unless one runs; answers whether it ran. */
	async run(invoice: InvoiceDetail | null, action: OutputAction): Promise<boolean> {
		if (this.#running !== null || invoice === null) return false;
		this.#set(action);
		try {
			await this.perform(invoice, action);
		} finally {
			this.#set(null);
		}
		return true;
	}

	#set(running: OutputAction | null) {
		this.#running = running;
		this.onchange(running);
	}
}
