// A zip archive of stored (uncompressed) entries, as an xlsx package needs.
// Every header carries the same fixed time (1 January 1980, 00:00), so the same
// entries always give the same bytes. No zip64: the whole archive must stay
// below 4 GiB, far above what an export may be.

export interface ZipEntry {
	name: string;
	data: Uint8Array;
}

const LOCAL_HEADER = 0x04034b50;
const CENTRAL_HEADER = 0x02014b50;
const END_OF_DIRECTORY = 0x06054b50;
const VERSION = 20;
const UTF8_NAMES = 0x0800;
const STORED = 0;
const DOS_TIME = 0;
const DOS_DATE = (0 << 9) | (1 << 5) | 1; // 1980-01-01
const MAX_UINT32 = 0xffffffff;
const MAX_ENTRIES = 0xffff;

let crcTable: Uint32Array | null = null;

function table(): Uint32Array {
	if (!crcTable) {
		crcTable = new Uint32Array(256);
		for (let n = 0; n < 256; n++) {
			let c = n;
			for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
			crcTable[n] = c >>> 0;
		}
	}
	return crcTable;
}

/** The CRC-32 of zip (reflected polynomial 0xEDB88320), unsigned. */
export function crc32(bytes: Uint8Array): number {
	const t = table();
	let c = 0xffffffff;
	for (let i = 0; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
	return (c ^ 0xffffffff) >>> 0;
}

/** Packs the entries, in the order given, into one archive of stored entries. */
export function writeStoredZip(entries: ZipEntry[]): Uint8Array {
	if (entries.length > MAX_ENTRIES) throw new Error('too many zip entries');
	const encoder = new TextEncoder();
	const names = entries.map((e) => encoder.encode(e.name));
	const crcs = entries.map((e) => crc32(e.data));

	let localSize = 0;
	let directorySize = 0;
	for (let i = 0; i < entries.length; i++) {
		localSize += 30 + names[i].length + entries[i].data.length;
		directorySize += 46 + names[i].length;
	}
	const total = localSize + directorySize + 22;
	if (localSize > MAX_UINT32 || total > MAX_UINT32) throw new Error('zip archive too large');

	const out = new Uint8Array(total);
	const view = new DataView(out.buffer);
	const offsets: number[] = [];
	let at = 0;
	const u16 = (value: number) => {
		view.setUint16(at, value, true);
		at += 2;
	};
	const u32 = (value: number) => {
		view.setUint32(at, value, true);
		at += 4;
	};
	const bytes = (value: Uint8Array) => {
		out.set(value, at);
		at += value.length;
	};

	entries.forEach((entry, i) => {
		offsets.push(at);
		u32(LOCAL_HEADER);
		u16(VERSION);
		u16(UTF8_NAMES);
		u16(STORED);
		u16(DOS_TIME);
		u16(DOS_DATE);
		u32(crcs[i]);
		u32(entry.data.length);
		u32(entry.data.length);
		u16(names[i].length);
		u16(0);
		bytes(names[i]);
		bytes(entry.data);
	});

	const directoryStart = at;
	entries.forEach((entry, i) => {
		u32(CENTRAL_HEADER);
		u16(VERSION); // made by
		u16(VERSION); // needed
		u16(UTF8_NAMES);
		u16(STORED);
		u16(DOS_TIME);
		u16(DOS_DATE);
		u32(crcs[i]);
		u32(entry.data.length);
		u32(entry.data.length);
		u16(names[i].length);
		u16(0); // extra
		u16(0); // comment
		u16(0); // disk
		u16(0); // internal attributes
		u32(0); // external attributes
		u32(offsets[i]);
		bytes(names[i]);
	});

	u32(END_OF_DIRECTORY);
	u16(0);
	u16(0);
	u16(entries.length);
	u16(entries.length);
	u32(directorySize);
	u32(directoryStart);
	u16(0);
	return out;
}
