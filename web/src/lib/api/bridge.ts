// The one road to the native core. Inside the desktop program the web view's
// "ipc" message handler answers; when the pages are served by the page server,
// commands go over HTTP to the same origin.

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

function desktopTransport(handler: DesktopHandler): Transport {
	return async (cmd, args) => {
		const reply = await handler.postMessage({ cmd, args: JSON.stringify(args) });
		const envelope: Envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
		if (!envelope.ok) throw envelope.error;
		if (typeof envelope.base64 === 'string') return decodeBase64(envelope.base64);
		return envelope.value ?? null;
	};
}

const httpTransport: Transport = async (cmd, args) => {
	const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
		method: 'POST',
		headers: { 'content-type': 'application/json' },
		body: JSON.stringify(args)
	});
	const type = response.headers.get('content-type') ?? '';
	if (!response.ok) throw (await response.text()) || `HTTP ${response.status}`;
	if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
	const text = await response.text();
	return text ? JSON.parse(text) : null;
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
 * (null for none) or the raw bytes; rejects with the core's error text.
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
