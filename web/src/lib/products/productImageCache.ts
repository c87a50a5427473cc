// One picture per product version for the whole front end: every thumbnail of
// a product shares one fetch and one object address.
import { commandApi } from '$lib/api/commandApi';

interface Entry {
	version: number;
	url: Promise<string>;
}

const entries = new Map<number, Entry>();

export interface ImageSource {
	fetch(productId: number): Promise<Uint8Array>;
	createUrl(blob: Blob): string;
	revokeUrl(url: string): void;
}

const browserSource: ImageSource = {
	fetch: (id) => commandApi.getProductImage(id),
	createUrl: (blob) => URL.createObjectURL(blob),
	revokeUrl: (url) => URL.revokeObjectURL(url)
};

let source = browserSource;

/** Replaces the fetch and object addresses (tests); clears the cache. */
export function setImageSource(next: ImageSource | null) {
	source = next ?? browserSource;
	entries.clear();
}

/** The object address of the product's picture at this version. */
export function getProductImage(productId: number, version: number): Promise<string> {
	const old = entries.get(productId);
	if (old && old.version === version) return old.url;
	if (old) old.url.then((url) => source.revokeUrl(url)).catch(() => {});
	const url = source.fetch(productId).then((bytes) => {
		// A copy, so the blob never shares a buffer the transport may reuse.
		return source.createUrl(new Blob([bytes.slice()], { type: 'image/jpeg' }));
	});
	const entry = { version, url };
	entries.set(productId, entry);
	url.catch(() => {
		if (entries.get(productId) === entry) entries.delete(productId);
	});
	return url;
}

export const productImageCache = { get: getProductImage };
