import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forceCloseDatabase } from 'fake-indexeddb';
import { unwrap } from 'idb';
import { openDatabase, type KavoriDatabase } from './database';
import {
  GENESIS_DIGEST,
  appendEntry,
  chainEntry,
  chainOrder,
  entryDigest,
  latestEntries,
  verifyChain,
  writeWithJournal,
  type AuditEntry,
  type VerificationProgress,
} from './journal';
import { deleteRecords, saveRecord, saveRecords } from './record-engine/records';

let db: KavoriDatabase;
let dbCount = 0;

beforeEach(async () => {
  dbCount += 1;
  db = await openDatabase(`journal-test-${dbCount}`);
});

afterEach(() => {
  db.close();
  vi.useRealTimers();
});

const ordered = async () => chainOrder(await db.getAll('journal'));

/** Appends `n` entries one second apart. */
async function appendMany(n: number) {
  vi.useFakeTimers({ toFake: ['Date'] });
  const start = Date.now();
  for (let i = 0; i < n; i += 1) {
    vi.setSystemTime(start + i * 1000);
    await appendEntry(db, 'proprietaire', 'CREATION', `t:${i}`, `version=${i}`);
  }
}

describe('append', () => {
  it('starts the chain at 64 zeros and hashes the joined fields', async () => {
    const entry = await appendEntry(
      db,
      'proprietaire',
      'INITIALISATION',
      'appareil_maitre',
      'Mon Entreprise',
    );
    expect(entry.hash_precedent).toBe(GENESIS_DIGEST);
    const text = `${GENESIS_DIGEST}|${entry.horodatage}|proprietaire|INITIALISATION|appareil_maitre|Mon Entreprise`;
    expect(entry.hash_courant).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
    expect(entry.horodatage).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const second = await appendEntry(db, 'ana', 'MAJ_PARAMETRES', 'structure', 'Société Éclair');
    expect(second.hash_precedent).toBe(entry.hash_courant);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 2 });
  });

  it('hashes accented text as UTF-8 and numbers in decimal', () => {
    const expected = createHash('sha256').update('p|h|u|a|c|nb=12 é', 'utf8').digest('hex');
    expect(entryDigest('p', 'h', 'u', 'a', 'c', 'nb=12 é')).toBe(expected);
    expect(entryDigest('p', 'h', 'u', 'a', 'c', 12)).toBe(
      entryDigest('p', 'h', 'u', 'a', 'c', '12'),
    );
  });

  it('chains concurrent appends one after the other', async () => {
    await Promise.all(
      ['a', 'b', 'c', 'd', 'e'].map((c) => appendEntry(db, 'proprietaire', 'CREATION', c, '')),
    );
    const entries = await ordered();
    expect(entries.map((e) => e.sequence)).toEqual([1, 2, 3, 4, 5]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 5 });
  });

  it('drops the entry with the change when the transaction fails', async () => {
    await appendEntry(db, 'proprietaire', 'INITIALISATION', 'appareil_maitre', 'Parc');
    await expect(
      writeWithJournal(db, ['parametres'], async (tx, journal) => {
        await tx.objectStore('parametres').put({ cle: 'structure', valeur: { nom: 'X' } });
        await journal.append('ana', 'MAJ_PARAMETRES', 'structure', 'X');
        throw new Error('panne simulée');
      }),
    ).rejects.toThrow('panne simulée');
    expect(await db.get('parametres', 'structure')).toBeUndefined();
    expect(await db.count('journal')).toBe(1);
    await appendEntry(db, 'ana', 'MAJ_PARAMETRES', 'structure', 'Y');
    expect((await ordered()).map((e) => e.sequence)).toEqual([1, 2]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 2 });
  });
});

describe('real timestamps, chain order by sequence', () => {
  // Each step sets the clock and appends that many entries.
  const cases: [string, [string, number][]][] = [
    ['three appends within one millisecond', [['2026-11-29T18:30:05.120Z', 3]]],
    [
      'a clock set to 2031, then corrected',
      [
        ['2026-11-29T18:00:00.000Z', 1],
        ['2031-03-01T09:00:00.000Z', 2],
        ['2026-11-29T18:05:00.000Z', 2],
      ],
    ],
    [
      'a clock set back one hour',
      [
        ['2026-11-29T18:30:05.120Z', 2],
        ['2026-11-29T17:30:05.120Z', 2],
      ],
    ],
  ];

  it.each(cases)('stamps the real time and keeps order with %s', async (_name, steps) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const expected: string[] = [];
    for (const [clock, count] of steps) {
      vi.setSystemTime(new Date(clock));
      for (let i = 0; i < count; i += 1) {
        await appendEntry(db, 'proprietaire', 'CREATION', `t:${expected.length}`, '');
        expected.push(clock);
      }
    }
    const entries = await ordered();
    expect(entries.map((e) => e.horodatage)).toEqual(expected);
    expect(entries.map((e) => e.cible)).toEqual(expected.map((_, i) => `t:${i}`));
    expect(entries.map((e) => e.sequence)).toEqual(expected.map((_, i) => i + 1));
    expect(await verifyChain(db)).toEqual({ intact: true, total: expected.length });
  });

  /** Entries as the journal wrote them before positions were kept: strictly increasing stamps. */
  async function writeOlderJournal(count: number) {
    let previous = GENESIS_DIGEST;
    for (let i = 0; i < count; i += 1) {
      const horodatage = new Date(Date.UTC(2026, 10, 29, 18, 0, 0, i)).toISOString();
      const entry: AuditEntry = {
        id: crypto.randomUUID(),
        horodatage,
        utilisateur: 'ancien',
        action: 'CREATION',
        cible: `ancien:${i}`,
        details: '',
        hash_precedent: previous,
        hash_courant: entryDigest(previous, horodatage, 'ancien', 'CREATION', `ancien:${i}`, ''),
      };
      await db.put('journal', entry);
      previous = entry.hash_courant;
    }
  }

  it('continues an older journal without sequence, even under a clock set back', async () => {
    await writeOlderJournal(4);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 4 });
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-11-29T17:00:00.000Z'));
    await appendEntry(db, 'proprietaire', 'CREATION', 'nouveau:0', '');
    await appendEntry(db, 'proprietaire', 'CREATION', 'nouveau:1', '');
    const entries = await ordered();
    expect(entries.map((e) => [e.cible, e.sequence])).toEqual([
      ['ancien:0', undefined],
      ['ancien:1', undefined],
      ['ancien:2', undefined],
      ['ancien:3', undefined],
      ['nouveau:0', 5],
      ['nouveau:1', 6],
    ]);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 6 });

    await db.put('journal', { ...entries[2]!, details: 'modifié' });
    expect(await verifyChain(db)).toEqual({ intact: false, total: 6, anomalieIndex: 2 });
  });

  it('finds the head again when its record in meta is lost', async () => {
    await writeOlderJournal(2);
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2031-01-01T00:00:00.000Z'));
    await appendMany(2);
    vi.setSystemTime(new Date('2026-12-01T00:00:00.000Z'));
    await appendMany(1);
    await db.delete('meta', 'tete_journal');
    await appendEntry(db, 'proprietaire', 'CREATION', 'apres', '');
    const entries = await ordered();
    expect(entries.map((e) => e.sequence)).toEqual([undefined, undefined, 3, 4, 5, 6]);
    expect(entries.at(-1)!.cible).toBe('apres');
    expect(await verifyChain(db)).toEqual({ intact: true, total: 6 });
  });
});

describe('the stored chain head', () => {
  const store = 'entrees_parking';
  // Each kind of write leaves in `meta` the head of the last entry, so that the next append
  // chains to it without reading the journal.
  const writes: [string, () => Promise<unknown>][] = [
    ['one entry', () => appendEntry(db, 'proprietaire', 'CREATION', 'x', '')],
    ['a new record', () => saveRecord(db, store, { conducteur: 'A' }, 'proprietaire')],
    [
      'an edited record',
      async () => {
        const saved = await saveRecord(db, store, { conducteur: 'A' }, 'proprietaire');
        await saveRecord(db, store, { id: saved.id, conducteur: 'B' }, 'proprietaire');
      },
    ],
    [
      'a batch of records',
      () =>
        saveRecords(
          db,
          store,
          [{ conducteur: 'A' }, { conducteur: 'B' }, { conducteur: 'C' }],
          'u',
          {
            batchSize: 2,
          },
        ),
    ],
    [
      'a deletion',
      async () => {
        const saved = await saveRecord(db, store, { conducteur: 'A' }, 'proprietaire');
        await deleteRecords(db, store, [saved.id], 'proprietaire');
      },
    ],
  ];

  it.each(writes)('follows %s', async (_, write) => {
    await appendEntry(db, 'proprietaire', 'CONNEXION', 'avant', '');
    await write();
    const last = (await ordered()).at(-1)!;
    expect((await db.get('meta', 'tete_journal'))?.valeur).toEqual({
      hash_courant: last.hash_courant,
      sequence: last.sequence,
    });
    expect(last.sequence).toBe(await db.count('journal'));
  });
});

describe('verification', () => {
  it('reports an empty journal as intact', async () => {
    expect(await verifyChain(db)).toEqual({ intact: true, total: 0 });
  });

  type Tamper = (entries: AuditEntry[]) => Promise<void>;
  const cases: [string, Tamper, number][] = [
    [
      'changed details of entry 5',
      async (e) => void (await db.put('journal', { ...e[5]!, details: 'nb=999' })),
      5,
    ],
    ['deleted entry 5', async (e) => void (await db.delete('journal', e[5]!.id)), 5],
    ['deleted first entry', async (e) => void (await db.delete('journal', e[0]!.id)), 0],
    [
      'entries 3 and 4 swapped in sequence',
      async (e) => {
        await db.put('journal', { ...e[3]!, sequence: e[4]!.sequence });
        await db.put('journal', { ...e[4]!, sequence: e[3]!.sequence });
      },
      3,
    ],
    [
      'entries 3 and 4 swapped in time',
      async (e) => {
        await db.put('journal', { ...e[3]!, horodatage: e[4]!.horodatage });
        await db.put('journal', { ...e[4]!, horodatage: e[3]!.horodatage });
      },
      3,
    ],
    [
      'entry 7 rehashed after a change (its successor no longer links)',
      async (e) => {
        const changed = { ...e[7]!, utilisateur: 'intrus' };
        changed.hash_courant = entryDigest(
          changed.hash_precedent,
          changed.horodatage,
          changed.utilisateur,
          changed.action,
          changed.cible,
          changed.details,
        );
        await db.put('journal', changed);
      },
      8,
    ],
    [
      'last entry changed',
      async (e) => void (await db.put('journal', { ...e[9]!, action: 'X' })),
      9,
    ],
  ];

  it.each(cases)('finds %s', async (_name, tamper, index) => {
    await appendMany(10);
    await tamper(await ordered());
    const result = await verifyChain(db);
    expect(result.intact).toBe(false);
    expect(result.anomalieIndex).toBe(index);
  });
});

describe('verification in slices', () => {
  /** Writes a chain of `n` entries in one transaction (single appends would only be slower). */
  async function writeChain(n: number): Promise<AuditEntry[]> {
    const entries: AuditEntry[] = [];
    for (let i = 0; i < n; i += 1) {
      const last = entries.at(-1);
      const head = last && { hash_courant: last.hash_courant, sequence: i };
      entries.push(chainEntry(head, 'proprietaire', 'CREATION', `t:${i}`, `version=${i}`));
    }
    const tx = db.transaction('journal', 'readwrite');
    for (const e of entries) void tx.store.put(e);
    await tx.done;
    return entries;
  }

  it('reads in batches, reports both steps and finds an anomaly far down', async () => {
    const entries = await writeChain(4500);

    const seen: VerificationProgress[] = [];
    expect(await verifyChain(db, (p) => seen.push(p))).toEqual({ intact: true, total: 4500 });
    const reading = seen.filter((p) => p.etape === 'lecture').map((p) => p.done);
    expect(reading).toEqual([0, 1000, 2000, 3000, 4000, 4500]);
    const checking = seen.filter((p) => p.etape === 'controle').map((p) => p.done);
    expect(checking.at(-1)).toBe(4500);
    expect(checking).toEqual([...checking].sort((a, b) => a - b));
    expect(seen.every((p) => p.total === 4500)).toBe(true);

    await db.put('journal', { ...entries[4321]!, cible: 'autre' });
    expect(await verifyChain(db)).toEqual({ intact: false, total: 4500, anomalieIndex: 4321 });
  }, 60_000);

  it('lets the page draw a frame between two slices of checking', async () => {
    await writeChain(3000);
    let frames = 0;
    vi.stubGlobal('requestAnimationFrame', (draw: (time: number) => void) =>
      setTimeout(() => {
        frames += 1;
        draw(performance.now());
      }, 0),
    );
    // A clock that runs 5 ms per reading makes the slices end after a few hundred entries
    // however fast the machine checks them.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 5));
    try {
      const framesAtEachSlice: number[] = [];
      await verifyChain(db, (p) => {
        if (p.etape === 'controle') framesAtEachSlice.push(frames);
      });
      // The last report repeats the end of the last slice.
      const slices = framesAtEachSlice.slice(0, -1);
      expect(slices.length).toBeGreaterThan(1);
      slices.slice(1).forEach((drawn, i) => expect(drawn).toBeGreaterThan(slices[i]!));
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  }, 60_000);
});

describe('verification while entries are appended', () => {
  it('checks the chain as it stood when it began, without a false anomaly', async () => {
    const entries: AuditEntry[] = [];
    for (let i = 0; i < 1500; i += 1) {
      const last = entries.at(-1);
      const head = last && { hash_courant: last.hash_courant, sequence: i };
      entries.push(chainEntry(head, 'proprietaire', 'CREATION', `t:${i}`, ''));
    }
    const tx = db.transaction('journal', 'readwrite');
    for (const e of entries) void tx.store.put(e);
    await tx.done;

    // After the first batch, two entries are appended: the first sorts among the keys already
    // read (so the reading misses it), the second among those still to read.
    const appended: Promise<AuditEntry>[] = [];
    const result = await verifyChain(db, (p) => {
      if (p.etape !== 'lecture' || p.done === 0 || appended.length > 0) return;
      vi.spyOn(crypto, 'randomUUID')
        .mockReturnValueOnce('00000000-0000-4000-8000-000000000000')
        .mockReturnValueOnce('ffffffff-ffff-4fff-8fff-ffffffffffff');
      appended.push(appendEntry(db, 'ana', 'CREATION', 'pendant:1', ''));
      appended.push(appendEntry(db, 'ana', 'CREATION', 'pendant:2', ''));
    });
    expect((await Promise.all(appended)).map((e) => e.sequence)).toEqual([1501, 1502]);
    expect(result).toEqual({ intact: true, total: 1500 });
    expect(await verifyChain(db)).toEqual({ intact: true, total: 1502 });
  }, 60_000);
});

describe('a connection closed by the browser', () => {
  it('is reopened, and the same handle works again', async () => {
    await appendEntry(db, 'proprietaire', 'INITIALISATION', 'appareil_maitre', 'Parc');
    const raw = unwrap(db.transaction('journal').db);
    // The library declares its parameter as the connection class rather than a connection.
    forceCloseDatabase(raw as unknown as Parameters<typeof forceCloseDatabase>[0]);
    await vi.waitFor(async () => expect(await db.count('journal')).toBe(1));
    await appendEntry(db, 'proprietaire', 'MAJ_PARAMETRES', 'structure', 'Parc');
    expect(await verifyChain(db)).toEqual({ intact: true, total: 2 });
  });
});

describe('latest entries', () => {
  it('gives the 80 newest first while verification counts all 100', async () => {
    await appendMany(100);
    const latest = await latestEntries(db, 80);
    expect(latest).toHaveLength(80);
    expect(latest[0]!.cible).toBe('t:99');
    expect(latest[79]!.cible).toBe('t:20');
    expect(await verifyChain(db)).toEqual({ intact: true, total: 100 });
    expect(await latestEntries(db, 0)).toEqual([]);
  });

  it('lists entries of one millisecond in reverse chain order', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-11-29T18:30:05.120Z'));
    for (const c of ['a', 'b', 'c', 'd', 'e', 'f']) await appendEntry(db, 'p', 'CREATION', c, '');
    expect((await latestEntries(db, 4)).map((e) => e.cible)).toEqual(['f', 'e', 'd', 'c']);
  });
});
