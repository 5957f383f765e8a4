// The organisation identity (`structure`), its country table and its saving.
import type { KavoriDatabase } from './database';
import { writeWithJournal } from './journal';
import { announceChanges } from './record-changes';
import { bytesToBase64 } from '../platform/base64';
import { MEDIA_TYPES, type ImageMediaType } from '../platform/media-types';

export interface Country {
  nom: string;
  code: string;
  indicatif: string;
  devise: string;
  deviseAffichee: string;
}

const country = (
  nom: string,
  code: string,
  indicatif: string,
  devise: string,
  deviseAffichee = 'FCFA',
): Country => ({
  nom,
  code,
  indicatif,
  devise,
  deviseAffichee,
});

export const COUNTRIES: readonly Country[] = [
  country('Cameroun', 'CM', '+237', 'XAF'),
  country('République centrafricaine', 'CF', '+236', 'XAF'),
  country('République du Congo', 'CG', '+242', 'XAF'),
  country('Gabon', 'GA', '+241', 'XAF'),
  country('Tchad', 'TD', '+235', 'XAF'),
  country('Bénin', 'BJ', '+229', 'XOF'),
  country('Burkina Faso', 'BF', '+226', 'XOF'),
  country("Côte d'Ivoire", 'CI', '+225', 'XOF'),
  country('Mali', 'ML', '+223', 'XOF'),
  country('Niger', 'NE', '+227', 'XOF'),
  country('Sénégal', 'SN', '+221', 'XOF'),
  country('Togo', 'TG', '+228', 'XOF'),
  country('République démocratique du Congo', 'CD', '+243', 'CDF', 'CDF'),
];

const CONGO = COUNTRIES.find((c) => c.code === 'CG')!;

/** The row of a code; an unknown code is read as République du Congo. */
export function countryOf(code: unknown): Country {
  return COUNTRIES.find((c) => c.code === code) ?? CONGO;
}

export const countryOption = (c: Country) => `${c.nom} (${c.indicatif} — ${c.deviseAffichee})`;

export const countryMentions = (c: Country) =>
  `${c.nom}\nDevise : ${c.deviseAffichee} (${c.devise})`;

export interface Structure {
  nomOrganisme: string;
  niveaux: string[];
  paysCode: string;
  devise: string;
  mentionsDroite: string;
  villeSignature: string;
  signataireTitre: string;
  signataireNom: string;
  signataireFonction: string;
  afficherLogo: boolean;
  apposerSignature: boolean;
  apposerCachet: boolean;
  logoDataUrl?: string;
  signatureDataUrl?: string;
  cachetDataUrl?: string;
  [other: string]: unknown;
}

export function defaultStructure(): Structure {
  return {
    nomOrganisme: 'Mon Entreprise',
    niveaux: [],
    paysCode: 'CG',
    devise: 'FCFA',
    mentionsDroite: countryMentions(CONGO),
    villeSignature: 'Brazzaville',
    signataireTitre: '',
    signataireNom: '',
    signataireFonction: 'Le Responsable',
    afficherLogo: false,
    apposerSignature: false,
    apposerCachet: false,
  };
}

/** A stored structure laid over the defaults, member by member. */
export function mergeStructure(stored: unknown): Structure {
  const base = defaultStructure();
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return base;
  const merged: Structure = { ...base };
  for (const [key, value] of Object.entries(stored)) if (value !== undefined) merged[key] = value;
  return merged;
}

/** Choosing a country sets its currency and replaces the header mentions. */
export function withCountry(structure: Structure, code: string): Structure {
  const c = countryOf(code);
  return {
    ...structure,
    paysCode: c.code,
    devise: c.deviseAffichee,
    mentionsDroite: countryMentions(c),
  };
}

export async function readStructure(db: KavoriDatabase): Promise<Structure | undefined> {
  const row = (await db.get('parametres', 'structure')) as { valeur?: unknown } | undefined;
  return row === undefined ? undefined : mergeStructure(row.valeur);
}

/** Stores the structure whole and journals the change, in one transaction, then announces it. */
export async function saveStructure(
  db: KavoriDatabase,
  structure: Structure,
  user: string,
): Promise<void> {
  await writeWithJournal(db, ['parametres'], async (tx, journal) => {
    await tx.objectStore('parametres').put({ cle: 'structure', valeur: structure });
    await journal.append(user, 'MAJ_PARAMETRES', 'structure', String(structure.nomOrganisme ?? ''));
  });
  announceChanges([{ store: 'parametres', ids: ['structure'] }]);
}

export const IMAGE_MAX_BYTES = 2 * 1024 * 1024;

/** Checks the real content of an image file, not only its name or declared type. */
export function sniffImageType(bytes: Uint8Array): ImageMediaType | undefined {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return MEDIA_TYPES.png;
  if (starts(0xff, 0xd8, 0xff)) return MEDIA_TYPES.jpeg;
  if (
    starts(0x52, 0x49, 0x46, 0x46) &&
    bytes[8] === 0x57 &&
    bytes[9] === 0x45 &&
    bytes[10] === 0x42 &&
    bytes[11] === 0x50
  ) {
    return MEDIA_TYPES.webp;
  }
  return undefined;
}

export type ImageReading = { ok: true; dataUrl: string } | { ok: false; message: string };

export const IMAGE_UNREADABLE_MESSAGE = 'Impossible de charger ce fichier image.';

/** Draws the image for real: false when its content is not a picture the page can show. */
export type ImageDecoder = (image: Blob) => Promise<boolean>;

export const decodeInPage: ImageDecoder = async (image) => {
  try {
    if (typeof createImageBitmap === 'function') {
      (await createImageBitmap(image)).close();
      return true;
    }
    if (typeof Image === 'function') {
      const url = URL.createObjectURL(image);
      try {
        const element = new Image();
        element.src = url;
        await element.decode();
        return element.naturalWidth > 0;
      } finally {
        URL.revokeObjectURL(url);
      }
    }
  } catch {
    return false;
  }
  return false;
};

/**
 * Reads an image file as a data URL, refusing other kinds, oversized files and files whose
 * content does not decode (a right signature followed by garbage), each with a French message.
 */
export async function readImageFile(
  file: Blob,
  decode: ImageDecoder = decodeInPage,
): Promise<ImageReading> {
  if (file.size > IMAGE_MAX_BYTES) {
    return { ok: false, message: 'Image trop volumineuse : 2 Mo au maximum.' };
  }
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, message: IMAGE_UNREADABLE_MESSAGE };
  }
  const type = sniffImageType(bytes);
  if (!type)
    return {
      ok: false,
      message: 'Format non pris en charge : choisissez une image PNG, JPEG ou WebP.',
    };
  if (!(await decode(new Blob([bytes as Uint8Array<ArrayBuffer>], { type })))) {
    return { ok: false, message: IMAGE_UNREADABLE_MESSAGE };
  }
  return { ok: true, dataUrl: `data:${type};base64,${bytesToBase64(bytes)}` };
}
