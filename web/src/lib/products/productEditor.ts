// Saving the product editor: the record, then its picture. The answered id and
// the code the core assigned are written back into the record at once, so a
// second press after a failed picture step updates the same product with the
// same code.
import { get } from 'svelte/store';
import { commandApi } from '$lib/api/commandApi';
import type { Editable, Product } from '$lib/api/types';
import { products, settledLookups } from '$lib/stores/lookup';

/** No change, the picture to be removed, or a new picture with its preview address. */
export type PendingPicture = null | 'remove' | { blob: Blob; url: string };

async function assignedCode(id: number): Promise<string | undefined> {
	await settledLookups();
	const listed = get(products).find((p) => p.id === id);
	if (listed) return listed.code;
	return (await commandApi.listProducts()).find((p) => p.id === id)?.code;
}

export async function saveProductRecord(record: Editable<Product>, pending: PendingPicture): Promise<number> {
	const id = await commandApi.saveProduct({ ...record });
	record.id = id;
	if (!record.code.trim()) {
		const code = await assignedCode(id).catch(() => undefined);
		if (code) record.code = code;
	}
	if (pending === 'remove') await commandApi.deleteProductImage(id);
	else if (pending) await commandApi.setProductImage(id, new Uint8Array(await pending.blob.arrayBuffer()));
	return id;
}
