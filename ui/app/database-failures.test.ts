import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DatabaseUnavailableError,
  GENERAL_DATABASE_MESSAGE,
  QUOTA_MESSAGE,
  READ_ONLY_MESSAGE,
  openDatabase,
  type KavoriDatabase,
} from '../core/database';
import { defaultStructure } from '../core/organisation';
import { ORGANISATION_SAVE_FAILED, saveOrganisation } from './use-organisation';
import {
  AUDIT_CHECK_FAILED,
  AUDIT_READ_FAILED,
  readLatestEntries,
  verifyJournal,
} from './use-audit';

let n = 0;
let db: KavoriDatabase;

async function freshDatabase() {
  n += 1;
  db = await openDatabase(`database-failures-${n}`);
}

/** The database whose every call fails with `error`, as a failing browser would answer. */
function failing(error: unknown): KavoriDatabase {
  return new Proxy(db, {
    get: (target, name) =>
      typeof Reflect.get(target, name) === 'function'
        ? () => {
            throw error;
          }
        : Reflect.get(target, name),
  });
}

afterEach(() => {
  db?.close();
  vi.restoreAllMocks();
});

// What the browser throws, and the French reason the user reads after the action that failed.
const failures: [string, unknown, string][] = [
  ['a full disk', new DOMException('Quota exceeded', 'QuotaExceededError'), QUOTA_MESSAGE],
  ['read-only storage', new DOMException('read only', 'ReadOnlyError'), READ_ONLY_MESSAGE],
  [
    'an aborted transaction caused by a full disk',
    Object.assign(new DOMException('aborted', 'AbortError'), {
      cause: new DOMException('x', 'QuotaExceededError'),
    }),
    QUOTA_MESSAGE,
  ],
  [
    'a connection being reopened',
    new DatabaseUnavailableError(),
    new DatabaseUnavailableError().message,
  ],
  ['anything else', new DOMException('Internal error', 'UnknownError'), GENERAL_DATABASE_MESSAGE],
];

describe('organisation save', () => {
  it('answers the given message once stored, with its journal entry', async () => {
    await freshDatabase();
    const structure = { ...defaultStructure(), nomOrganisme: 'Parking du Rond-Point' };
    expect(await saveOrganisation(db, structure, 'proprietaire', 'Enregistré.')).toBe(
      'Enregistré.',
    );
    expect((await db.get('parametres', 'structure'))?.valeur).toMatchObject({
      nomOrganisme: 'Parking du Rond-Point',
    });
    expect((await db.getAll('journal')).map((e) => e.action)).toEqual(['MAJ_PARAMETRES']);
  });

  it.each(failures)('says why it failed: %s', async (_, error, reason) => {
    await freshDatabase();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(
      await saveOrganisation(failing(error), defaultStructure(), 'proprietaire', 'Enregistré.'),
    ).toBe(`${ORGANISATION_SAVE_FAILED} ${reason}`);
    expect(await db.count('journal')).toBe(0);
  });
});

describe('audit screen', () => {
  it('reads and verifies a sound journal', async () => {
    await freshDatabase();
    await saveOrganisation(db, defaultStructure(), 'proprietaire', '');
    const read = await readLatestEntries(db);
    expect(read.ok && read.entries.map((e) => e.action)).toEqual(['MAJ_PARAMETRES']);
    expect(await verifyJournal(db)).toBe('Chaîne SHA-256 intacte (1 entrées).');
  });

  it.each(failures)('says why reading or verifying failed: %s', async (_, error, reason) => {
    await freshDatabase();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await readLatestEntries(failing(error))).toEqual({
      ok: false,
      message: `${AUDIT_READ_FAILED} ${reason}`,
    });
    expect(await verifyJournal(failing(error))).toBe(`${AUDIT_CHECK_FAILED} ${reason}`);
  });
});
