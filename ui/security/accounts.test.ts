import { describe, expect, it } from 'vitest';
import {
  COLLABORATOR_ROLE_OPTIONS,
  constantTimeEqual,
  createSalt,
  findAccountByIdentifier,
  identifierTaken,
  rightsOf,
  roleLabel,
  type Account,
} from './accounts';
import { credentialHash } from '../platform/credential-hash/web-crypto';

describe('roles', () => {
  it.each([
    ['proprietaire', 'Propriétaire', [true, true, true, true, true]],
    ['gestionnaire', 'Gestionnaire', [true, true, false, false, true]],
    ['operateur', 'Opérateur', [true, false, false, false, false]],
    ['lecteur', 'Lecteur', [false, false, false, false, false]],
    ['Proprietaire', 'Lecteur', [false, false, false, false, false]],
    ['toString', 'Lecteur', [false, false, false, false, false]],
    [undefined, 'Lecteur', [false, false, false, false, false]],
  ])('%s is labelled %s with its rights', (role, label, flags) => {
    const r = rightsOf(role);
    expect([
      r.peutEcrire,
      r.peutSupprimer,
      r.peutGererEquipe,
      r.peutGererParametres,
      r.peutVoirAudit,
    ]).toEqual(flags);
    expect(roleLabel(role)).toBe(label);
  });

  it('offers three collaborator roles in order', () => {
    expect(COLLABORATOR_ROLE_OPTIONS.map((o) => o.texte)).toEqual([
      'Gestionnaire (écriture + suppression + audit)',
      'Opérateur (saisie, sans suppression)',
      'Lecteur (consultation seule)',
    ]);
  });

  it('hands out copies, so a caller cannot widen a role', () => {
    rightsOf('lecteur').peutEcrire = true;
    expect(rightsOf('lecteur').peutEcrire).toBe(false);
  });
});

describe('credential hash', () => {
  it('differs with another salt and tolerates a damaged one', async () => {
    const a = await credentialHash('123456', createSalt(), 1000);
    const b = await credentialHash('123456', createSalt(), 1000);
    expect(a).not.toBe(b);
    expect(await credentialHash('123456', 'zz'.repeat(16), 1000)).toMatch(/^[0-9a-f]{64}$/);
    expect(createSalt()).toMatch(/^[0-9a-f]{32}$/);
  });

  it.each([
    ['abc', 'abc', true],
    ['abc', 'abd', false],
    ['abc', 'ab', false],
    ['', '', true],
  ])('compares %s and %s in constant time: %s', (a, b, equal) => {
    expect(constantTimeEqual(a, b)).toBe(equal);
  });
});

describe('identifier rules', () => {
  const accounts = [{ identifiant: 'Direction' }, { identifiant: 'paul' }] as Account[];
  it.each([
    ['direction', 'Direction'],
    ['  DIRECTION ', 'Direction'],
    ['Paul', 'paul'],
    ['marie', undefined],
  ])('"%s" finds %s', (typed, found) => {
    expect(findAccountByIdentifier(accounts, typed)?.identifiant).toBe(found);
  });

  it('refuses an identifier taken with another case', () => {
    expect(identifierTaken(accounts, 'PAUL')).toBe(true);
    expect(identifierTaken(accounts, ' marie ')).toBe(false);
  });
});
