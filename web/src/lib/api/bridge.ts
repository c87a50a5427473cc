// The one road to the native core. Inside the desktop program the web view's
// "ipc" message handler answers; when the pages are served by the page server,
// commands go over HTTP to the same origin. A call that carries a file's bytes (an
// argument that is a Uint8Array) goes as requests on the page's own origin in both,
// the bytes as their bodies, in parts (src/shell/uploads.hpp in the native tree).

type Envelope = { ok: true; value?: unknown; base64?: string } | { ok: false; error: string };

interface DesktopHandler {
	/** The envelope comes as its JSON text (an object is taken as it is). */
	postMessage(message: { cmd: string; args: string }): Promise<Envelope | string>;
}

export type Transport = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

function desktopHandler(): DesktopHandler | undefined {
	const w = globalThis as { webkit?: { messageHandlers?: { ipc?: DesktopHandler } } };
	return w.webkit?.messageHandlers?.ipc;
}

function decodeBase64(text: string): Uint8Array {
	const raw = atob(text);
	const bytes = new Uint8Array(raw.length);
	for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
	return bytes;
}

/**
 * The bytes a request carries at most. The web view copies a request body twice
 * on its way to the program and holds the window while it does: a 64 MiB file in
 * one body cost three times its size there and held the window for 0.7 s; in
 * parts of 1 MiB it costs about its own size and about 20 ms a part.
 */
export const PART_BYTES = 1024 * 1024;

/** The key of the one argument that is bytes, if any. */
function bytesKey(args: Record<string, unknown>): string | undefined {
	const keys = Object.keys(args).filter((key) => args[key] instanceof Uint8Array);
	if (keys.length > 1) throw new Error('a call carries the bytes of one argument at most');
	return keys[0];
}

function uploadId(): string {
	const random = crypto.getRandomValues(new Uint8Array(8));
	return Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A command's answer over HTTP: its JSON, its bytes, or its error text as the rejection. */
async function answerOf(response: Response): Promise<unknown> {
	const type = response.headers.get('content-type') ?? '';
	if (!response.ok) throw (await response.text()) || `HTTP ${response.status}`;
	if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
	const text = await response.text();
	return text ? JSON.parse(text) : null;
}

/**
 * Sends a call whose argument `key` is bytes: one request per part, in order; the
 * last part carries the other arguments and is answered with the command's answer.
 */
async function sendWithBytes(cmd: string, args: Record<string, unknown>, key: string): Promise<unknown> {
	const bytes = args[key] as Uint8Array;
	const rest = Object.fromEntries(Object.entries(args).filter(([name]) => name !== key));
	const upload = uploadId();
	for (let offset = 0; ;) {
		const end = Math.min(bytes.length, offset + PART_BYTES);
		const last = end === bytes.length;
		const headers: Record<string, string> = {
			'content-type': 'application/octet-stream',
			'velmora-bytes': `key=${key}; upload=${upload}; offset=${offset}; total=${bytes.length}`
		};
		if (last) headers['velmora-arguments'] = encodeURIComponent(JSON.stringify(rest));
		const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
			method: 'POST',
			headers,
			body: bytes.subarray(offset, end) as Uint8Array<ArrayBuffer>
		});
		if (last) return answerOf(response);
		if (!response.ok) throw (await response.text()) || `HTTP ${response.status}`;
		offset = end;
	}
}

function desktopTransport(handler: DesktopHandler): Transport {
	return async (cmd, args) => {
		const key = bytesKey(args);
		if (key !== undefined) return sendWithBytes(cmd, args, key);
		const reply = await handler.postMessage({ cmd, args: JSON.stringify(args) });
		const envelope: Envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
		if (!envelope.ok) throw envelope.error;
		if (typeof envelope.base64 === 'string') return decodeBase64(envelope.base64);
		return envelope.value ?? null;
	};
}

const httpTransport: Transport = async (cmd, args) => {
	const key = bytesKey(args);
	if (key !== undefined) return sendWithBytes(cmd, args, key);
	const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify(args)
	});
	return answerOf(response);
};

let transport: Transport | null = null;

function chosenTransport(): Transport {
	if (!transport) {
		const handler = desktopHandler();
		transport = handler ? desktopTransport(handler) : httpTransport;
	}
	return transport;
}

/** Replaces the transport (tests). */
export function setTransport(next: Transport | null) {
	transport = next;
}

/**
 * Sends one command with its named arguments. Resolves with the JSON answer
 * (null for none) or the raw bytes; rejects with the core's error text. An
 * argument that is a Uint8Array travels as bytes, not as JSON.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	try {
		return chosenTransport()(cmd, args) as Promise<T>;
	} catch (error) {
		return Promise.reject(error);
	}
}

/** Emits an application event to the native side. */
export function emitEvent(event: string, payload: unknown = null): Promise<unknown> {
	return invoke('plugin:event|emit', { event, payload });
}

/** The text to show for a failed command: the error text, or an error's message. */
export function errorText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (error && typeof error === 'object' && 'message' in error) return String(error.message);
	return String(error);
}
