// Pictures from the organisation settings (logo, signature, stamp) reach documents only as
// base64 data URLs of PNG, JPEG or WebP whose bytes really are of that kind; anything else is
// left out, so a crafted value can neither inject markup nor break the PDF renderer.
import { sniffImageType } from '../core/organisation';

const DATA_URL = /^data:(image\/(?:png|jpeg|webp));base64,([A-Za-z0-9+/]+={0,2})$/;

export type ImageKind = 'image/png' | 'image/jpeg' | 'image/webp';

export interface SafeImage {
  dataUrl: string;
  kind: ImageKind;
}

function headBytes(base64: string): Uint8Array {
  const head = atob(base64.slice(0, 24).replace(/=+$/, '').slice(0, 16));
  return Uint8Array.from(head, (c) => c.charCodeAt(0));
}

/** The image when `value` is an acceptable data URL, else undefined. */
export function safeImage(value: unknown): SafeImage | undefined {
  if (typeof value !== 'string') return undefined;
  const match = DATA_URL.exec(value);
  if (!match || match[2]!.length < 16) return undefined;
  let sniffed: string | undefined;
  try {
    sniffed = sniffImageType(headBytes(match[2]!));
  } catch {
    return undefined;
  }
  if (sniffed !== match[1]) return undefined;
  return { dataUrl: value, kind: sniffed as ImageKind };
}

export interface StructureImages {
  logo?: SafeImage;
  signature?: SafeImage;
  cachet?: SafeImage;
}

/** The pictures a document shows: each only when its switch is on and its image is acceptable. */
export function structureImages(structure: {
  afficherLogo?: unknown;
  logoDataUrl?: unknown;
  apposerSignature?: unknown;
  signatureDataUrl?: unknown;
  apposerCachet?: unknown;
  cachetDataUrl?: unknown;
}): StructureImages {
  const images: StructureImages = {};
  const logo = structure.afficherLogo === true ? safeImage(structure.logoDataUrl) : undefined;
  const signature =
    structure.apposerSignature === true ? safeImage(structure.signatureDataUrl) : undefined;
  const cachet = structure.apposerCachet === true ? safeImage(structure.cachetDataUrl) : undefined;
  if (logo) images.logo = logo;
  if (signature) images.signature = signature;
  if (cachet) images.cachet = cachet;
  return images;
}
