// Pictures from the organisation settings (logo, signature, stamp) reach documents only as
// base64 data URLs of PNG, JPEG or WebP whose bytes really are of that kind; anything else is
// left out, so a crafted value can neither inject markup nor break the PDF renderer.
import { sniffImageType } from '../core/organisation';
import { decodeBase64 } from '../platform/base64';
import type { ImageMediaType } from '../platform/media-types';

const DATA_URL = /^data:(image\/(?:png|jpeg|webp));base64,([A-Za-z0-9+/]+={0,2})$/;

export type ImageKind = ImageMediaType;

export interface SafeImage {
  dataUrl: string;
  kind: ImageKind;
}

/** The image when `value` is an acceptable data URL, else undefined. */
export function safeImage(value: unknown): SafeImage | undefined {
  if (typeof value !== 'string') return undefined;
  const match = DATA_URL.exec(value);
  if (!match || match[2]!.length < 16) return undefined;
  let sniffed: string | undefined;
  try {
    sniffed = sniffImageType(decodeBase64(match[2]!.slice(0, 16)));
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
