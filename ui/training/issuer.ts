/**
 * The maker's identity printed on training titles and in the help screen. Brand, product and
 * city are fixed; the support number and the signatory's name come from the build
 * (VITE_KAVORI_NUMERO_SUPPORT, VITE_KAVORI_SIGNATAIRE) and are empty unless it sets them, in
 * which case the lines that would show them are left out.
 */
import { PRODUCT } from '../platform/product';
import { SUPPORT_WHATSAPP_NUMBER } from '../platform/whatsapp';

/** The support number in display form: a plus sign, the first three digits, then pairs. */
export function supportDisplay(digits: string): string {
  if (digits === '') return '';
  const rest = digits.slice(3).match(/.{1,2}/g) ?? [];
  return ['+' + digits.slice(0, 3), ...rest].join(' ');
}

const signatory = String(import.meta.env?.['VITE_KAVORI_SIGNATAIRE'] ?? '').trim();

export const ISSUER = {
  marque: 'KAVORI',
  codeProduit: 'MRV',
  produit: PRODUCT.nom,
  version: PRODUCT.version,
  slogan: 'Votre parking gardé, même hors ligne.',
  support: supportDisplay(SUPPORT_WHATSAPP_NUMBER),
  ville: 'Brazzaville',
  fonction: 'Le Manager',
  signataire: signatory,
} as const;

export type Issuer = {
  readonly [K in keyof typeof ISSUER]: string;
};
