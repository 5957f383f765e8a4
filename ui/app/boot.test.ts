import { afterEach, describe, expect, it } from 'vitest';
import {
  openDatabase,
  type KavoriDatabase,
  type KeyedRow,
  type StoredAccount,
} from '../core/database';
import type { Account } from '../security/accounts';
import { STARTUP_LOCK_REASON } from '../security/session';
import { bootApplication, type BootSources } from './boot';
import { sessionReducer } from './session-state';

const account = (id: string, actif = true): Account =>
  ({ id, identifiant: id, nom_complet: id, role: 'operateur', actif }) as Account;

type Row =
  { store: 'comptes'; value: StoredAccount } | { store: 'parametres' | 'meta'; value: KeyedRow };

let n = 0;
const opened: KavoriDatabase[] = [];

/** A fresh database holding `rows`, and the sources the boot reads it through. */
async function sources(
  rows: Row[],
  sessionUid: string | null,
  lan: Record<string, unknown> | null = null,
): Promise<BootSources> {
  n += 1;
  const name = `boot-test-${n}`;
  const db = await openDatabase(name);
  for (const row of rows) {
    if (row.store === 'comptes') await db.put(row.store, row.value);
    else await db.put(row.store, row.value);
  }
  db.close();
  return {
    openDatabase: async () => {
      const reopened = await openDatabase(name);
      opened.push(reopened);
      return reopened;
    },
    sessionUid: () => sessionUid,
    lanServerState: async () => lan,
  };
}

afterEach(() => {
  for (const db of opened.splice(0)) db.close();
});

describe('boot', () => {
  it('shows the assistant on an empty database, with the default organisation', async () => {
    const result = await bootApplication(await sources([], null));
    expect(result.session).toEqual({ locked: false, reason: '' });
    expect(result.structure.nomOrganisme).toBe('Mon Entreprise');
    expect(result.invitations).toEqual([]);
    expect(Object.values(result.counts).every((c) => c === 0)).toBe(true);
  });

  it.each([
    ['names an active account', 'b', { id: 'b', locked: false, reason: '' }],
    ['is missing', null, { id: 'a', locked: true, reason: STARTUP_LOCK_REASON }],
    ['names a revoked account', 'r', { id: 'a', locked: true, reason: STARTUP_LOCK_REASON }],
    ['names an unknown account', 'zz', { id: 'a', locked: true, reason: STARTUP_LOCK_REASON }],
  ])('when the session key %s', async (_case, uid, expected) => {
    const rows = [account('a'), account('b'), account('r', false)].map((value): Row => ({
      store: 'comptes',
      value,
    }));
    const { session } = await bootApplication(await sources(rows, uid));
    expect({ id: session.account?.id, locked: session.locked, reason: session.reason }).toEqual(
      expected,
    );
  });

  it('reads the organisation over its defaults, the invitations and the LAN state', async () => {
    const result = await bootApplication(
      await sources(
        [
          { store: 'parametres', value: { cle: 'structure', valeur: { nomOrganisme: 'Parc' } } },
          { store: 'meta', value: { cle: 'invitations_equipe', valeur: [{ code: '123456' }] } },
        ],
        null,
        { actif: true },
      ),
    );
    expect(result.structure).toMatchObject({ nomOrganisme: 'Parc', villeSignature: 'Brazzaville' });
    expect(result.invitations).toEqual([{ code: '123456' }]);
    expect(result.lanState).toEqual({ actif: true });
  });

  it('ignores stored invitations that are not a list', async () => {
    const result = await bootApplication(
      await sources([{ store: 'meta', value: { cle: 'invitations_equipe', valeur: 'x' } }], null),
    );
    expect(result.invitations).toEqual([]);
  });
});

describe('session', () => {
  it('locks only a signed-in session, keeping the account; a sign-in clears the reason', () => {
    expect(sessionReducer({ locked: false, reason: '' }, { type: 'lock', reason: 'x' })).toEqual({
      locked: false,
      reason: '',
    });
    const locked = sessionReducer(
      { account: account('a'), locked: false, reason: '' },
      { type: 'lock', reason: 'Session verrouillée manuellement.' },
    );
    expect(locked).toMatchObject({ account: { id: 'a' }, locked: true });
    expect(sessionReducer(locked, { type: 'enter', account: account('b') })).toEqual({
      account: account('b'),
      locked: false,
      reason: '',
    });
  });
});
