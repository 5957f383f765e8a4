import { describe, expect, it, vi } from 'vitest';
import type { Json, Parsed } from './api';
import {
  DIRECT_SIGN_IN,
  EMPTY_FIELDS,
  MESSAGES,
  submitInviteCode,
  submitSignIn,
  type AccountFacts,
  type SignInFields,
} from './join';

const json = (status: number, body: Json): Parsed => ({ kind: 'json', status, body });
const network: Parsed = { kind: 'network' };

const joined = {
  ok: true,
  identifiant: 'amine',
  nom_complet: 'Amine Koné',
  role: 'operateur',
  premier_acces: true,
  a_mot_de_passe: true,
  sel_hex: '00112233445566778899aabbccddeeff',
};

describe('the invitation code', () => {
  it.each([
    ['five digits', '12345', undefined, MESSAGES.codeInvalide],
    ['letters', 'abcdef', undefined, MESSAGES.codeInvalide],
    [
      'refused with its reason',
      '123456',
      json(400, { ok: false, erreur: 'Cette invitation a déjà été utilisée.' }),
      'Cette invitation a déjà été utilisée.',
    ],
    [
      'refused without a reason',
      '123456',
      json(200, { ok: true, identifiant: 'amine' }),
      MESSAGES.codeRefuse,
    ],
    ['no network', '123456', network, MESSAGES.joindreImpossible],
    [
      'an answer that is not JSON',
      '123456',
      { kind: 'not-json', status: 200 } as Parsed,
      MESSAGES.joindreImpossible,
    ],
  ])('%s: %s', async (_name, code, answer, message) => {
    const sent: string[] = [];
    const outcome = await submitInviteCode(
      {
        join: async (c) => {
          sent.push(c);
          return answer!;
        },
      },
      code,
      'iPhone / iPad',
    );
    expect(outcome).toEqual({ ok: false, message });
    expect(sent.length).toBe(answer ? 1 : 0);
  });

  it('remembers the account and says what to do next', async () => {
    const first = await submitInviteCode({ join: async () => json(200, joined) }, ' 123456 ', 'x');
    expect(first).toEqual({
      ok: true,
      facts: {
        identifiant: 'amine',
        nom: 'Amine Koné',
        sel: joined.sel_hex,
        aMotDePasse: true,
        premierAcces: true,
        code: '123456',
      },
      info: 'Invitation validée pour Amine Koné. Connectez-vous et personnalisez immédiatement votre mot de passe et votre PIN.',
    });
    const again = await submitInviteCode(
      { join: async () => json(200, { ...joined, premier_acces: false, nom_complet: '' }) },
      '123456',
      'x',
    );
    expect(again.ok && again.info).toBe(
      'Invitation validée pour amine. Saisissez vos identifiants.',
    );
  });
});

const firstAccess: AccountFacts = {
  identifiant: 'amine',
  nom: 'Amine Koné',
  sel: joined.sel_hex,
  aMotDePasse: true,
  premierAcces: true,
  code: '123456',
};
const filled: SignInFields = {
  identifiant: 'amine',
  motDePasse: 'initial1',
  pin: '111111',
  nouveauMdp: 'Sécurité2',
  confirmationMdp: 'Sécurité2',
  nouveauPin: '222222',
  confirmationPin: '222222',
};
// A visible stand-in for the credential hash: the tests read which secret went with which salt.
const hash = async (secret: string, sel: string) => `h(${secret}|${sel})`;

describe('the sign-in checks, first failure wins', () => {
  it.each<[string, Partial<SignInFields>, AccountFacts, string]>([
    ['empty identifier', { identifiant: '   ' }, firstAccess, MESSAGES.identifiantVide],
    ['short PIN', { pin: '12345' }, firstAccess, MESSAGES.pinInvalide],
    ['no password', { motDePasse: '' }, firstAccess, MESSAGES.motDePasseVide],
    [
      'short new password',
      { nouveauMdp: 'abc12', confirmationMdp: 'abc12' },
      firstAccess,
      MESSAGES.nouveauMdpCourt,
    ],
    [
      'password confirmation differs',
      { confirmationMdp: 'Sécurité3' },
      firstAccess,
      MESSAGES.confirmationMdp,
    ],
    [
      'new password equals the initial one',
      { nouveauMdp: 'initial1', confirmationMdp: 'initial1' },
      firstAccess,
      MESSAGES.memeMdp,
    ],
    [
      'new PIN too short',
      { nouveauPin: '22222', confirmationPin: '22222' },
      firstAccess,
      MESSAGES.nouveauPinInvalide,
    ],
    [
      'PIN confirmation differs',
      { confirmationPin: '222223' },
      firstAccess,
      MESSAGES.confirmationPin,
    ],
    [
      'new PIN equals the initial one',
      { nouveauPin: '111111', confirmationPin: '111111' },
      firstAccess,
      MESSAGES.memePin,
    ],
    [
      'an account without password may keep the same new password',
      { motDePasse: '', nouveauPin: '111111', confirmationPin: '111111' },
      { ...firstAccess, aMotDePasse: false },
      MESSAGES.memePin,
    ],
  ])('%s', async (_name, change, facts, message) => {
    let logins = 0;
    const outcome = await submitSignIn(
      {
        api: { salt: async () => network, login: async () => (logins++, network) },
        hash,
        deviceLabel: 'x',
      },
      { ...filled, ...change },
      facts,
    );
    expect(outcome).toMatchObject({ ok: false, message });
    expect(logins).toBe(0);
  });
});

describe('a direct sign-in', () => {
  const fields = { ...EMPTY_FIELDS, identifiant: ' Amine ', motDePasse: 'perso99', pin: '654321' };
  it.each<[string, Parsed, string]>([
    [
      'unknown identifier',
      json(404, {
        ok: false,
        erreur: "Identifiant collaborateur introuvable sur l'appareil maître.",
      }),
      "Identifiant collaborateur introuvable sur l'appareil maître.",
    ],
    ['salt answer without salt', json(200, { ok: true }), MESSAGES.compteIntrouvable],
    ['no network', network, MESSAGES.communication],
    [
      'first access found by the salt route',
      json(200, { ok: true, sel_hex: 'ab', a_mot_de_passe: true, premier_acces: true }),
      MESSAGES.premierAccesDetecte,
    ],
  ])('stops on %s', async (_name, saltAnswer, message) => {
    const asked: string[] = [];
    const outcome = await submitSignIn(
      {
        api: { salt: async (id) => (asked.push(id), saltAnswer), login: async () => network },
        hash,
        deviceLabel: 'x',
      },
      fields,
      DIRECT_SIGN_IN,
    );
    expect(outcome).toMatchObject({ ok: false, message });
    expect(asked).toEqual(['amine']);
  });

  it('sends only hashes, of the PIN and password with the salt, and returns the session', async () => {
    const bodies: Json[] = [];
    const outcome = await submitSignIn(
      {
        api: {
          salt: async () =>
            json(200, { ok: true, sel_hex: 'beef', a_mot_de_passe: true, premier_acces: false }),
          login: async (body) => {
            bodies.push(body);
            return json(200, {
              ok: true,
              token: 'f'.repeat(64),
              compte: { id: 'c1', role: 'operateur' },
              structure: { nomOrganisme: 'P' },
              revision: 9,
            });
          },
        },
        hash,
        deviceLabel: 'Ordinateur Mac',
      },
      fields,
      DIRECT_SIGN_IN,
    );
    expect(bodies).toEqual([
      {
        identifiant: 'amine',
        pin_hash_hex: 'h(654321|beef)',
        mot_de_passe_hash_hex: 'h(perso99|beef)',
        code_invite: '',
        nouveau_sel_hex: '',
        nouveau_pin_hash_hex: '',
        nouveau_mdp_hash_hex: '',
        device_label: 'Ordinateur Mac',
      },
    ]);
    expect(outcome).toEqual({
      ok: true,
      token: 'f'.repeat(64),
      compte: { id: 'c1', role: 'operateur' },
      structure: { nomOrganisme: 'P' },
      revision: 9,
    });
  });

  it.each<[string, Parsed, string]>([
    ['a wrong PIN', json(401, { ok: false, erreur: 'Code PIN incorrect.' }), 'Code PIN incorrect.'],
    ['an answer without token', json(200, { ok: true, compte: {} }), MESSAGES.connexionRefusee],
    ['no network', network, MESSAGES.communication],
  ])('reports %s', async (_name, answer, message) => {
    const outcome = await submitSignIn(
      {
        api: {
          salt: async () => json(200, { ok: true, sel_hex: 'be', a_mot_de_passe: false }),
          login: async () => answer,
        },
        hash,
        deviceLabel: 'x',
      },
      fields,
      DIRECT_SIGN_IN,
    );
    expect(outcome).toMatchObject({ ok: false, message });
  });
});

describe('a first access after an invitation', () => {
  it('hashes the new PIN and password with a new salt and presents the code', async () => {
    const bodies: Json[] = [];
    await submitSignIn(
      {
        api: {
          salt: async () => {
            throw new Error('the salt is known from the invitation');
          },
          login: async (body) => (bodies.push(body), network),
        },
        hash,
        deviceLabel: 'x',
        newSalt: () => 'cafe',
      },
      filled,
      firstAccess,
    );
    expect(bodies[0]).toMatchObject({
      identifiant: 'amine',
      pin_hash_hex: `h(111111|${joined.sel_hex})`,
      mot_de_passe_hash_hex: `h(initial1|${joined.sel_hex})`,
      code_invite: '123456',
      nouveau_sel_hex: 'cafe',
      nouveau_pin_hash_hex: 'h(222222|cafe)',
      nouveau_mdp_hash_hex: 'h(Sécurité2|cafe)',
    });
  });

  it('starts the four hashes together, since none needs another', async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const slowHash = (secret: string, sel: string) =>
      new Promise<string>((resolve) => {
        started.push(secret);
        finish.push(() => resolve(`h(${secret}|${sel})`));
      });
    const bodies: Json[] = [];
    const outcome = submitSignIn(
      {
        api: {
          salt: async () => network,
          login: async (body) => (bodies.push(body), network),
        },
        hash: slowHash,
        deviceLabel: 'x',
        newSalt: () => 'cafe',
      },
      filled,
      firstAccess,
    );
    await vi.waitFor(() => expect(started).toHaveLength(4));
    // Finished in the reverse order, each still lands in its own member.
    for (const done of [...finish].reverse()) done();
    await outcome;
    expect(started.sort()).toEqual(['111111', '222222', 'Sécurité2', 'initial1']);
    expect(bodies[0]).toMatchObject({
      pin_hash_hex: `h(111111|${joined.sel_hex})`,
      nouveau_mdp_hash_hex: 'h(Sécurité2|cafe)',
    });
  });
});
