import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { MODULES } from '../core/catalogue';
import {
  openDatabase,
  type KavoriDatabase,
  type StoreName,
  type StoredAccount,
} from '../core/database';
import { chainOrder, type AuditEntry } from '../core/journal';
import { closeChangeChannel, subscribeToChanges, type RecordChange } from '../core/record-changes';
import { saveRecord } from '../core/record-engine/records';
import { generateSamples } from '../core/record-engine/samples';
import {
  BACKUP_CANCELLED,
  BACKUP_ITERATIONS,
  CancelledError,
  PHRASE_TOO_SHORT,
  RESTORE_CANCELLED,
  RESTORE_OUT_OF_MEMORY,
  RESTORE_REFUSED,
  RESTORE_UNREADABLE,
  NOT_A_BACKUP,
  SYNC_PACKAGE_NOT_BACKUP,
  backupFileName,
  buildBackupDocument,
  createBackupFile,
  documentBytes,
  encryptBackup,
  envelopeBlob,
  envelopeText,
  iterationsOutOfRange,
  restoreBackup,
  unknownBackupAlgorithm,
  unknownBackupKdf,
  unknownBackupVersion,
  type BackupDocument,
  type Envelope,
} from './backup';

let db: KavoriDatabase;
let dbCount = 0;
const PHRASE = 'Cheval ôté 2026 !';
const STORES: StoreName[] = [
  ...MODULES.map((m) => m.table),
  'journal',
  'comptes',
  'parametres',
  'meta',
];

beforeEach(async () => {
  dbCount += 1;
  db = await openDatabase(`backup-test-${dbCount}`);
});

afterEach(() => {
  db.close();
  vi.restoreAllMocks();
});

/** Every store's content, to compare a database before and after. */
async function snapshot(): Promise<Record<string, unknown[]>> {
  const out: Record<string, unknown[]> = {};
  for (const store of STORES) out[store] = await db.getAll(store);
  return out;
}

const STRUCTURE = {
  nomOrganisme: 'Parking Sainte-Anne',
  niveaux: ['Direction', ''],
  logoDataUrl:
    'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  afficherLogo: true,
};

async function seed() {
  await generateSamples(db, 'proprietaire');
  await saveRecord(db, 'entrees_parking', { immatriculation: 'AB « é » 1', quantite: 2 }, 'p');
  await saveRecord(db, 'caisse_parking', { libelle_operation: 'Formation' }, 'p', true);
}

async function backupText(phrase = PHRASE): Promise<string> {
  const file = await createBackupFile(db, STRUCTURE, phrase);
  return file.contenu.text();
}

/** An envelope text of `document`, with fewer iterations where the count is not the point. */
async function encryptedText(document: BackupDocument, iterations = 100_000) {
  return envelopeText(await encryptBackup(document, PHRASE, iterations));
}

describe('backup file format', () => {
  it('writes the envelope as JSON.stringify with two spaces and bytes as numbers', async () => {
    const envelope = await encryptBackup({ a: 1 }, PHRASE, 100_000);
    const plain = {
      ...envelope,
      sel: [...envelope.sel],
      iv: [...envelope.iv],
      donnees: [...envelope.donnees],
    };
    const text = envelopeText(envelope);
    expect(text).toBe(JSON.stringify(plain, null, 2));
    expect(Object.keys(JSON.parse(text) as object)).toEqual([
      'version',
      'algorithme',
      'kdf',
      'iterations',
      'sel',
      'iv',
      'donnees',
    ]);
    expect(envelope.sel).toHaveLength(16);
    expect(envelope.iv).toHaveLength(12);
    expect(envelope.donnees).toHaveLength(JSON.stringify({ a: 1 }).length + 16);
    expect(await (await envelopeBlob(envelope)).text()).toBe(text);
    const big: Envelope = {
      ...envelope,
      donnees: Uint8Array.from({ length: 1_100_000 }, (_, i) => i % 251),
    };
    expect(await (await envelopeBlob(big)).text()).toBe(envelopeText(big));
    const empty: Envelope = { ...envelope, sel: new Uint8Array(0) };
    expect(await (await envelopeBlob(empty)).text()).toBe(envelopeText(empty));
    expect(envelopeText(empty)).toBe(JSON.stringify({ ...plain, sel: [] }, null, 2));
  });

  it('serialises the document exactly as JSON.stringify, piece by piece', async () => {
    const document = buildBackupDocument(
      STRUCTURE,
      {
        entrees_parking: [
          { id: 'é', n: 1.5, u: undefined },
          { id: '😀', liste: [1, 'a'] },
        ],
        caisse_parking: Array.from({ length: 700 }, (_, i) => ({ id: `c${i}` })),
      },
      new Date(Date.UTC(2026, 10, 29, 18, 30, 5, 120)),
    );
    expect(Object.keys(document)).toEqual([
      'application',
      'exporte_le',
      'structure',
      ...MODULES.map((m) => m.table),
    ]);
    expect(document['application']).toBe('com.kavori.morvane');
    expect(document['exporte_le']).toBe('2026-11-29T18:30:05.120Z');
    const bytes = await documentBytes(document);
    expect(new TextDecoder().decode(bytes)).toBe(JSON.stringify(document));
  });

  it('names the file by the export instant', () => {
    expect(backupFileName(new Date(1764441005120))).toBe(
      'mrv-sauvegarde-1764441005120.kavori.json',
    );
  });
});

describe('backup and restore', () => {
  it('gives back every record, the structure with its images, and leaves accounts alone', async () => {
    await seed();
    const before = await snapshot();
    const text = await backupText();
    expect(JSON.parse(text)).toMatchObject({ iterations: BACKUP_ITERATIONS, version: 1 });

    // Everything changes after the backup: records edited, deleted, added; an account created.
    const [first] = before['entrees_parking'] as { id: string }[];
    await saveRecord(db, 'entrees_parking', { id: first!.id, immatriculation: 'changée' }, 'p');
    await db.clear('tarifs_places');
    await saveRecord(db, 'gardiens_rondes', { numero_ronde: 'nouvelle' }, 'p');
    await db.put('comptes', { id: 'c2', identifiant: 'apres' } as StoredAccount);
    const accounts = await db.getAll('comptes');

    const outcome = await restoreBackup(db, text, PHRASE, 'gerant');
    expect(outcome).toMatchObject({
      ok: true,
      message: 'Sauvegarde restaurée : 5 module(s), 17 fiche(s).',
    });
    const after = await snapshot();
    for (const m of MODULES) expect(after[m.table]).toEqual(before[m.table]);
    expect(after['comptes']).toEqual(accounts);
    expect(await db.get('parametres', 'structure')).toEqual({
      cle: 'structure',
      valeur: STRUCTURE,
    });
    expect(outcome.result?.structure).toEqual(STRUCTURE);
    const last = chainOrder(after['journal'] as AuditEntry[]).at(-1)!;
    expect(last).toMatchObject({
      utilisateur: 'gerant',
      action: 'RESTAURATION_SAUVEGARDE',
      cible: 'base_locale',
      details: 'tables=5;lignes=17',
    });
  });

  it('restores a file read as a Blob, piece by piece', async () => {
    await seed();
    const before = await snapshot();
    const file = await createBackupFile(db, STRUCTURE, PHRASE);
    await db.clear('entrees_parking');
    const outcome = await restoreBackup(db, file.contenu, PHRASE, 'p');
    expect(outcome.ok).toBe(true);
    expect(await db.getAll('entrees_parking')).toEqual(before['entrees_parking']);
  });

  it('announces the replaced stores once, and nothing after a refusal', async () => {
    const heard: RecordChange[] = [];
    const stop = subscribeToChanges((change) => heard.push(change));
    try {
      const text = await backupText();
      await restoreBackup(db, text, 'Autre phrase 2026', 'p');
      expect(heard).toEqual([]);
      await restoreBackup(db, text, PHRASE, 'p');
      expect(heard).toEqual([
        ...MODULES.map((m) => ({ store: m.table, ids: 'all' })),
        { store: 'parametres', ids: ['structure'] },
      ]);
    } finally {
      stop();
      closeChangeChannel();
    }
  });

  it('restoring a backup of an empty database empties all five tables', async () => {
    const text = await backupText();
    await seed();
    const outcome = await restoreBackup(db, text, PHRASE, 'p');
    expect(outcome.message).toBe('Sauvegarde restaurée : 5 module(s), 0 fiche(s).');
    for (const m of MODULES) expect(await db.count(m.table)).toBe(0);
  });

  it('gives different files for two exports of the same data', async () => {
    await seed();
    const a = JSON.parse(await backupText()) as Record<string, number[]>;
    const b = JSON.parse(await backupText()) as Record<string, number[]>;
    expect(a['sel']).not.toEqual(b['sel']);
    expect(a['iv']).not.toEqual(b['iv']);
    expect(a['donnees']).not.toEqual(b['donnees']);
  });
});

/** The envelope text with one member set to another value. */
function withMember(text: string, member: string, value: unknown) {
  const env = JSON.parse(text) as Record<string, unknown>;
  env[member] = value;
  return JSON.stringify(env, null, 2);
}

describe('refused restores change nothing', () => {
  it.each([
    ['a wrong phrase', (t: string) => t, 'Autre phrase 2026', RESTORE_REFUSED],
    [
      'one changed byte of donnees',
      (t: string) => {
        const env = JSON.parse(t) as { donnees: number[] };
        env.donnees[5] = (env.donnees[5]! + 1) % 256;
        return JSON.stringify(env, null, 2);
      },
      PHRASE,
      RESTORE_REFUSED,
    ],
    ['a truncated file', (t: string) => t.slice(0, t.length - 40), PHRASE, RESTORE_REFUSED],
    ['a file that is not JSON', () => 'PK\u0003\u0004 pas du JSON', PHRASE, RESTORE_REFUSED],
    ['a sync package', () => '{"version_format":1,"tables":{}}', PHRASE, SYNC_PACKAGE_NOT_BACKUP],
    ['foreign JSON', () => '{"nom":"Facture 12","montant":1000}', PHRASE, NOT_A_BACKUP],
    ['a later format', (t: string) => withMember(t, 'version', 2), PHRASE, unknownBackupVersion(2)],
    [
      'another cipher',
      (t: string) => withMember(t, 'algorithme', 'AES-256-CBC'),
      PHRASE,
      unknownBackupAlgorithm('AES-256-CBC'),
    ],
    [
      'another key derivation',
      (t: string) => withMember(t, 'kdf', 'scrypt'),
      PHRASE,
      unknownBackupKdf('scrypt'),
    ],
    ['too short a phrase', (t: string) => t, 'court', PHRASE_TOO_SHORT],
  ])('%s', async (_, change, phrase, message) => {
    await seed();
    const text = change(await backupText());
    await saveRecord(db, 'entrees_parking', { immatriculation: 'après' }, 'p');
    const before = await snapshot();
    expect(await restoreBackup(db, text, phrase, 'p')).toEqual({ ok: false, message });
    expect(await snapshot()).toEqual(before);
  });

  it.each([
    ['a table that is not a list', { entrees_parking: { id: 'x' } }],
    ['a record without id', { entrees_parking: [{ id: 'a' }, { immatriculation: 'sans id' }] }],
    ['a structure that is not an object', { structure: 'texte' }],
    ['a record that is not an object', { caisse_parking: [null] }],
    [
      'the name of another application',
      { application: 'com.autre.logiciel', entrees_parking: [] },
      /autre application \(« com\.autre\.logiciel »\)/,
    ],
  ])(
    'a decrypted document with %s says the restore was cancelled, nothing changed',
    async (_, content, reason?: RegExp) => {
      await seed();
      const document = { ...buildBackupDocument(STRUCTURE, {}, new Date()), ...content };
      const text = await encryptedText(document);
      const before = await snapshot();
      const outcome = await restoreBackup(db, text, PHRASE, 'p');
      expect(outcome.ok).toBe(false);
      expect(outcome.message).toMatch(
        /^Restauration annulée\. .*Aucune donnée n'a été modifiée\.$/,
      );
      if (reason) expect(outcome.message).toMatch(reason);
      expect(await snapshot()).toEqual(before);
    },
  );

  it("another program's file encrypted the same way is refused, not restored as empty", async () => {
    await seed();
    const text = await encryptedText({ titre: 'Notes', lignes: ['a', 'b'] });
    const before = await snapshot();
    expect(await restoreBackup(db, text, PHRASE, 'p')).toEqual({
      ok: false,
      message:
        "Restauration annulée. Sauvegarde illisible : le fichier ne contient aucune table de l'application. Aucune donnée n'a été modifiée.",
    });
    expect(await snapshot()).toEqual(before);
  });

  /** A file whose pieces cannot be read from the `failFrom`-th read on (`times` reads in all). */
  class FailingFile extends Blob {
    reads = 0;
    constructor(
      text: string,
      private readonly failure: () => Error,
      private readonly failFrom: number,
      private readonly times = Infinity,
    ) {
      super([text]);
    }
    override slice(start?: number, end?: number): Blob {
      const piece = super.slice(start, end);
      const n = (this.reads += 1);
      if (n < this.failFrom || n >= this.failFrom + this.times) return piece;
      const failure = this.failure;
      return { arrayBuffer: () => Promise.reject(failure()) } as Blob;
    }
  }
  const notReadable = () => new DOMException('blob lost', 'NotReadableError');
  const noMemory = () => new RangeError('Array buffer allocation failed');

  it.each([
    ['the first read refused every time', notReadable, 1, Infinity, RESTORE_UNREADABLE],
    ['a later read refused every time', notReadable, 2, Infinity, RESTORE_UNREADABLE],
    ['a read that runs out of memory', noMemory, 1, 1, RESTORE_OUT_OF_MEMORY],
  ])(
    '%s: says so, never a wrong phrase, nothing changed',
    async (_, failure, from, times, message) => {
      await seed();
      // Several pieces: the file is larger than one read.
      const text = (await backupText()).replace('{', `{${' '.repeat(5 << 20)}`);
      await saveRecord(db, 'entrees_parking', { immatriculation: 'après' }, 'p');
      const before = await snapshot();
      const file = new FailingFile(text, failure, from, times);
      expect(await restoreBackup(db, file, PHRASE, 'p')).toEqual({ ok: false, message });
      expect(file.reads).toBeGreaterThanOrEqual(from);
      expect(await snapshot()).toEqual(before);
    },
  );

  it('a piece refused once is read again and the restore goes through', async () => {
    await seed();
    const expected = await db.getAll('entrees_parking');
    const text = (await backupText()).replace('{', `{${' '.repeat(5 << 20)}`);
    await db.clear('entrees_parking');
    const file = new FailingFile(text, notReadable, 2, 1);
    const outcome = await restoreBackup(db, file, PHRASE, 'p');
    expect(outcome.ok).toBe(true);
    expect(await db.getAll('entrees_parking')).toEqual(expected);
  });

  it('a storage failure in the restore transaction says the restore was cancelled', async () => {
    await seed();
    const text = await backupText();
    await saveRecord(db, 'entrees_parking', { immatriculation: 'après' }, 'p');
    const before = await snapshot();
    const failing = vi.spyOn(db, 'transaction').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    const refused = await restoreBackup(db, text, PHRASE, 'p');
    failing.mockRestore();
    expect(refused).toEqual({
      ok: false,
      message:
        "Restauration annulée : la base de données n'a pas pu enregistrer la sauvegarde. Aucune donnée n'a été modifiée.",
    });
    expect(await snapshot()).toEqual(before);
  });
});

describe('cancelling', () => {
  it('a cancelled restore changes nothing and says so', async () => {
    await seed();
    const text = await backupText();
    await saveRecord(db, 'entrees_parking', { immatriculation: 'après' }, 'p');
    const before = await snapshot();
    const controller = new AbortController();
    const outcome = await restoreBackup(
      db,
      text,
      PHRASE,
      'p',
      (step) => {
        if (step === 'Restauration des fiches…') controller.abort();
      },
      controller.signal,
    );
    expect(outcome).toEqual({ ok: false, message: RESTORE_CANCELLED });
    expect(await snapshot()).toEqual(before);
  });

  it('a cancelled export makes no file', async () => {
    await seed();
    const controller = new AbortController();
    controller.abort();
    const made = createBackupFile(db, STRUCTURE, PHRASE, undefined, new Date(), controller.signal);
    await expect(made).rejects.toEqual(new CancelledError(BACKUP_CANCELLED));
  });
});

describe('iteration count of a file', () => {
  async function withIterations(value: unknown, base = BACKUP_ITERATIONS) {
    const env = JSON.parse(
      envelopeText(await encryptBackup({ entrees_parking: [{ id: 'it' }] }, PHRASE, base)),
    ) as Record<string, unknown>;
    if (value === 'absent') delete env['iterations'];
    else env['iterations'] = value;
    return JSON.stringify(env, null, 2);
  }

  it.each([['absent'], [0], [null]])('%s means 600 000', async (value) => {
    const outcome = await restoreBackup(db, await withIterations(value), PHRASE, 'p');
    expect(outcome.message).toBe('Sauvegarde restaurée : 1 module(s), 1 fiche(s).');
  });

  it('accepts a count within the bounds', async () => {
    const text = await withIterations(100_000, 100_000);
    expect((await restoreBackup(db, text, PHRASE, 'p')).ok).toBe(true);
  });

  it.each([[99_999], [10_000_001], [1e12], [-600_000], [600_000.5], ['600000'], [true]])(
    '%j is refused before any key derivation',
    async (value) => {
      const text = await withIterations(value);
      const derive = vi.spyOn(crypto.subtle, 'deriveKey');
      const outcome = await restoreBackup(db, text, PHRASE, 'p');
      expect(outcome).toEqual({ ok: false, message: iterationsOutOfRange(value) });
      expect(outcome.message).not.toBe(RESTORE_REFUSED);
      expect(derive).not.toHaveBeenCalled();
      expect(await db.count('journal')).toBe(0);
    },
  );
});

describe('the committed backup made by the application', () => {
  it('keeps restoring', async () => {
    const text = readFileSync(
      new URL('./fixtures/sauvegarde-v1.kavori.json', import.meta.url),
      'utf8',
    );
    const outcome = await restoreBackup(db, text, 'Sauvegarde Morvane 2026', 'proprietaire');
    expect(outcome).toMatchObject({
      ok: true,
      message: 'Sauvegarde restaurée : 5 module(s), 16 fiche(s).',
    });
    const tickets = (await db.getAll('entrees_parking')) as {
      id: string;
      immatriculation: string;
    }[];
    expect(tickets.map((t) => t.id).sort()).toContain('ex-module1-1');
    expect(tickets.find((t) => t.immatriculation === 'KV-2026-É')).toMatchObject({
      version_enregistrement: 2,
      est_exemple: false,
    });
    expect(outcome.result?.structure).toMatchObject({
      nomOrganisme: 'Parking de la Gare — Morvane',
    });
  });
});
