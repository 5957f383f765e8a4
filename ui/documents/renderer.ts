/**
 * The PDF renderer and its Roboto fonts, loaded on the first document only (never with the first
 * page) and then kept. A module loaded both in the page and in the rendering worker.
 */
import type { PdfMake } from 'pdfmake/build/pdfmake';
import { bytesToBase64 } from '../platform/base64';
import { MEDIA_TYPES } from '../platform/media-types';
import { buildPdfLayout } from './pdf-layout';
import type { DocumentDescription } from './description';
import type { SafeImage, StructureImages } from './images';

let loading: Promise<PdfMake> | null = null;

/** The renderer, loaded on first use; a failed load is retried by the next call. */
export function loadRenderer(): Promise<PdfMake> {
  if (loading === null) {
    loading = (async () => {
      const [{ default: pdfMake }, { default: vfs }] = await Promise.all([
        import('pdfmake/build/pdfmake'),
        import('pdfmake/build/vfs_fonts'),
      ]);
      pdfMake.addVirtualFileSystem(vfs);
      const file = (name: string) => (name in vfs ? name : 'Roboto-Regular.ttf');
      pdfMake.setFonts({
        Roboto: {
          normal: 'Roboto-Regular.ttf',
          bold: file('Roboto-Medium.ttf'),
          italics: file('Roboto-Italic.ttf'),
          bolditalics: file('Roboto-MediumItalic.ttf'),
        },
      });
      // Documents hold only embedded pictures: the renderer never fetches anything.
      pdfMake.setUrlAccessPolicy(() => false);
      return pdfMake;
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/** Renders a description to the base64 text of its PDF; `onProgress` gets 0 to 1. */
export async function renderDescriptionHere(
  description: DocumentDescription,
  images?: StructureImages,
  onProgress?: (fraction: number) => void,
): Promise<string> {
  const pdfMake = await loadRenderer();
  pdfMake.setProgressCallback(onProgress);
  try {
    return await pdfMake.createPdf(buildPdfLayout(description, images)).getBase64();
  } finally {
    pdfMake.setProgressCallback(undefined);
  }
}

interface DecodedPicture {
  source: CanvasImageSource;
  width: number;
  height: number;
  close(): void;
}

/**
 * The picture's pixels, decoded from the data URL's own bytes: never through `fetch`, which the
 * page's content policy does not allow for data URLs.
 */
async function decodePicture(image: SafeImage): Promise<DecodedPicture> {
  if (typeof createImageBitmap === 'function') {
    const binary = atob(image.dataUrl.slice(image.dataUrl.indexOf(',') + 1));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    const bitmap = await createImageBitmap(new Blob([bytes], { type: image.kind }));
    return {
      source: bitmap,
      width: bitmap.width,
      height: bitmap.height,
      close: () => bitmap.close(),
    };
  }
  const element = new Image();
  element.src = image.dataUrl;
  await element.decode();
  return {
    source: element,
    width: element.naturalWidth,
    height: element.naturalHeight,
    close: () => undefined,
  };
}

/** The PNG data URL of a decoded picture, drawn on a canvas of its size. */
async function drawAsPng(picture: DecodedPicture): Promise<string> {
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(picture.width, picture.height);
    canvas.getContext('2d')?.drawImage(picture.source, 0, 0);
    const png = await canvas.convertToBlob({ type: MEDIA_TYPES.png });
    return `data:${MEDIA_TYPES.png};base64,${bytesToBase64(new Uint8Array(await png.arrayBuffer()))}`;
  }
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext('2d')?.drawImage(picture.source, 0, 0);
  return canvas.toDataURL(MEDIA_TYPES.png);
}

/** A WebP picture redrawn as PNG, which the PDF renderer can embed; undefined when impossible. */
export async function webpAsPng(image: SafeImage): Promise<SafeImage | undefined> {
  if (image.kind !== MEDIA_TYPES.webp) return image;
  try {
    const picture = await decodePicture(image);
    try {
      if (picture.width === 0 || picture.height === 0) return undefined;
      return { dataUrl: await drawAsPng(picture), kind: MEDIA_TYPES.png };
    } finally {
      picture.close();
    }
  } catch {
    return undefined;
  }
}

export async function pdfImages(images: StructureImages): Promise<StructureImages> {
  const result: StructureImages = {};
  for (const key of ['logo', 'signature', 'cachet'] as const) {
    const image = images[key];
    const converted = image ? await webpAsPng(image) : undefined;
    if (converted) result[key] = converted;
  }
  return result;
}
