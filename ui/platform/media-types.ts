// The media types of what the interface writes, reads and shows, named once.

export const MEDIA_TYPES = {
  pdf: 'application/pdf',
  csv: 'text/csv;charset=utf-8',
  json: 'application/json',
  txt: 'text/plain;charset=utf-8',
  html: 'text/html;charset=utf-8',
  png: 'image/png',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
} as const;

export const OCTET_STREAM = 'application/octet-stream';

/** The picture kinds accepted for the organisation's logo and stamp. */
export const IMAGE_MEDIA_TYPES = [MEDIA_TYPES.png, MEDIA_TYPES.jpeg, MEDIA_TYPES.webp] as const;
export type ImageMediaType = (typeof IMAGE_MEDIA_TYPES)[number];

/** The type a browser download is given, from its file name's extension. */
export function mediaTypeForFileName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const extension = dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
  return Object.hasOwn(MEDIA_TYPES, extension)
    ? MEDIA_TYPES[extension as keyof typeof MEDIA_TYPES]
    : OCTET_STREAM;
}
