import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { openDatabase, type KavoriDatabase } from '../core/database';
import { verifyChain } from '../core/journal';
import type { Account } from './accounts';
import { credentialHash } from '../platform/credential-hash/web-crypto';
import {
  ASSISTANT_DEFAULTS,
  BACKGROUND_LOCK_REASON,
  INACTIVITY_LOCK_REASON,
  LockWatch,
  PIN_MISMATCH_MESSAGE,
  checkAssistant,
  createOwner,
  parseAssistantDraft,
  preselectedAccount,
  resumableAccount,
  unlock,
} from './session';
import { onlyDigits } from '../components/PinInput';
import {
  COUNTRIES,
  countryOf,
  mergeStructure,
  saveStructure,
  IMAGE_UNREADABLE_MESSAGE,
  readImageFile,
  sniffImageType,
  withCountry,
} from '../core/organisation';

const MIN = 60_000;

describe('assistant', () => {
  const input = { ...ASSISTANT_DEFAULTS, pin: '123456', pinConfirmation: '123456' };

  it('finishes from step 1 with the defaults of step 2', () => {
    const result = checkAssistant(input);
    expect(result).toMatchObject({
      ok: true,
      identifiant: 'proprietaire',
      structure: {
        nomOrganisme: 'Mon Entreprise',
        villeSignature: 'Brazzaville',
        signataireFonction: 'Le Directeur',
        paysCode: 'CG',
        devise: 'FCFA',
        mentionsDroite: 'République du Congo\nDevise : FCFA (XAF)',
      },
    });
  });

  it.each([
    [{ identifiant: '   ' }, "L'identifiant Propriétaire est obligatoire.", 'identifiant'],
    [{ pin: '12345' }, 'Le code PIN doit comporter exactement 6 chiffres.', 'pin'],
    [{ pin: '12345a' }, 'Le code PIN doit comporter exactement 6 chiffres.', 'pin'],
    [{ pinConfirmation: '123465' }, PIN_MISMATCH_MESSAGE, 'pinConfirmation'],
    [{ pinConfirmation: '' }, PIN_MISMATCH_MESSAGE, 'pinConfirmation'],
    [
      { pin: '12345', pinConfirmation: '12345' },
      'Le code PIN doit comporter exactement 6 chiffres.',
      'pin',
    ],
  ])('refuses %j', (change, message, champ) => {
    expect(checkAssistant({ ...input, ...change })).toEqual({ ok: false, message, champ });
  });

  it('uses "Le Responsable" for an emptied function and the currency of the country', () => {
    const result = checkAssistant({
      ...input,
      signataireFonction: ' ',
      paysCode: 'CD',
      nomOrganisme: ' Parc ',
    });
    expect(result).toMatchObject({
      ok: true,
      structure: { signataireFonction: 'Le Responsable', devise: 'CDF', nomOrganisme: 'Parc' },
    });
  });

  it('keeps typed draft members of the right type, never a PIN', () => {
    const draft = parseAssistantDraft(
      JSON.stringify({
        etape: 2,
        identifiant: 'Direction',
        nomOrganisme: 42,
        pin: '123456',
        paysCode: 'SN',
      }),
    );
    expect(draft).toEqual({
      ...ASSISTANT_DEFAULTS,
      etape: 2,
      identifiant: 'Direction',
      paysCode: 'SN',
    });
    expect(draft).not.toHaveProperty('pin');
    expect(parseAssistantDraft('{cassé')).toEqual(ASSISTANT_DEFAULTS);
    expect(onlyDigits('12a3 4-5678')).toBe('123456');
  });
});

describe('owner creation and unlock', () => {
  let db: KavoriDatabase;
  let n = 0;
  beforeEach(async () => {
    n += 1;
    db = await openDatabase(`session-test-${n}`);
  });
  afterEach(() => db.close());

  it('creates the owner, the organisation and the INITIALISATION entry, once', async () => {
    const check = checkAssistant({
      ...ASSISTANT_DEFAULTS,
      identifiant: ' Direction ',
      pin: '246810',
      pinConfirmation: '246810',
      signataireNom: 'Awa',
    });
    if (!check.ok) throw new Error(check.message);
    const owner = await createOwner(db, check.identifiant, '246810', check.structure);
    expect(owner).toMatchObject({
      identifiant: 'Direction',
      nom_complet: 'Awa',
      role: 'proprietaire',
      actif: true,
    });
    expect(owner).not.toHaveProperty('mot_de_passe_hash_hex');
    expect(owner.pin_hash_hex).toBe(await credentialHash('246810', owner.sel_hex));
    expect(await db.get('parametres', 'structure')).toEqual({
      cle: 'structure',
      valeur: check.structure,
    });
    const entries = await db.getAll('journal');
    expect(entries).toMatchObject([
      {
        utilisateur: 'Direction',
        action: 'INITIALISATION',
        cible: 'appareil_maitre',
        details: 'Mon Entreprise',
      },
    ]);
    await expect(createOwner(db, 'autre', '111111', check.structure)).rejects.toThrow(
      /existe déjà/,
    );
    expect(await db.count('comptes')).toBe(1);

    const accounts = (await db.getAll('comptes')) as Account[];
    expect(await unlock(accounts, '  DIRECTION ', '246810')).toMatchObject({
      ok: true,
      account: { id: owner.id },
    });
  });

  it.each([
    ['', '123456', 'Sélectionnez ou saisissez votre identifiant.', false],
    ['paul', '12345', 'Saisissez votre code PIN personnel à 6 chiffres.', false],
    ['inconnu', '123456', 'Identifiant introuvable sur cet appareil.', false],
    ['revoque', '123456', 'Ce compte a été révoqué par le Propriétaire.', false],
    ['paul', '654321', 'Code PIN incorrect. Veuillez réessayer.', true],
  ])('refuses "%s" / %s', async (identifiant, pin, message, clearPin) => {
    const sel = '00112233445566778899aabbccddeeff';
    const hash = await credentialHash('123456', sel);
    const accounts = [
      { id: '1', identifiant: 'paul', sel_hex: sel, pin_hash_hex: hash, actif: true },
      { id: '2', identifiant: 'revoque', sel_hex: sel, pin_hash_hex: hash, actif: false },
    ] as Account[];
    expect(await unlock(accounts, identifiant, pin)).toEqual({ ok: false, message, clearPin });
  });

  it('resumes only an active account named by the session key', () => {
    const accounts = [
      { id: 'a', actif: false },
      { id: 'b', actif: true },
    ] as Account[];
    expect(resumableAccount(accounts, 'b')?.id).toBe('b');
    expect(resumableAccount(accounts, 'a')).toBeUndefined();
    expect(resumableAccount(accounts, null)).toBeUndefined();
    expect(preselectedAccount(accounts)?.id).toBe('b');
  });

  it('saves the organisation with its journal entry', async () => {
    await saveStructure(
      db,
      { ...mergeStructure({}), nomOrganisme: 'Parc Morvane' },
      'proprietaire',
    );
    expect(await db.getAll('journal')).toMatchObject([
      {
        action: 'MAJ_PARAMETRES',
        cible: 'structure',
        details: 'Parc Morvane',
        utilisateur: 'proprietaire',
      },
    ]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 1 });
  });
});

describe('automatic lock', () => {
  it('does not lock after 14 + 14 minutes with a key press between', () => {
    const watch = new LockWatch(0);
    expect(watch.check(14 * MIN)).toBeUndefined();
    watch.input(14 * MIN);
    expect(watch.check(28 * MIN)).toBeUndefined();
    expect(watch.check(29 * MIN)).toBe(INACTIVITY_LOCK_REASON);
  });

  it('locks on return after 16 minutes hidden, not after 10', () => {
    const watch = new LockWatch(0);
    watch.hidden(MIN);
    expect(watch.visible(11 * MIN)).toBeUndefined();
    watch.hidden(12 * MIN);
    watch.input(20 * MIN);
    expect(watch.visible(28 * MIN)).toBe(BACKGROUND_LOCK_REASON);
    expect(watch.visible(29 * MIN)).toBeUndefined();
  });

  it.each([
    // minutes of the last input, of hiding, of the check, and the reason expected
    [0, 0, 15, BACKGROUND_LOCK_REASON],
    [0, 0, 14.9, undefined],
    [0, 10, 15, INACTIVITY_LOCK_REASON],
    [5, 5, 20, BACKGROUND_LOCK_REASON],
  ])(
    'input at %s min, hidden at %s min, checked at %s min while hidden: %s',
    (input, hidden, at, reason) => {
      const watch = new LockWatch(0);
      watch.input(input * MIN);
      watch.hidden(hidden * MIN);
      expect(watch.check(at * MIN)).toBe(reason);
    },
  );
});

describe('organisation record', () => {
  it('lays a stored record over the defaults and reads unknown countries as Congo', () => {
    const s = mergeStructure({ nomOrganisme: 'Parc', paysCode: 'XX' });
    expect(s.villeSignature).toBe('Brazzaville');
    expect(countryOf(s.paysCode).nom).toBe('République du Congo');
    expect(COUNTRIES).toHaveLength(13);
  });

  it.each([
    ['SN', 'FCFA', 'Sénégal\nDevise : FCFA (XOF)'],
    ['CD', 'CDF', 'République démocratique du Congo\nDevise : CDF (CDF)'],
  ])('choosing %s sets %s and the mentions', (code, devise, mentions) => {
    expect(withCountry({ ...mergeStructure({}), mentionsDroite: 'ancien' }, code)).toMatchObject({
      paysCode: code,
      devise,
      mentionsDroite: mentions,
    });
  });

  it.each([
    [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0], 'image/png'],
    [[0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
    [[0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50], 'image/webp'],
    [[0x3c, 0x73, 0x76, 0x67], undefined],
    [[], undefined],
  ])('recognises %j as %s', (bytes, type) => {
    expect(sniffImageType(new Uint8Array(bytes))).toBe(type);
  });

  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7, 7];
  it.each([
    ['decodes', png, true, { ok: true, dataUrl: 'data:image/png;base64,iVBORw0KGgoHBwc=' }],
    ['does not decode', png, false, { ok: false, message: IMAGE_UNREADABLE_MESSAGE }],
  ])('imports a PNG that %s', async (_case, bytes, decodes, expected) => {
    const seen: string[] = [];
    const decode = async (image: Blob) => (seen.push(image.type), decodes);
    expect(await readImageFile(new Blob([new Uint8Array(bytes)]), decode)).toEqual(expected);
    expect(seen).toEqual(['image/png']);
  });

  it('refuses a file of another kind before decoding it', async () => {
    const decode = async () => {
      throw new Error('never asked');
    };
    const reading = await readImageFile(new Blob(['<svg/>']), decode);
    expect(reading).toMatchObject({ ok: false, message: expect.stringMatching(/^Format non/) });
  });
});
