// The pages' window events, on Node's global object.
const target = new EventTarget();
Object.assign(globalThis, {
	addEventListener: target.addEventListener.bind(target),
	removeEventListener: target.removeEventListener.bind(target),
	dispatchEvent: target.dispatchEvent.bind(target)
});
