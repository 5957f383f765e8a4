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

/** A WebP picture redrawn as PNG, which the PDF renderer can embed; undefined when impossible. */
export async function webpAsPng(image: SafeImage): Promise<SafeImage | undefined> {
  if (image.kind !== MEDIA_TYPES.webp) return image;
  try {
    if (typeof createImageBitmap !== 'function' || typeof OffscreenCanvas !== 'function') {
      return undefined;
    }
    const blob = await (await fetch(image.dataUrl)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
    const png = await canvas.convertToBlob({ type: MEDIA_TYPES.png });
    const base64 = bytesToBase64(new Uint8Array(await png.arrayBuffer()));
    return { dataUrl: `data:${MEDIA_TYPES.png};base64,${base64}`, kind: MEDIA_TYPES.png };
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
