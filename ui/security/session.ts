// Owner creation, unlocking by PIN and the automatic lock.
import type { KavoriDatabase } from '../core/database';
import { writeWithJournal } from '../core/journal';
import { constantTimeEqual, createSalt, findAccountByIdentifier, type Account } from './accounts';
import { credentialHash } from '../platform/credential-hash/web-crypto';
import { COUNTRIES, countryMentions, countryOf, type Structure } from '../core/organisation';

export const STARTUP_LOCK_REASON =
  'Saisissez votre code PIN à 6 chiffres pour accéder à vos données locales.';
export const MANUAL_LOCK_REASON = 'Session verrouillée manuellement.';
export const INACTIVITY_LOCK_REASON = "Verrouillage automatique après 15 minutes d'inactivité.";
export const BACKGROUND_LOCK_REASON = 'Verrouillage automatique après 15 minutes en arrière-plan.';

export const LOCK_LIMIT_MS = 900_000;
export const LOCK_CHECK_MS = 15_000;

export const PIN_MISMATCH_MESSAGE =
  'Les deux codes PIN saisis sont différents : saisissez le même code deux fois.';
export const OWNER_EXISTS_MESSAGE = 'Un compte Propriétaire existe déjà sur cet appareil.';

const isPin = (pin: string) => /^\d{6}$/.test(pin);

export async function readAccounts(db: KavoriDatabase): Promise<Account[]> {
  return (await db.getAll('comptes')) as Account[];
}

export interface AssistantInput {
  identifiant: string;
  pin: string;
  /** The PIN typed a second time: a typo in the only PIN of the device would lock the owner out. */
  pinConfirmation: string;
  paysCode: string;
  nomOrganisme: string;
  villeSignature: string;
  signataireNom: string;
  signataireFonction: string;
}

/** The assistant's field a refusal is about, shown beside it. */
export type AssistantField = 'identifiant' | 'pin' | 'pinConfirmation';

export type AssistantCheck =
  | { ok: true; structure: Structure; identifiant: string }
  | { ok: false; message: string; champ: AssistantField };

/** Checks the assistant's fields and builds the organisation record they describe. */
export function checkAssistant(input: AssistantInput): AssistantCheck {
  const identifiant = input.identifiant.trim();
  if (!identifiant)
    return {
      ok: false,
      message: "L'identifiant Propriétaire est obligatoire.",
      champ: 'identifiant',
    };
  if (!isPin(input.pin))
    return {
      ok: false,
      message: 'Le code PIN doit comporter exactement 6 chiffres.',
      champ: 'pin',
    };
  if (input.pinConfirmation !== input.pin)
    return { ok: false, message: PIN_MISMATCH_MESSAGE, champ: 'pinConfirmation' };
  const c = countryOf(input.paysCode);
  return {
    ok: true,
    identifiant,
    structure: {
      nomOrganisme: input.nomOrganisme.trim() || 'Mon Entreprise',
      niveaux: [],
      paysCode: c.code,
      devise: c.deviseAffichee,
      mentionsDroite: countryMentions(c),
      villeSignature: input.villeSignature.trim() || 'Brazzaville',
      signataireTitre: '',
      signataireNom: input.signataireNom.trim(),
      signataireFonction: input.signataireFonction.trim() || 'Le Responsable',
      afficherLogo: false,
      apposerSignature: false,
      apposerCachet: false,
    },
  };
}

/**
 * Creates the owner account, the organisation record and the INITIALISATION entry together: the
 * PIN is hashed first, then the three writes share one transaction, so a failure leaves no
 * half-initialised device (an account without organisation would skip the assistant for ever).
 */
export async function createOwner(
  db: KavoriDatabase,
  identifiant: string,
  pin: string,
  structure: Structure,
): Promise<Account> {
  const sel = createSalt();
  const pinHash = await credentialHash(pin, sel);
  const account: Account = {
    id: crypto.randomUUID(),
    identifiant,
    nom_affiche: identifiant,
    nom_complet: structure.signataireNom || identifiant,
    role: 'proprietaire',
    sel_hex: sel,
    pin_hash_hex: pinHash,
    actif: true,
    cree_le: new Date().toISOString(),
  };
  await writeWithJournal(db, ['comptes', 'parametres'], async (tx, journal) => {
    // Another window may have finished its own assistant meanwhile: never create a second owner.
    if ((await tx.objectStore('comptes').count()) > 0) {
      throw new Error(OWNER_EXISTS_MESSAGE);
    }
    await tx.objectStore('comptes').put(account);
    await tx.objectStore('parametres').put({ cle: 'structure', valeur: structure });
    await journal.append(identifiant, 'INITIALISATION', 'appareil_maitre', structure.nomOrganisme);
  });
  return account;
}

export type UnlockResult =
  { ok: true; account: Account } | { ok: false; message: string; clearPin: boolean };

export async function unlock(
  accounts: readonly Account[],
  typedIdentifier: string,
  pin: string,
): Promise<UnlockResult> {
  if (!typedIdentifier.trim())
    return { ok: false, message: 'Sélectionnez ou saisissez votre identifiant.', clearPin: false };
  if (!isPin(pin))
    return {
      ok: false,
      message: 'Saisissez votre code PIN personnel à 6 chiffres.',
      clearPin: false,
    };
  const account = findAccountByIdentifier(accounts, typedIdentifier);
  if (!account)
    return { ok: false, message: 'Identifiant introuvable sur cet appareil.', clearPin: false };
  if (account.actif !== true)
    return { ok: false, message: 'Ce compte a été révoqué par le Propriétaire.', clearPin: false };
  const hash = await credentialHash(pin, String(account.sel_hex ?? ''));
  if (!constantTimeEqual(hash, String(account.pin_hash_hex ?? ''))) {
    return { ok: false, message: 'Code PIN incorrect. Veuillez réessayer.', clearPin: true };
  }
  return { ok: true, account };
}

/** The account resumed silently after a reload, when the session key names an active one. */
export function resumableAccount(
  accounts: readonly Account[],
  sessionUid: string | null,
): Account | undefined {
  if (!sessionUid) return undefined;
  return accounts.find((a) => a.id === sessionUid && a.actif === true);
}

/** The unlock screen's preselection: the first active account in store order, else the first. */
export function preselectedAccount(accounts: readonly Account[]): Account | undefined {
  return accounts.find((a) => a.actif === true) ?? accounts[0];
}

/**
 * Inactivity and background watch. Pure state over instants: the caller feeds it input and
 * visibility events and asks it on a timer whether the session must lock.
 */
export class LockWatch {
  private lastInput: number;
  private hiddenSince: number | undefined;

  constructor(now: number) {
    this.lastInput = now;
  }

  input(now: number): void {
    this.lastInput = now;
  }

  /**
   * Reason to lock at this periodic check, if any. Timers still run, slowed, while the window is
   * hidden: a window hidden for the whole limit locks for the background, not for inactivity.
   */
  check(now: number): string | undefined {
    if (this.hiddenSince !== undefined && now - this.hiddenSince >= LOCK_LIMIT_MS) {
      return BACKGROUND_LOCK_REASON;
    }
    return now - this.lastInput >= LOCK_LIMIT_MS ? INACTIVITY_LOCK_REASON : undefined;
  }

  hidden(now: number): void {
    this.hiddenSince = now;
  }

  /** Reason to lock when the window shows again, if any. */
  visible(now: number): string | undefined {
    const since = this.hiddenSince;
    this.hiddenSince = undefined;
    return since !== undefined && now - since >= LOCK_LIMIT_MS ? BACKGROUND_LOCK_REASON : undefined;
  }
}

export const ASSISTANT_DRAFT_KEY = 'kavori-assistant-draft-v1';

export interface AssistantDraft {
  etape: number;
  identifiant: string;
  nomOrganisme: string;
  paysCode: string;
  villeSignature: string;
  signataireNom: string;
  signataireFonction: string;
}

export const ASSISTANT_DEFAULTS: AssistantDraft = {
  etape: 1,
  identifiant: 'proprietaire',
  nomOrganisme: '',
  paysCode: 'CG',
  villeSignature: 'Brazzaville',
  signataireNom: '',
  signataireFonction: 'Le Directeur',
};

/** Takes each member of a stored draft whose type is right; anything unreadable gives the defaults. */
export function parseAssistantDraft(text: string | null): AssistantDraft {
  const draft = { ...ASSISTANT_DEFAULTS };
  if (text === null) return draft;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return draft;
    const value = parsed as Record<string, unknown>;
    if (typeof value['etape'] === 'number' && (value['etape'] === 1 || value['etape'] === 2))
      draft.etape = value['etape'];
    for (const key of [
      'identifiant',
      'nomOrganisme',
      'paysCode',
      'villeSignature',
      'signataireNom',
      'signataireFonction',
    ] as const) {
      if (typeof value[key] === 'string') draft[key] = value[key] as string;
    }
    if (!COUNTRIES.some((c) => c.code === draft.paysCode)) draft.paysCode = 'CG';
  } catch {
    return { ...ASSISTANT_DEFAULTS };
  }
  return draft;
}
