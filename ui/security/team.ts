// Collaborators and their invitations: six-digit codes valid 15 minutes, the invitation message,
// the owner's manual check of a code and the switching of a collaborator's access.
import {
  FrenchError,
  inTransaction,
  reportDatabaseError,
  type KavoriDatabase,
  type WriteTransaction,
} from '../core/database';
import { writeWithJournal } from '../core/journal';
import {
  COLLABORATOR_ROLE_OPTIONS,
  createSalt,
  identifierKey,
  identifierTaken,
  type Account,
} from './accounts';
import { credentialHash } from '../platform/credential-hash/web-crypto';
import { COUNTRIES, countryOf } from '../core/organisation';

export const INVITATIONS_KEY = 'invitations_equipe';
export const INVITATION_LIFETIME_MS = 900_000;
export const MAX_INVITATIONS = 30;
export const DEFAULT_WIFI_NAME = 'Wi-Fi Équipe';
export const JOIN_PATH = '/rejoindre-equipe?invite=';

export type InvitationStatus = 'active' | 'reservee' | 'consommee' | 'expiree' | 'annulee';

export interface Invitation {
  code: string;
  collaborateur_id: string;
  identifiant: string;
  nom_complet: string;
  telephone_whatsapp: string;
  lien_local: string;
  cree_le: string;
  expire_le: string;
  expire_le_ms: number;
  statut: InvitationStatus | string;
}

/** Result of every team operation: `message` is what the screen's message line shows. */
export interface TeamResult {
  ok: boolean;
  message: string;
  /** The invitation list as stored after the operation. */
  invitations?: Invitation[];
  /** The invitation to display from now on. */
  displayed?: Invitation;
}

/**
 * The screen's text for a failed operation: a refusal found inside the transaction says itself;
 * a database failure gets the database's French text.
 */
const refusalOrDatabaseMessage = (error: unknown) =>
  error instanceof FrenchError ? error.message : reportDatabaseError(error);

/** The join link: the base address without trailing slashes, the join path, the code. */
export function joinLink(base: string, code: string): string {
  return `${base.replace(/\/+$/, '')}${JOIN_PATH}${code}`;
}

/** The address the interface itself was loaded from (custom schemes have an opaque origin). */
export function pageBase(location: Pick<Location, 'origin' | 'protocol' | 'host'>): string {
  return location.origin && location.origin !== 'null'
    ? location.origin
    : `${location.protocol}//${location.host}`;
}

/**
 * Base address of join links: the LAN server's `url_base` while sharing is on, else the address
 * the interface was loaded from.
 */
export function invitationBase(
  lanState: Record<string, unknown> | null | undefined,
  location: Pick<Location, 'origin' | 'protocol' | 'host'> = window.location,
): string {
  const url = lanState?.['url_base'];
  return lanState?.['actif'] === true && typeof url === 'string' && url ? url : pageBase(location);
}

/** The same invitation, linked to another base address (in memory only). */
export function rebaseInvitation(invitation: Invitation, base: string): Invitation {
  return { ...invitation, lien_local: joinLink(base, invitation.code) };
}

const randomUint32 = () => crypto.getRandomValues(new Uint32Array(1))[0]!;

const isLive = (statut: unknown) => statut === 'active' || statut === 'reservee';

/**
 * A six-digit code from the cryptographic random source. A code equal to that of a live
 * (`active` or `reservee`) invitation is drawn again: lookups take the first match by code, so a
 * duplicate would hide one collaborator's invitation behind another's.
 */
export function drawInvitationCode(
  invitations: readonly Invitation[],
  random: () => number = randomUint32,
): string {
  const live = new Set(invitations.filter((i) => isLive(i.statut)).map((i) => String(i.code)));
  for (;;) {
    const code = String(random() % 1_000_000).padStart(6, '0');
    if (!live.has(code)) return code;
  }
}

export function makeInvitation(
  account: Pick<Account, 'id' | 'identifiant' | 'nom_complet'>,
  telephone: string,
  base: string,
  invitations: readonly Invitation[],
  now: number = Date.now(),
  random?: () => number,
): Invitation {
  const code = drawInvitationCode(invitations, random);
  const expires = now + INVITATION_LIFETIME_MS;
  return {
    code,
    collaborateur_id: account.id,
    identifiant: account.identifiant,
    nom_complet: account.nom_complet,
    telephone_whatsapp: telephone,
    lien_local: joinLink(base, code),
    cree_le: new Date(now).toISOString(),
    expire_le: new Date(expires).toISOString(),
    expire_le_ms: expires,
    statut: 'active',
  };
}

/** The new invitation at the head, the 30 newest kept. */
export function withInvitation(
  invitations: readonly Invitation[],
  added: Invitation,
): Invitation[] {
  return [added, ...invitations].slice(0, MAX_INVITATIONS);
}

export type InvitationCheck = { valide: true } | { valide: false; raison: string };

/** The expiry instant: `expire_le`, else `expire_le_ms`; an unreadable one counts as past. */
function expiryOf(invitation: Invitation): number {
  const parsed = Date.parse(String(invitation.expire_le));
  if (Number.isFinite(parsed)) return parsed;
  const ms = Number(invitation.expire_le_ms);
  return Number.isFinite(ms) ? ms : Number.NEGATIVE_INFINITY;
}

export function checkInvitation(
  invitation: Invitation,
  typed: string,
  now: number,
): InvitationCheck {
  if (invitation.statut === 'annulee')
    return { valide: false, raison: 'Cette invitation a été annulée.' };
  if (invitation.statut === 'consommee') {
    return { valide: false, raison: 'Cette invitation a déjà été utilisée.' };
  }
  if (now > expiryOf(invitation)) {
    return {
      valide: false,
      raison: 'Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au propriétaire.',
    };
  }
  if (String(invitation.code) !== typed.trim()) {
    return { valide: false, raison: "Code d'invitation incorrect." };
  }
  return { valide: true };
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The expiry as local time, French style: 09:05. */
export function expiryTime(invitation: Invitation): string {
  const at = new Date(expiryOf(invitation));
  return `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`;
}

/** The ready-made invitation text; asterisks are WhatsApp's bold marks. */
export function invitationMessage(
  productName: string,
  invitation: Invitation,
  wifiName: string,
  senderName: string,
): string {
  const network = wifiName.trim() ? wifiName : "le réseau Wi-Fi de l'équipe";
  return [
    "*KAVORI | Invitation à rejoindre l'équipe*",
    '',
    `Bonjour *${invitation.nom_complet}*,`,
    '',
    `Votre accès collaborateur à *${productName}* est prêt.`,
    '',
    "*1. Rejoignez le Wi-Fi de l'équipe*",
    `Connectez votre appareil à ${network}. L'appareil maître doit être allumé et le partage local actif.`,
    '',
    '*2. Ouvrez votre invitation*',
    invitation.lien_local,
    `Code d'invitation : *${invitation.code}*`,
    `Valable jusqu'à *${expiryTime(invitation)}*, soit 15 minutes après sa génération.`,
    '',
    '*3. Connectez-vous à votre compte*',
    `Sur « Rejoindre l'équipe », saisissez le code d'invitation. Sur « Connexion collaborateur », utilisez votre identifiant *${invitation.identifiant}*, votre mot de passe et votre PIN personnel à six chiffres.`,
    '',
    `Si votre invitation a expiré, demandez-en une nouvelle à ${senderName}.`,
  ].join('\n');
}

/**
 * The WhatsApp destination of an invitation: the collaborator's number, or none when it holds no
 * digits beyond a dialling code (the form starts with the country's code), so that WhatsApp lets
 * the owner pick the contact instead of opening a chat with a number that does not exist.
 */
export function invitationDestination(telephone: string): string {
  const digits = telephone.replace(/\D/g, '');
  return COUNTRIES.some((c) => c.indicatif.replace(/\D/g, '') === digits) ? '' : digits;
}

/** The collaborator form's first WhatsApp value: the organisation's dialling code and a blank. */
export function whatsappPrefill(paysCode: unknown): string {
  return `${countryOf(paysCode).indicatif} `;
}

const isInvitation = (value: unknown): value is Invitation =>
  typeof value === 'object' && value !== null && typeof (value as Invitation).code === 'string';

/** The stored list, or undefined when none is stored. */
async function storedInvitations(
  read: (key: string) => Promise<unknown>,
): Promise<Invitation[] | undefined> {
  const record = (await read(INVITATIONS_KEY)) as { valeur?: unknown } | undefined;
  return Array.isArray(record?.valeur) ? record.valeur.filter(isInvitation) : undefined;
}

export async function readInvitations(db: KavoriDatabase): Promise<Invitation[]> {
  return (await storedInvitations((key) => db.get('meta', key))) ?? [];
}

/**
 * Within `tx`: the stored list (the one held in memory when nothing is stored yet) is changed by
 * `change` and stored whole. Reading it inside the transaction keeps a change made meanwhile by
 * another window or by the LAN server's report.
 */
async function updateInvitations(
  tx: WriteTransaction,
  inMemory: readonly Invitation[],
  change: (list: Invitation[]) => Invitation[],
): Promise<Invitation[]> {
  const meta = tx.objectStore('meta');
  const current = (await storedInvitations((key) => meta.get(key))) ?? [...inMemory];
  const next = change(current);
  await meta.put({ cle: INVITATIONS_KEY, valeur: next });
  return next;
}

export interface CollaboratorForm {
  nomComplet: string;
  identifiant: string;
  motDePasse: string;
  pin: string;
  role: string;
  telephone: string;
}

export interface TeamContext {
  /** The invitation list held in memory. */
  invitations: readonly Invitation[];
  /** Base address of join links. */
  base: string;
  /** `identifiant` of the signed-in account, or "proprietaire". */
  actor: string;
  now?: () => number;
}

export const FORM_INCOMPLETE =
  "Saisissez le nom complet, l'identifiant, un mot de passe initial (6 caractères min.) et un PIN initial à 6 chiffres.";
export const IDENTIFIER_TAKEN = 'Cet identifiant existe déjà sur cet appareil.';

/** The first refusal of the creation form, or undefined when it may go on. */
export function checkCollaboratorForm(
  form: CollaboratorForm,
  accounts: readonly Account[],
): string | undefined {
  if (
    !form.nomComplet.trim() ||
    !form.identifiant.trim() ||
    form.motDePasse.length < 6 ||
    !/^\d{6}$/.test(form.pin)
  ) {
    return FORM_INCOMPLETE;
  }
  if (identifierTaken(accounts, form.identifiant)) return IDENTIFIER_TAKEN;
  // The form offers only collaborator roles; anything else would hand out the owner's rights.
  if (!COLLABORATOR_ROLE_OPTIONS.some((o) => o.role === form.role)) return FORM_INCOMPLETE;
  return undefined;
}

/**
 * Creates the collaborator's account and its first invitation. The two credential hashes come
 * first (they take a noticeable time); the account, the invitation list and the audit entry are
 * then written in one transaction, so that none of them exists without the others.
 */
export async function createCollaborator(
  db: KavoriDatabase,
  form: CollaboratorForm,
  accounts: readonly Account[],
  context: TeamContext,
): Promise<TeamResult> {
  const refused = checkCollaboratorForm(form, accounts);
  if (refused) return { ok: false, message: refused };
  const identifiant = identifierKey(form.identifiant);
  const telephone = form.telephone.trim();
  try {
    const sel = createSalt();
    const pinHash = await credentialHash(form.pin, sel);
    const passwordHash = await credentialHash(form.motDePasse, sel);
    const now = (context.now ?? Date.now)();
    const account: Account = {
      id: crypto.randomUUID(),
      identifiant,
      nom_affiche: identifiant,
      nom_complet: form.nomComplet.trim(),
      role: form.role,
      sel_hex: sel,
      pin_hash_hex: pinHash,
      mot_de_passe_hash_hex: passwordHash,
      actif: true,
      premier_acces: true,
      telephone_whatsapp: telephone,
      cree_le: new Date(now).toISOString(),
    };
    let invitation: Invitation | undefined;
    const invitations = await writeWithJournal(db, ['comptes', 'meta'], async (tx, journal) => {
      // Another window may have created the same identifier while the hashes were computed.
      const existing = (await tx.objectStore('comptes').getAll()) as Account[];
      if (identifierTaken(existing, identifiant)) throw new FrenchError(IDENTIFIER_TAKEN);
      await tx.objectStore('comptes').put(account);
      const list = await updateInvitations(tx, context.invitations, (current) => {
        invitation = makeInvitation(account, telephone, context.base, current, now);
        return withInvitation(current, invitation);
      });
      await journal.append(context.actor, 'AJOUT_COLLABORATEUR', identifiant, account.role);
      return list;
    });
    return {
      ok: true,
      message: `Collaborateur créé (premier accès protégé). Invitation ${invitation!.code} valable 15 minutes prête.`,
      invitations,
      displayed: invitation,
    };
  } catch (error) {
    return { ok: false, message: refusalOrDatabaseMessage(error) };
  }
}

/** A fresh invitation for an existing collaborator; earlier ones stay as they are. No audit entry. */
export async function inviteAgain(
  db: KavoriDatabase,
  account: Account,
  context: TeamContext,
): Promise<TeamResult> {
  try {
    let invitation: Invitation | undefined;
    const invitations = await inTransaction(db, ['meta'], (tx) =>
      updateInvitations(tx, context.invitations, (current) => {
        invitation = makeInvitation(
          account,
          String(account.telephone_whatsapp ?? ''),
          context.base,
          current,
          (context.now ?? Date.now)(),
        );
        return withInvitation(current, invitation);
      }),
    );
    return {
      ok: true,
      message: `Nouvelle invitation 15 minutes générée pour ${account.nom_complet} : code ${invitation!.code}.`,
      invitations,
      displayed: invitation,
    };
  } catch (error) {
    return { ok: false, message: refusalOrDatabaseMessage(error) };
  }
}

/**
 * The owner's manual check of a typed code: the newest invitation with that code is checked and,
 * when valid, marked `consommee` with its audit entry in the collaborator's name.
 */
export async function consumeByCode(
  db: KavoriDatabase,
  typed: string,
  context: Pick<TeamContext, 'invitations' | 'now'>,
): Promise<TeamResult> {
  const code = typed.trim();
  if (!/^\d{6}$/.test(code)) {
    return { ok: false, message: "Saisissez le code d'invitation à 6 chiffres." };
  }
  const now = (context.now ?? Date.now)();
  let found: Invitation | undefined;
  try {
    const invitations = await writeWithJournal(db, ['meta'], async (tx, journal) => {
      const list = await updateInvitations(tx, context.invitations, (current) => {
        const index = current.findIndex((i) => String(i.code) === code);
        if (index < 0) {
          throw new FrenchError(
            "Aucun code d'invitation correspondant trouvé sur cet appareil maître.",
          );
        }
        const check = checkInvitation(current[index]!, code, now);
        if (!check.valide) throw new FrenchError(check.raison);
        found = { ...current[index]!, statut: 'consommee' };
        return current.map((item, i) => (i === index ? found! : item));
      });
      await journal.append(String(found!.identifiant), 'INVITATION_VALIDEE', code, '15min_ok');
      return list;
    });
    return {
      ok: true,
      message: `Invitation ${code} vérifiée et validée pour ${found!.nom_complet} (${found!.identifiant}). Ce collaborateur peut se connecter.`,
      invitations,
    };
  } catch (error) {
    return { ok: false, message: refusalOrDatabaseMessage(error) };
  }
}

/**
 * Revokes an active collaborator or restores a revoked one, with its audit entry. The stored
 * account is read inside the transaction so that a change made meanwhile (a first access reported
 * by the LAN server) is kept; the owner's account is never changed.
 */
export async function switchAccess(
  db: KavoriDatabase,
  account: Pick<Account, 'id'>,
  actor: string,
): Promise<TeamResult & { actif?: boolean }> {
  try {
    return await writeWithJournal(db, ['comptes'], async (tx, journal) => {
      const stored = (await tx.objectStore('comptes').get(account.id)) as Account | undefined;
      if (!stored) throw new FrenchError('Ce compte est introuvable sur cet appareil.');
      if (stored.role === 'proprietaire') {
        throw new FrenchError('Le compte Propriétaire ne peut être ni révoqué ni réactivé.');
      }
      const actif = stored.actif !== true;
      await tx.objectStore('comptes').put({ ...stored, actif });
      await journal.append(
        actor,
        actif ? 'REACTIVATION_COLLAB' : 'REVOCATION_COLLAB',
        stored.identifiant,
        stored.role,
      );
      return {
        ok: true,
        actif,
        message: actif
          ? `Compte ${stored.identifiant} réactivé.`
          : `Accès de ${stored.identifiant} révoqué immédiatement.`,
      };
    });
  } catch (error) {
    return { ok: false, message: refusalOrDatabaseMessage(error) };
  }
}

/** What the LAN side does after a change here: publish, or publish then pull and publish. */
export type TeamChange = 'compte' | 'invitation' | 'acces';
