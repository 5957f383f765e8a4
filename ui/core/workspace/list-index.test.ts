import { describe, expect, it } from 'vitest';
import { findModuleById, type RecordValues } from '../catalogue';
import { ListIndex } from './list-index';
import { ALL_STATUSES, filterRecords, normaliseSearch, sortRecords } from './list-model';

const module1 = findModuleById('module1')!;
const statuts = module1.champs.find((f) => f.cle === 'statut')!.options!;

/** Varied tickets: accents, repeated and unique values, missing fields, a multi-line note. */
function tickets(n: number): RecordValues[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `t-${i}`,
    numero_ticket: `ENT-2026-${String((i * 7919) % n).padStart(5, '0')}`,
    date_entree: `${String((i % 28) + 1).padStart(2, '0')}/${String((i % 12) + 1).padStart(2, '0')}/202${i % 3}`,
    immatriculation: i % 11 === 0 ? undefined : `BZ-${1000 + (i % 97)}-CG`,
    conducteur: ['Élodie Ngoma', 'eloise', 'Zoé', 'André', 'andre'][i % 5],
    montant_total: (i * 37) % 500,
    statut: statuts[i % statuts.length],
    observations: i % 13 === 0 ? 'Ligne une\nligne deux' : 'RAS',
    est_exemple: i % 17 === 0,
  }));
}

describe('list index', () => {
  const records = tickets(600);
  const index = new ListIndex(module1, records);

  it.each([
    ['conducteur', 'asc'],
    ['conducteur', 'desc'],
    ['date_entree', 'asc'],
    ['montant_total', 'desc'],
    ['immatriculation', 'asc'],
    ['', 'asc'],
  ] as const)('orders like the plain sort by %j %s', (column, direction) => {
    const order = index.order(column, direction);
    expect(Array.from(order, (i) => records[i])).toEqual(
      sortRecords(module1, records, column, direction),
    );
  });

  it.each([
    ['', ALL_STATUSES],
    ['elo', ALL_STATUSES],
    ['ELODIE', 'Sorti & Réglé'],
    ['andre', ALL_STATUSES],
    ['bz-10', 'Nuitée prolongée'],
    ['2026-0', ALL_STATUSES],
    ['ligne une', ALL_STATUSES],
    ['ras t-1', ALL_STATUSES],
    ['introuvable', ALL_STATUSES],
    ['', 'Impayé / Incident'],
  ])('search %j with status %j shows what the plain filter shows', (search, status) => {
    const order = index.order('date_entree', 'desc');
    const needle = normaliseSearch(search);
    const shown = index.displayed(order, status, needle ? index.search(needle, null) : null);
    const expected = filterRecords(
      sortRecords(module1, records, 'date_entree', 'desc'),
      status,
      search,
    );
    expect(shown).toEqual(expected);
  });

  it('narrows from the previous matches as the needle grows', () => {
    let previous = null;
    for (const needle of ['b', 'bz', 'bz-', 'bz-10', 'bz-105']) {
      const matches = index.search(needle, previous);
      const direct = index.search(needle, null);
      expect(Array.from(matches.indices)).toEqual(Array.from(direct.indices));
      previous = matches;
    }
    expect(previous!.indices.length).toBeGreaterThan(0);
  });

  it('answers a search made while its texts are built in the background from what is built', () => {
    const frames: (() => void)[] = [];
    const timers: (() => void)[] = [];
    Object.assign(globalThis, {
      window: globalThis,
      requestAnimationFrame: (f: () => void) => frames.push(f),
      cancelAnimationFrame: () => undefined,
    });
    const setTimeoutBefore = globalThis.setTimeout;
    globalThis.setTimeout = ((f: () => void) => timers.push(f)) as unknown as typeof setTimeout;
    try {
      const fresh = new ListIndex(module1, records);
      let ready = false;
      fresh.prepareInBackground(() => (ready = true));
      const early = fresh.search('elo', null);
      expect(early).toMatchObject({ partial: true, indices: new Int32Array(0) });
      frames.shift()!();
      while (!ready) timers.shift()!();
      const full = fresh.search('elo', early);
      expect(full.partial).toBeUndefined();
      expect(Array.from(full.indices)).toEqual(Array.from(index.search('elo', null).indices));
    } finally {
      globalThis.setTimeout = setTimeoutBefore;
      for (const name of ['window', 'requestAnimationFrame', 'cancelAnimationFrame'])
        Reflect.deleteProperty(globalThis, name);
    }
  });
});
