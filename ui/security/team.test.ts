import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { QUOTA_MESSAGE, openDatabase, type KavoriDatabase } from '../core/database';
import { chainOrder, verifyChain } from '../core/journal';
import type { Account } from './accounts';
import { credentialHash } from '../platform/credential-hash/web-crypto';
import { copyText } from '../platform/clipboard';
import {
  FORM_INCOMPLETE,
  IDENTIFIER_TAKEN,
  INVITATIONS_KEY,
  checkInvitation,
  consumeByCode,
  createCollaborator,
  drawInvitationCode,
  inviteAgain,
  invitationDestination,
  invitationMessage,
  joinLink,
  makeInvitation,
  pageBase,
  readInvitations,
  switchAccess,
  whatsappPrefill,
  type CollaboratorForm,
  type Invitation,
} from './team';
import { INITIAL_TEAM_STATE, teamReducer } from './team-state';

const T0 = Date.parse('2026-11-29T10:00:00.000Z');
const MIN = 60_000;
const BASE = 'http://192.168.1.23:47820';

const paul = { id: 'c-paul', identifiant: 'paul', nom_complet: 'Paul Mavoungou' };

const invitation = (over: Partial<Invitation> = {}): Invitation => ({
  ...makeInvitation(paul, '+242 06 123 45 67', BASE, [], T0, () => 123456),
  ...over,
});

describe('invitation check', () => {
  const cases: {
    name: string;
    over?: Partial<Invitation>;
    typed: string;
    at: number;
    raison?: string;
  }[] = [
    { name: 'right code at once', typed: '123456', at: T0 },
    { name: 'typed with blanks around it', typed: ' 123456 ', at: T0 + MIN },
    { name: '14 min 59 s after creation', typed: '123456', at: T0 + 15 * MIN - 1000 },
    { name: 'at the expiry instant itself', typed: '123456', at: T0 + 15 * MIN },
    {
      name: '15 min 1 s after creation',
      typed: '123456',
      at: T0 + 15 * MIN + 1000,
      raison: 'Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au propriétaire.',
    },
    { name: 'wrong code', typed: '123457', at: T0, raison: "Code d'invitation incorrect." },
    {
      name: 'already consumed, before the expiry check',
      over: { statut: 'consommee' },
      typed: '123456',
      at: T0 + 20 * MIN,
      raison: 'Cette invitation a déjà été utilisée.',
    },
    {
      name: 'cancelled, before everything else',
      over: { statut: 'annulee' },
      typed: '000000',
      at: T0 + 20 * MIN,
      raison: 'Cette invitation a été annulée.',
    },
    { name: 'reserved by the LAN server', over: { statut: 'reservee' }, typed: '123456', at: T0 },
    {
      name: 'unreadable expiry counts as past',
      over: { expire_le: 'jamais', expire_le_ms: Number.NaN },
      typed: '123456',
      at: T0,
      raison: 'Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au propriétaire.',
    },
  ];
  it.each(cases)('$name', ({ over, typed, at, raison }) => {
    expect(checkInvitation(invitation(over), typed, at)).toEqual(
      raison ? { valide: false, raison } : { valide: true },
    );
  });
});

describe('invitation codes', () => {
  const sequence = (...values: number[]) => {
    let i = 0;
    return () => values[i++]!;
  };

  it('writes random % 1 000 000 on six digits', () => {
    expect(drawInvitationCode([], () => 1_000_042)).toBe('000042');
    expect(drawInvitationCode([], () => 0xffffffff)).toBe('967295');
  });

  it('draws again a code held by a live invitation, not one of a finished invitation', () => {
    const list = [
      invitation({ code: '111111', statut: 'active' }),
      invitation({ code: '222222', statut: 'reservee' }),
      invitation({ code: '333333', statut: 'consommee' }),
      invitation({ code: '444444', statut: 'expiree' }),
    ];
    expect(drawInvitationCode(list, sequence(111111, 2_222_222, 333333))).toBe('333333');
    expect(drawInvitationCode(list, sequence(111111, 444444))).toBe('444444');
  });

  it('makes the invitation with its link, expiry and status', () => {
    expect(invitation()).toEqual({
      code: '123456',
      collaborateur_id: 'c-paul',
      identifiant: 'paul',
      nom_complet: 'Paul Mavoungou',
      telephone_whatsapp: '+242 06 123 45 67',
      lien_local: 'http://192.168.1.23:47820/rejoindre-equipe?invite=123456',
      cree_le: '2026-11-29T10:00:00.000Z',
      expire_le: '2026-11-29T10:15:00.000Z',
      expire_le_ms: T0 + 15 * MIN,
      statut: 'active',
    });
    expect(joinLink('kavori://app///', '000001')).toBe(
      'kavori://app/rejoindre-equipe?invite=000001',
    );
    expect(pageBase({ origin: 'null', protocol: 'kavori:', host: 'app' })).toBe('kavori://app');
    expect(
      pageBase({ origin: 'http://127.0.0.1:4173', protocol: 'http:', host: '127.0.0.1:4173' }),
    ).toBe('http://127.0.0.1:4173');
  });
});

describe('invitation message', () => {
  // 09:05 local time, whatever the machine's time zone.
  const expiry = new Date(2026, 10, 29, 9, 5, 30);
  const shown = invitation({ expire_le: expiry.toISOString(), expire_le_ms: expiry.getTime() });

  it('holds the link, the code, the expiry time and the names', () => {
    expect(invitationMessage('KAVORI Morvane Pro', shown, 'Parking-Staff', 'Jean Okemba')).toBe(
      [
        "*KAVORI | Invitation à rejoindre l'équipe*",
        '',
        'Bonjour *Paul Mavoungou*,',
        '',
        'Votre accès collaborateur à *KAVORI Morvane Pro* est prêt.',
        '',
        "*1. Rejoignez le Wi-Fi de l'équipe*",
        "Connectez votre appareil à Parking-Staff. L'appareil maître doit être allumé et le partage local actif.",
        '',
        '*2. Ouvrez votre invitation*',
        'http://192.168.1.23:47820/rejoindre-equipe?invite=123456',
        "Code d'invitation : *123456*",
        "Valable jusqu'à *09:05*, soit 15 minutes après sa génération.",
        '',
        '*3. Connectez-vous à votre compte*',
        "Sur « Rejoindre l'équipe », saisissez le code d'invitation. Sur « Connexion collaborateur », utilisez votre identifiant *paul*, votre mot de passe et votre PIN personnel à six chiffres.",
        '',
        'Si votre invitation a expiré, demandez-en une nouvelle à Jean Okemba.',
      ].join('\n'),
    );
  });

  it('names the team network when no Wi-Fi name is given', () => {
    const lines = invitationMessage('P', shown, '  ', 'J').split('\n');
    expect(lines[7]).toBe(
      "Connectez votre appareil à le réseau Wi-Fi de l'équipe. L'appareil maître doit être allumé et le partage local actif.",
    );
  });
});

describe('WhatsApp number', () => {
  it.each([
    ['+242 06 123 45 67', '242061234567'],
    ['+242 ', ''],
    ['+243', ''],
    ['', ''],
    ['  ', ''],
    ['(+221) 77.123.45.67', '221771234567'],
  ])('sends %j to %j', (typed, destination) => {
    expect(invitationDestination(typed)).toBe(destination);
  });

  it('starts the form with the organisation country dialling code', () => {
    expect(whatsappPrefill('SN')).toBe('+221 ');
    expect(whatsappPrefill(undefined)).toBe('+242 ');
  });
});

describe('clipboard', () => {
  it('reports a copy only when the clipboard took the text', async () => {
    const taken: string[] = [];
    expect(await copyText('lien', { writeText: async (t) => void taken.push(t) })).toBe(true);
    expect(taken).toEqual(['lien']);
    const refusing = {
      writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')),
    };
    expect(await copyText('lien', refusing)).toBe(false);
    expect(await copyText('lien', undefined)).toBe(false);
  });
});

// Each creation runs two 600 000-iteration hashes: slow on a loaded machine.
describe('team operations on the database', { timeout: 60_000 }, () => {
  let db: KavoriDatabase;
  let owner: Account;
  let name = 0;

  beforeEach(async () => {
    name += 1;
    db = await openDatabase(`team-test-${name}`);
    owner = {
      id: 'owner-id',
      identifiant: 'Direction',
      nom_affiche: 'Direction',
      nom_complet: 'Jean Okemba',
      role: 'proprietaire',
      sel_hex: '00'.repeat(16),
      pin_hash_hex: '11'.repeat(32),
      actif: true,
      cree_le: new Date(T0).toISOString(),
    };
    await db.put('comptes', owner);
  });

  afterEach(() => db.close());

  const accounts = async () => (await db.getAll('comptes')) as Account[];
  const journal = async () => chainOrder(await db.getAll('journal'));
  const form = (over: Partial<CollaboratorForm> = {}): CollaboratorForm => ({
    nomComplet: '  Léa Bouanga ',
    identifiant: ' Lea ',
    motDePasse: 'secret1 ',
    pin: '135790',
    role: 'operateur',
    telephone: ' +242 06 555 44 33 ',
    ...over,
  });
  const context = (invitations: Invitation[] = [], now = T0) => ({
    invitations,
    base: BASE,
    actor: 'Direction',
    now: () => now,
  });

  it('creates the account, its first invitation and the audit entry together', async () => {
    const result = await createCollaborator(db, form(), await accounts(), context());
    expect(result.ok).toBe(true);
    const shown = result.displayed!;
    expect(result.message).toBe(
      `Collaborateur créé (premier accès protégé). Invitation ${shown.code} valable 15 minutes prête.`,
    );
    const lea = (await accounts()).find((a) => a.identifiant === 'lea')!;
    expect(lea).toMatchObject({
      identifiant: 'lea',
      nom_affiche: 'lea',
      nom_complet: 'Léa Bouanga',
      role: 'operateur',
      actif: true,
      premier_acces: true,
      telephone_whatsapp: '+242 06 555 44 33',
      cree_le: new Date(T0).toISOString(),
    });
    expect(Object.keys(lea)).toEqual([
      'id',
      'identifiant',
      'nom_affiche',
      'nom_complet',
      'role',
      'sel_hex',
      'pin_hash_hex',
      'mot_de_passe_hash_hex',
      'actif',
      'premier_acces',
      'telephone_whatsapp',
      'cree_le',
    ]);
    // The password is hashed as typed (trailing blank included), with the PIN's salt.
    expect(lea.pin_hash_hex).toBe(await credentialHash('135790', lea.sel_hex));
    expect(lea.mot_de_passe_hash_hex).toBe(await credentialHash('secret1 ', lea.sel_hex));
    expect(JSON.stringify(lea)).not.toContain('135790');

    expect(shown).toMatchObject({
      collaborateur_id: lea.id,
      identifiant: 'lea',
      nom_complet: 'Léa Bouanga',
      telephone_whatsapp: '+242 06 555 44 33',
      lien_local: `${BASE}/rejoindre-equipe?invite=${shown.code}`,
      statut: 'active',
    });
    expect(await readInvitations(db)).toEqual([shown]);
    expect(result.invitations).toEqual([shown]);
    const [entry] = await journal();
    expect(entry).toMatchObject({
      utilisateur: 'Direction',
      action: 'AJOUT_COLLABORATEUR',
      cible: 'lea',
      details: 'operateur',
    });
    expect(await verifyChain(db)).toEqual({ intact: true, total: 1 });
  });

  it.each([
    ['an identifier taken with another case', form({ identifiant: 'DIRECTION' }), IDENTIFIER_TAKEN],
    ['a password of five characters', form({ motDePasse: 'abcde' }), FORM_INCOMPLETE],
    ['a PIN of five digits', form({ pin: '12345' }), FORM_INCOMPLETE],
    ['a blank full name', form({ nomComplet: '   ' }), FORM_INCOMPLETE],
    ['a blank identifier', form({ identifiant: ' ' }), FORM_INCOMPLETE],
    ['the owner role', form({ role: 'proprietaire' }), FORM_INCOMPLETE],
  ])('refuses %s and writes nothing', async (_name, typed, message) => {
    expect(await createCollaborator(db, typed, await accounts(), context())).toEqual({
      ok: false,
      message,
    });
    expect(await accounts()).toHaveLength(1);
    expect(await journal()).toHaveLength(0);
    expect(await db.get('meta', INVITATIONS_KEY)).toBeUndefined();
  });

  it('refuses an identifier created meanwhile, leaving no invitation nor entry behind', async () => {
    const stale = await accounts();
    expect((await createCollaborator(db, form(), stale, context())).ok).toBe(true);
    const again = await createCollaborator(db, form({ nomComplet: 'Autre' }), stale, context());
    expect(again).toEqual({ ok: false, message: IDENTIFIER_TAKEN });
    expect(await accounts()).toHaveLength(2);
    expect(await readInvitations(db)).toHaveLength(1);
    expect(await journal()).toHaveLength(1);
  });

  it('reports a database failure in French', async () => {
    // The handle lets a member set on itself through, as a failing browser would answer.
    (db as unknown as Record<string, unknown>)['transaction'] = () => {
      throw new DOMException('Quota exceeded', 'QuotaExceededError');
    };
    const result = await inviteAgain(db, { ...owner, ...paul } as Account, context());
    expect(result).toEqual({ ok: false, message: QUOTA_MESSAGE });
  });

  it('keeps the 30 newest invitations, newest first, with no audit entry', async () => {
    const codes: string[] = [];
    let memory: Invitation[] = [];
    for (let i = 0; i < 31; i += 1) {
      const result = await inviteAgain(
        db,
        { ...owner, ...paul } as Account,
        context(memory, T0 + i),
      );
      memory = result.invitations!;
      codes.unshift(result.displayed!.code);
      expect(result.message).toBe(
        `Nouvelle invitation 15 minutes générée pour Paul Mavoungou : code ${result.displayed!.code}.`,
      );
    }
    const stored = await readInvitations(db);
    expect(stored.map((i) => i.code)).toEqual(codes.slice(0, 30));
    expect(new Set(stored.map((i) => i.code)).size).toBe(30);
    expect(await journal()).toHaveLength(0);
  });

  it('checks a code by hand once, in the collaborator name', async () => {
    const created = await createCollaborator(db, form(), await accounts(), context());
    const code = created.displayed!.code;
    const inMemory = created.invitations!;

    expect(await consumeByCode(db, '12a4', context(inMemory))).toEqual({
      ok: false,
      message: "Saisissez le code d'invitation à 6 chiffres.",
    });
    const other = code === '000000' ? '000001' : '000000';
    expect(await consumeByCode(db, other, context(inMemory))).toEqual({
      ok: false,
      message: "Aucun code d'invitation correspondant trouvé sur cet appareil maître.",
    });

    const first = await consumeByCode(db, code, context(inMemory, T0 + 14 * MIN + 59_000));
    expect(first.message).toBe(
      `Invitation ${code} vérifiée et validée pour Léa Bouanga (lea). Ce collaborateur peut se connecter.`,
    );
    expect((await readInvitations(db))[0]!.statut).toBe('consommee');
    expect((await journal()).at(-1)).toMatchObject({
      utilisateur: 'lea',
      action: 'INVITATION_VALIDEE',
      cible: code,
      details: '15min_ok',
    });

    const second = await consumeByCode(db, code, context(first.invitations!, T0 + 15 * MIN));
    expect(second).toEqual({ ok: false, message: 'Cette invitation a déjà été utilisée.' });
    expect(await journal()).toHaveLength(2);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 2 });
  });

  it('refuses an expired code and leaves it active', async () => {
    const created = await createCollaborator(db, form(), await accounts(), context());
    const code = created.displayed!.code;
    const late = await consumeByCode(db, code, context(created.invitations!, T0 + 15 * MIN + 1000));
    expect(late).toEqual({
      ok: false,
      message: 'Cette invitation de 15 minutes a expiré. Demandez-en une nouvelle au propriétaire.',
    });
    expect((await readInvitations(db))[0]!.statut).toBe('active');
    expect(await journal()).toHaveLength(1);
  });

  it('revokes and restores a collaborator, never the owner', async () => {
    await createCollaborator(db, form({ role: 'gestionnaire' }), await accounts(), context());
    const lea = (await accounts()).find((a) => a.identifiant === 'lea')!;

    expect(await switchAccess(db, lea, 'Direction')).toMatchObject({
      ok: true,
      actif: false,
      message: 'Accès de lea révoqué immédiatement.',
    });
    expect((await db.get('comptes', lea.id)) as Account).toMatchObject({ actif: false });
    expect(await switchAccess(db, lea, 'Direction')).toMatchObject({
      ok: true,
      actif: true,
      message: 'Compte lea réactivé.',
    });
    expect((await db.get('comptes', lea.id)) as Account).toEqual({ ...lea, actif: true });

    const refused = await switchAccess(db, owner, 'Direction');
    expect(refused.ok).toBe(false);
    expect((await db.get('comptes', owner.id)) as Account).toEqual(owner);

    expect((await journal()).map((e) => [e.utilisateur, e.action, e.cible, e.details])).toEqual([
      ['Direction', 'AJOUT_COLLABORATEUR', 'lea', 'gestionnaire'],
      ['Direction', 'REVOCATION_COLLAB', 'lea', 'gestionnaire'],
      ['Direction', 'REACTIVATION_COLLAB', 'lea', 'gestionnaire'],
    ]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 3 });
  });
});

describe('team session state', () => {
  it('shows each result, keeps the display and moves it to a new address', () => {
    const shown = invitation();
    let state = teamReducer(INITIAL_TEAM_STATE, {
      type: 'result',
      result: { ok: true, message: 'créé', invitations: [shown], displayed: shown },
    });
    state = teamReducer(state, { type: 'result', result: { ok: false, message: 'refus' } });
    expect(state).toMatchObject({ message: 'refus', invitations: [shown], displayed: shown });
    expect(state.wifiName).toBe('Wi-Fi Équipe');
    state = teamReducer(state, { type: 'base', base: 'http://10.0.0.2:47821/' });
    expect(state.displayed!.lien_local).toBe(
      'http://10.0.0.2:47821/rejoindre-equipe?invite=123456',
    );
    expect(state.invitations[0]!.lien_local).toBe(shown.lien_local);
  });
});
