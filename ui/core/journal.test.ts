import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openDatabase, type KavoriDatabase } from './database';
import {
  GENESIS_DIGEST,
  appendEntry,
  entryDigest,
  latestEntries,
  verifyChain,
  type AuditEntry,
} from './journal';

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

const ordered = async () => (await db.getAllFromIndex('journal', 'horodatage')) as AuditEntry[];

async function appendMany(n: number) {
  for (let i = 0; i < n; i += 1)
    await appendEntry(db, 'proprietaire', 'CREATION', `t:${i}`, `version=${i}`);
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

  it('keeps journal order equal to chain order within one millisecond and after the clock goes back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-11-29T18:30:05.120Z'));
    await appendMany(3);
    vi.setSystemTime(new Date('2026-11-29T17:00:00.000Z'));
    await appendMany(2);
    const entries = await ordered();
    expect(entries.map((e) => e.horodatage)).toEqual([
      '2026-11-29T18:30:05.120Z',
      '2026-11-29T18:30:05.121Z',
      '2026-11-29T18:30:05.122Z',
      '2026-11-29T18:30:05.123Z',
      '2026-11-29T18:30:05.124Z',
    ]);
    expect(entries.map((e) => e.cible)).toEqual(['t:0', 't:1', 't:2', 't:0', 't:1']);
    expect(await verifyChain(db)).toEqual({ intact: true, total: 5 });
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
});
