// Pictures are shrunk in the page before they are sent: at most 480 pixels on
// the long side, transparent parts white, JPEG at quality 0.85.

export const PICTURE_LONG_SIDE = 480;

/** The drawn size: only ever shrunk, each side rounded (halves up) and at least 1. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
	const scale = Math.min(1, PICTURE_LONG_SIDE / Math.max(width, height));
	return {
		width: Math.max(1, Math.round(width * scale)),
		height: Math.max(1, Math.round(height * scale))
	};
}

function decode(url: string): Promise<HTMLImageElement> {
	return new Promise((resolve, reject) => {
		const image = new Image();
		image.onload = () => resolve(image);
		image.onerror = () => reject(new Error('decode'));
		image.src = url;
	});
}

export async function downscaleProductImage(file: Blob): Promise<Blob> {
	const url = URL.createObjectURL(file);
	try {
		let image: HTMLImageElement;
		try {
			image = await decode(url);
			if (!image.naturalWidth || !image.naturalHeight) throw new Error('empty');
		} catch {
			throw new Error('این فایل تصویر نیست یا خوانده نمیشود');
		}
		const size = scaledSize(image.naturalWidth, image.naturalHeight);
		const canvas = document.createElement('canvas');
		canvas.width = size.width;
		canvas.height = size.height;
		const context = canvas.getContext('2d');
		if (!context) throw new Error('کوچک کردن تصویر در این دستگاه ممکن نیست');
		context.fillStyle = '#ffffff';
		context.fillRect(0, 0, size.width, size.height);
		context.imageSmoothingQuality = 'high';
		context.drawImage(image, 0, 0, size.width, size.height);
		const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
		if (!blob) throw new Error('کوچک کردن تصویر ناموفق بود');
		return blob;
	} finally {
		URL.revokeObjectURL(url);
	}
}
