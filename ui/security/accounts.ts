// Accounts, salts, roles and rights (the credential hash itself is in platform/credential-hash).
import type { StoredAccount } from '../core/database';
import { bytesToHex } from '../platform/hex';

export type RoleCode = 'proprietaire' | 'gestionnaire' | 'operateur' | 'lecteur';

/** An account as the `comptes` store keeps it. */
export type Account = StoredAccount;

import type { Rights } from '../core/rights';

export type { Rights };

interface RoleRow {
  label: string;
  option?: string;
  rights: Rights;
}

const rights = (...flags: [boolean, boolean, boolean, boolean, boolean]): Rights => ({
  peutEcrire: flags[0],
  peutSupprimer: flags[1],
  peutGererEquipe: flags[2],
  peutGererParametres: flags[3],
  peutVoirAudit: flags[4],
});

const ROLES: Record<RoleCode, RoleRow> = {
  proprietaire: { label: 'Propriétaire', rights: rights(true, true, true, true, true) },
  gestionnaire: {
    label: 'Gestionnaire',
    option: 'Gestionnaire (écriture + suppression + audit)',
    rights: rights(true, true, false, false, true),
  },
  operateur: {
    label: 'Opérateur',
    option: 'Opérateur (saisie, sans suppression)',
    rights: rights(true, false, false, false, false),
  },
  lecteur: {
    label: 'Lecteur',
    option: 'Lecteur (consultation seule)',
    rights: rights(false, false, false, false, false),
  },
};

export const NO_RIGHTS: Rights = ROLES.lecteur.rights;

const isRole = (role: unknown): role is RoleCode =>
  typeof role === 'string' && Object.prototype.hasOwnProperty.call(ROLES, role);

/** Rights of a role; any other value (or no account) has none. */
export function rightsOf(role: unknown): Rights {
  return { ...(isRole(role) ? ROLES[role].rights : NO_RIGHTS) };
}

export function roleLabel(role: unknown): string {
  return isRole(role) ? ROLES[role].label : 'Lecteur';
}

/** The collaborator form's choices, in order; `operateur` is preselected. */
export const COLLABORATOR_ROLE_OPTIONS: readonly { role: RoleCode; texte: string }[] = (
  ['gestionnaire', 'operateur', 'lecteur'] as const
).map((role) => ({ role, texte: ROLES[role].option! }));

/** 16 random bytes as 32 lower-case hexadecimal digits. */
export function createSalt(): string {
  return bytesToHex(crypto.getRandomValues(new Uint8Array(16)));
}

/** Compares two texts without stopping at the first difference. */
export function constantTimeEqual(a: string, b: string): boolean {
  let diff = a.length ^ b.length;
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i += 1) diff |= (a.charCodeAt(i) || 0) ^ (b.charCodeAt(i) || 0);
  return diff === 0;
}

/** How identifiers are compared: trimmed and lower-cased. */
export const identifierKey = (identifiant: string) => identifiant.trim().toLowerCase();

export function findAccountByIdentifier(
  accounts: readonly Account[],
  typed: string,
): Account | undefined {
  const key = identifierKey(typed);
  return accounts.find(
    (a) => typeof a.identifiant === 'string' && a.identifiant.toLowerCase() === key,
  );
}

/** Whether a collaborator identifier is already taken by any account (case ignored). */
export function identifierTaken(accounts: readonly Account[], typed: string): boolean {
  return findAccountByIdentifier(accounts, typed) !== undefined;
}
