import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DATABASE_NAME,
  DatabaseUnavailableError,
  GENERAL_DATABASE_MESSAGE,
  QUOTA_MESSAGE,
  READ_ONLY_MESSAGE,
  databaseErrorText,
  reportDatabaseError,
  STORES,
  type KavoriDatabase,
} from './database';
import { MODULES, MODULE_STORES } from './catalogue';
import { UnknownStoreError } from './record-engine/stored-record';
import { endTest, openTestDatabase } from './record-engine/test-database';

let db: KavoriDatabase;
beforeEach(async () => {
  db = await openTestDatabase();
});
afterEach(() => endTest(db));

describe('schema', () => {
  it('creates every store with its key path and indexes', () => {
    expect(DATABASE_NAME).toBe('kavori_com_kavori_morvane');
    const tx = db.transaction([...db.objectStoreNames]);
    const described = Object.fromEntries(
      [...db.objectStoreNames].map((name) => {
        const store = tx.objectStore(name);
        return [name, [store.keyPath, [...store.indexNames].sort()]];
      }),
    );
    expect(described).toEqual({
      comptes: ['id', ['actif', 'identifiant', 'role']],
      parametres: ['cle', []],
      journal: ['id', ['action', 'cible', 'horodatage']],
      meta: ['cle', []],
      formation: ['id', ['apprenant_id', 'etat', 'module_id']],
      entrees_parking: [
        'id',
        [
          'cree_le',
          'date_entree',
          'est_exemple',
          'est_formation',
          'id',
          'immatriculation',
          'numero_ticket',
          'type_vehicule',
        ],
      ],
      abonnements_parking: [
        'id',
        [
          'code_abonnement',
          'cree_le',
          'date_debut',
          'date_echeance',
          'est_exemple',
          'est_formation',
          'id',
          'nom_abonne',
        ],
      ],
      tarifs_places: [
        'id',
        [
          'categorie',
          'code_zone',
          'cout_revient',
          'cree_le',
          'designation',
          'est_exemple',
          'est_formation',
          'id',
        ],
      ],
      gardiens_rondes: [
        'id',
        [
          'cree_le',
          'date_vacation',
          'est_exemple',
          'est_formation',
          'gardien_chef',
          'id',
          'numero_ronde',
          'tranche_horaire',
        ],
      ],
      caisse_parking: [
        'id',
        [
          'cree_le',
          'date_operation',
          'est_exemple',
          'est_formation',
          'id',
          'libelle_operation',
          'numero_piece',
          'type_operation',
        ],
      ],
    });
    expect(STORES).toHaveLength(10);
    expect(MODULE_STORES).toEqual(MODULES.map((m) => m.table));
  });
});

describe('database errors in French', () => {
  const cases: [string, unknown, string][] = [
    ['a full disk', new DOMException('Quota exceeded', 'QuotaExceededError'), QUOTA_MESSAGE],
    [
      'a read-only store',
      new DOMException('Read-only transaction', 'ReadOnlyError'),
      READ_ONLY_MESSAGE,
    ],
    [
      'a read-only file system',
      new DOMException('Attempt to write a readonly database', 'UnknownError'),
      READ_ONLY_MESSAGE,
    ],
    [
      'a closed connection',
      new DOMException('The database connection is closing.', 'InvalidStateError'),
      GENERAL_DATABASE_MESSAGE,
    ],
    [
      'an abort caused by a full disk',
      Object.assign(new Error('aborted'), { cause: new DOMException('x', 'QuotaExceededError') }),
      QUOTA_MESSAGE,
    ],
    [
      'a programming error',
      new TypeError("Cannot read properties of undefined (reading 'id')"),
      GENERAL_DATABASE_MESSAGE,
    ],
    ['a thrown text', 'boom', GENERAL_DATABASE_MESSAGE],
    ['an unknown store', new UnknownStoreError('x'), 'Table inconnue : « x ».'],
    [
      'a connection being reopened',
      new DatabaseUnavailableError(),
      'La base de données locale redémarre : réessayez dans un instant.',
    ],
  ];

  it.each(cases)('reads %s as French', (_name, error, expected) => {
    expect(databaseErrorText(error)).toBe(expected);
  });

  it('keeps the details for the console', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const error = new DOMException('Quota exceeded', 'QuotaExceededError');
    expect(reportDatabaseError(error)).toBe(QUOTA_MESSAGE);
    expect(logged).toHaveBeenCalledWith(expect.any(String), error);
  });
});
