// The join screen's two steps without the screen: the invitation code, then the sign-in with
// the first-access personalisation. Each returns the French message to show or what to remember;
// the requests and the hashing are passed in, so the rules are tested without a server.
import { createSalt } from '../../security/accounts';
import type { Json, LanApi, Parsed } from './api';

export const MESSAGES = {
  codeInvalide: "Saisissez le code d'invitation à 6 chiffres fourni par le Propriétaire.",
  codeRefuse: "Code d'invitation refusé par l'appareil maître.",
  joindreImpossible: "Impossible de joindre l'appareil maître sur le réseau Wi-Fi local.",
  identifiantVide: 'Saisissez votre identifiant collaborateur.',
  pinInvalide: 'Saisissez votre code PIN à 6 chiffres.',
  compteIntrouvable: "Compte collaborateur introuvable sur l'appareil maître.",
  premierAccesDetecte:
    'Premier accès détecté : définissez votre nouveau mot de passe personnel et votre nouveau PIN à 6 chiffres ci-dessous.',
  motDePasseVide: 'Saisissez votre mot de passe.',
  nouveauMdpCourt: 'Votre nouveau mot de passe personnel doit contenir au moins 6 caractères.',
  confirmationMdp: 'La confirmation du nouveau mot de passe ne correspond pas.',
  memeMdp: 'Choisissez un mot de passe différent du mot de passe initial.',
  nouveauPinInvalide: 'Votre nouveau PIN personnel doit comporter exactement 6 chiffres.',
  confirmationPin: 'La confirmation du nouveau PIN ne correspond pas.',
  memePin: 'Choisissez un PIN personnel différent du PIN initial.',
  connexionRefusee: "Connexion refusée par l'appareil maître.",
  communication: "Erreur de communication avec l'appareil maître sur le Wi-Fi local.",
} as const;

const SIX_DIGITS = /^\d{6}$/;

/** What the device knows of the account being signed in. */
export interface AccountFacts {
  identifiant: string;
  nom: string;
  /** Empty until the join or the salt route gave it. */
  sel: string;
  aMotDePasse: boolean;
  premierAcces: boolean;
  /** The validated invitation code, empty on a direct sign-in. */
  code: string;
}

export const DIRECT_SIGN_IN: AccountFacts = {
  identifiant: '',
  nom: '',
  sel: '',
  aMotDePasse: true,
  premierAcces: false,
  code: '',
};

export type JoinOutcome =
  { ok: false; message: string } | { ok: true; facts: AccountFacts; info: string };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export async function submitInviteCode(
  api: Pick<LanApi, 'join'>,
  typed: string,
  deviceLabel: string,
): Promise<JoinOutcome> {
  const code = typed.trim();
  if (!SIX_DIGITS.test(code)) return { ok: false, message: MESSAGES.codeInvalide };
  const answer = await api.join(code, deviceLabel);
  if (answer.kind !== 'json') return { ok: false, message: MESSAGES.joindreImpossible };
  const body = answer.body;
  if (body['ok'] !== true || !text(body['identifiant']) || !text(body['sel_hex'])) {
    return { ok: false, message: text(body['erreur']) || MESSAGES.codeRefuse };
  }
  const identifiant = text(body['identifiant']);
  const nom = text(body['nom_complet']) || identifiant;
  const premierAcces = body['premier_acces'] === true;
  return {
    ok: true,
    facts: {
      identifiant,
      nom,
      sel: text(body['sel_hex']),
      aMotDePasse: body['a_mot_de_passe'] === true,
      premierAcces,
      code,
    },
    info: premierAcces
      ? `Invitation validée pour ${nom}. Connectez-vous et personnalisez immédiatement votre mot de passe et votre PIN.`
      : `Invitation validée pour ${nom}. Saisissez vos identifiants.`,
  };
}

/** The sign-in tab's fields, as typed. */
export interface SignInFields {
  identifiant: string;
  motDePasse: string;
  pin: string;
  nouveauMdp: string;
  confirmationMdp: string;
  nouveauPin: string;
  confirmationPin: string;
}

export const EMPTY_FIELDS: SignInFields = {
  identifiant: '',
  motDePasse: '',
  pin: '',
  nouveauMdp: '',
  confirmationMdp: '',
  nouveauPin: '',
  confirmationPin: '',
};

/** The checks made once the salt is known (steps after the salt request), first failure wins. */
export function credentialProblem(fields: SignInFields, facts: AccountFacts): string | undefined {
  if (facts.aMotDePasse && fields.motDePasse === '') return MESSAGES.motDePasseVide;
  if (!facts.premierAcces) return undefined;
  if (fields.nouveauMdp.length < 6) return MESSAGES.nouveauMdpCourt;
  if (fields.confirmationMdp !== fields.nouveauMdp) return MESSAGES.confirmationMdp;
  if (facts.aMotDePasse && fields.nouveauMdp === fields.motDePasse) return MESSAGES.memeMdp;
  if (!SIX_DIGITS.test(fields.nouveauPin)) return MESSAGES.nouveauPinInvalide;
  if (fields.confirmationPin !== fields.nouveauPin) return MESSAGES.confirmationPin;
  if (fields.nouveauPin === fields.pin) return MESSAGES.memePin;
  return undefined;
}

export type Hasher = (secret: string, selHex: string) => Promise<string>;

export type SignInOutcome =
  | { ok: false; message: string; facts: AccountFacts }
  | { ok: true; token: string; compte: Json; structure?: Json; revision?: number };

export interface SignInDeps {
  api: Pick<LanApi, 'salt' | 'login'>;
  hash: Hasher;
  deviceLabel: string;
  newSalt?: () => string;
  /** Told once the checks passed and the hashing starts (it may take seconds). */
  onHashing?: () => void;
}

const networkFailure = (answer: Parsed) => answer.kind !== 'json';

/** The sign-in of the join screen. `facts` is what the screen knows; the updated facts come back. */
export async function submitSignIn(
  deps: SignInDeps,
  fields: SignInFields,
  known: AccountFacts,
): Promise<SignInOutcome> {
  let facts = known;
  const fail = (message: string): SignInOutcome => ({ ok: false, message, facts });
  const identifiant = fields.identifiant.trim().toLowerCase();
  if (identifiant === '') return fail(MESSAGES.identifiantVide);
  if (!SIX_DIGITS.test(fields.pin)) return fail(MESSAGES.pinInvalide);
  if (facts.sel === '') {
    const answer = await deps.api.salt(identifiant);
    if (networkFailure(answer)) return fail(MESSAGES.communication);
    const body = answer.kind === 'json' ? answer.body : {};
    if (body['ok'] !== true || typeof body['sel_hex'] !== 'string') {
      return fail(text(body['erreur']) || MESSAGES.compteIntrouvable);
    }
    facts = {
      ...facts,
      sel: body['sel_hex'],
      aMotDePasse: body['a_mot_de_passe'] === true,
      premierAcces: body['premier_acces'] === true,
    };
    if (facts.premierAcces && (fields.nouveauMdp === '' || fields.nouveauPin === '')) {
      return fail(MESSAGES.premierAccesDetecte);
    }
  }
  const problem = credentialProblem(fields, facts);
  if (problem) return fail(problem);

  deps.onHashing?.();
  const nouveauSel = facts.premierAcces ? (deps.newSalt ?? createSalt)() : '';
  // The hashes do not depend on one another: they are started together (each in a worker of its
  // own where the page has no Web Crypto).
  const none = Promise.resolve('');
  const [pinHash, mdpHash, nouveauPinHash, nouveauMdpHash] = await Promise.all([
    deps.hash(fields.pin, facts.sel),
    facts.aMotDePasse ? deps.hash(fields.motDePasse, facts.sel) : none,
    facts.premierAcces ? deps.hash(fields.nouveauPin, nouveauSel) : none,
    facts.premierAcces ? deps.hash(fields.nouveauMdp, nouveauSel) : none,
  ]);
  const body = {
    identifiant,
    pin_hash_hex: pinHash,
    mot_de_passe_hash_hex: mdpHash,
    code_invite: facts.code,
    nouveau_sel_hex: nouveauSel,
    nouveau_pin_hash_hex: nouveauPinHash,
    nouveau_mdp_hash_hex: nouveauMdpHash,
    device_label: deps.deviceLabel,
  };
  const answer = await deps.api.login(body);
  if (answer.kind !== 'json') return fail(MESSAGES.communication);
  const reply = answer.body;
  const token = text(reply['token']);
  const compte = reply['compte'];
  if (reply['ok'] !== true || !token || typeof compte !== 'object' || compte === null) {
    return fail(text(reply['erreur']) || MESSAGES.connexionRefusee);
  }
  const structure = reply['structure'];
  const revision = reply['revision'];
  return {
    ok: true,
    token,
    compte: compte as Json,
    ...(typeof structure === 'object' && structure !== null
      ? { structure: structure as Json }
      : {}),
    ...(typeof revision === 'number' ? { revision } : {}),
  };
}
