import { describe, expect, it, vi } from 'vitest';
import { findModuleById, type ModuleDefinition, type RecordValues } from '../core/catalogue';
import { listContextOf, mod, samplesOf } from '../test-support/module-samples';
import { filterRecords, sortRecords } from '../test-support/plain-list';
import { ListIndex, alignKept } from './list-index';
import {
  ALL_STATUSES,
  OWING_FILTER,
  normaliseSearch,
  type ListContext,
  type SortDirection,
} from './list-display';
import { indicatorValues } from './list-summary';
import { mergeChanges } from './state';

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
    reste_a_payer: [(i % 3) * 250, -50, '', 'n/a'][i % 4],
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
    ['', OWING_FILTER],
    ['elo', OWING_FILTER],
  ])('search %j with status %j shows what the plain filter shows', (search, status) => {
    const order = index.order('date_entree', 'desc');
    const needle = normaliseSearch(search);
    const shown = index.displayed(order, status, needle ? index.search(needle) : null);
    const expected = filterRecords(
      sortRecords(module1, records, 'date_entree', 'desc'),
      status,
      search,
    );
    expect(shown).toEqual(expected);
  });

  // Typed letter by letter: each needle narrows the previous matches. The letters first occur in
  // one field and the longer needle in a later one ("e" in the ticket number, "elo" in the
  // driver), every record matches the first letters, or the needle leaves the text.
  it.each([
    [['b', 'bz', 'bz-', 'bz-10', 'bz-105']],
    [['e', 'el', 'elo', 'eloi', 'eloise']],
    [['t', 't-', 't-1', 't-12', 't-123']],
    [['r', 'ra', 'ras', 'ras ', 'ras t', 'ras t-5']],
    [['2', '20', '202', '2026', '2026-', '2026-0', '2026-00', '2026-000']],
    [['z', 'zo', 'zoe', 'zoex']],
    // Several words: each narrows on its own, a word typed after a blank is looked for alone, and
    // erasing gives the earlier answers back.
    [['n', 'ng', 'ngoma', 'ngoma ', 'ngoma e', 'ngoma el', 'ngoma elo', 'ngoma el', 'ngoma']],
    [['bz', 'bz 1', 'bz 10', 'bz 105', 'bz 105 c', 'bz 105 cg', 'bz 105 cgx', 'bz 105 cg']],
  ])('narrows from the previous matches as the needle grows: %j', (typed) => {
    const fresh = new ListIndex(module1, records);
    for (const needle of typed) {
      const matches = fresh.search(needle);
      const expected = filterRecords(records, ALL_STATUSES, needle);
      expect(Array.from(matches.indices, (i) => records[i])).toEqual(expected);
    }
  });

  it('answers a search made while its texts are built in the background from what is built', async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
    try {
      const fresh = new ListIndex(module1, records);
      const built = new Promise<void>((resolve) => fresh.prepareInBackground(resolve));
      const early = fresh.search('elo');
      expect(early).toMatchObject({ partial: true, indices: new Int32Array(0) });
      frames.shift()!();
      await built;
      const full = fresh.search('elo');
      expect(full.partial).toBeUndefined();
      expect(Array.from(full.indices)).toEqual(Array.from(index.search('elo').indices));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('search as people type plates and names', () => {
  const plates: RecordValues[] = [
    {
      id: 'p1',
      immatriculation: 'BZ-4410-CG',
      conducteur: 'Mme Ngoma Éboué',
      date_entree: '14/12/2026',
      mode_paiement: 'Espèces',
    },
    {
      id: 'p2',
      immatriculation: 'BZ 5521 CG',
      conducteur: 'M. Eboue',
      date_entree: '14/12/2026',
      mode_paiement: 'Wave',
    },
    {
      id: 'p3',
      immatriculation: 'bz4410cx',
      conducteur: 'Ngoma',
      date_entree: '13/12/2026',
      mode_paiement: 'Espèces',
    },
    {
      id: 'p4',
      immatriculation: 'PN-9104-TD',
      conducteur: 'Ngomat Eboueni',
      date_entree: '14/12/2025',
      mode_paiement: 'Espèces',
      observations: 'BZ-4410 vu à la barrière',
    },
  ];
  const index = new ListIndex(module1, plates);
  it.each([
    ['bz 4410 cg', ['p1']],
    ['BZ4410CG', ['p1']],
    ['BZ 4410', ['p1', 'p3', 'p4']],
    ['bz-4410-cg', ['p1']],
    ['BZ-5521-CG', ['p2']],
    ['bz5521', ['p2']],
    ['ngoma eboue', ['p1', 'p4']],
    ['EBOUÉ NGOMA', ['p1', 'p4']],
    ['ngoma eboue cg', ['p1']],
    ['14/12/2026 espèces', ['p1']],
    ['espèces 14/12/2026', ['p1']],
    ['14/12/2026 wave', ['p2']],
    ['14 12 2026', ['p1', 'p2']],
    // A word never runs from one value into the next: the plate's end and the driver's start.
    ['cgmme', []],
    ['cg eboue x', []],
    ['  —  ', ['p1', 'p2', 'p3', 'p4']],
  ])('%j finds %j', (search, ids) => {
    const shown = index.displayed(
      index.order('', 'asc'),
      ALL_STATUSES,
      index.search(normaliseSearch(search)),
    );
    expect(shown.map((r) => r['id'])).toEqual(ids);
    expect(filterRecords(plates, ALL_STATUSES, search).map((r) => r['id'])).toEqual(ids);
  });
});

describe('list index after a change', () => {
  const records = tickets(600);
  const columns = [
    ['conducteur', 'asc'],
    ['conducteur', 'desc'],
    ['date_entree', 'desc'],
    ['montant_total', 'asc'],
    ['immatriculation', 'asc'],
    ['numero_ticket', 'desc'],
  ] as const;
  const searches = [
    ['', ALL_STATUSES],
    ['elo', ALL_STATUSES],
    ['bz-10', 'Nuitée prolongée'],
    ['nouveau', ALL_STATUSES],
    ['', 'Impayé / Incident'],
  ] as const;

  /** An index that has sorted by every column and built its search texts, as after use. */
  function used(list: readonly RecordValues[], previous?: ListIndex<RecordValues>) {
    const index = previous ? ListIndex.after(previous, list) : new ListIndex(module1, list);
    for (const [column, direction] of columns) index.order(column, direction);
    index.search('a');
    return index;
  }

  /** The same rows as a fresh index over the same records, for every sort and search. */
  function expectSameAsRebuilt(index: ListIndex<RecordValues>, list: readonly RecordValues[]) {
    const rebuilt = new ListIndex(module1, list);
    for (const [column, direction] of columns) {
      const order = index.order(column, direction);
      expect(Array.from(order)).toEqual(Array.from(rebuilt.order(column, direction)));
      for (const [search, status] of searches) {
        const needle = normaliseSearch(search);
        const shown = (of: ListIndex<RecordValues>, o: Int32Array) =>
          of.displayed(o, status, needle ? of.search(needle) : null);
        expect(shown(index, order)).toEqual(shown(rebuilt, rebuilt.order(column, direction)));
      }
    }
  }

  const edited = (record: RecordValues, change: RecordValues) => ({ ...record, ...change });
  // Each change as the store's notice gives it: records written (new objects) and ids removed.
  it.each<[string, (list: RecordValues[]) => [RecordValues[], string[]]]>([
    ['one record edited', (l) => [[edited(l[5]!, { conducteur: 'Aaron Nouveau' })], []]],
    [
      'values moved to either end and between two others',
      (l) => [
        [
          edited(l[1]!, { conducteur: '', montant_total: -5, date_entree: '01/01/1999' }),
          edited(l[2]!, { conducteur: 'Zzz', montant_total: 99999, date_entree: '31/12/2099' }),
          edited(l[3]!, { conducteur: 'Bruno', montant_total: 250.5, date_entree: '15/06/2021' }),
          edited(l[4]!, { conducteur: 'bruno', immatriculation: undefined }),
        ],
        [],
      ],
    ],
    [
      'a value equal to kept ones, under the collation',
      (l) => [[edited(l[7]!, { conducteur: 'ANDRÉ' }), edited(l[8]!, { conducteur: 'zoe' })], []],
    ],
    [
      'records added and others deleted',
      (l) => [
        [
          { id: 'n-1', conducteur: 'Nouveau Un', montant_total: 12, statut: 'Sorti & Réglé' },
          { id: 'n-2', conducteur: 'Élodie Ngoma', date_entree: '02/02/2022' },
        ],
        [String(l[0]!['id']), String(l[300]!['id']), String(l[599]!['id'])],
      ],
    ],
    ['only deletions', (l) => [[], l.slice(10, 40).map((r) => String(r['id']))]],
  ])('%s: the same rows as an index built again', (_, change) => {
    const before = used(records);
    const [changed, removed] = change(records);
    const after = mergeChanges(records, changed, removed);
    const index = ListIndex.after(before, after);
    expectSameAsRebuilt(index, after);
  });

  it('keeps giving the same rows over many changes between the same two values', () => {
    let list = records;
    let index = used(list);
    // New names keep landing between the same two kept names: the numbers between them run out
    // and the order is then made again.
    for (let round = 0; round < 70; round += 1) {
      const target = list[round + 1]!;
      const changed = [edited(target, { conducteur: `André ${'a'.repeat(round + 1)}` })];
      list = mergeChanges(list, changed, []);
      index = used(list, index);
    }
    expectSameAsRebuilt(index, list);
  });

  it.each([
    ['before it was prepared', false],
    ['once prepared, before any search joined its text', true],
  ])('takes over the search texts through an index followed %s', (_, prepared) => {
    // Every read of a record's values (its id aside) is noted.
    const read = new Set<object>();
    const watched = records.map(
      (r) =>
        new Proxy(r, {
          get(target, key) {
            if (key !== 'id') read.add(target);
            return target[key as string];
          },
        }),
    );
    const first = used(watched);
    const second = mergeChanges(watched, [edited(watched[5]!, { conducteur: 'Aaron' })], []);
    const third = mergeChanges(second, [edited(second[9]!, { conducteur: 'Zénon' })], []);
    // Two changes in a row: the middle index is never searched.
    const middle = ListIndex.after(first, second);
    if (prepared) middle.prepare();
    const index = ListIndex.after(middle, third);
    read.clear();
    index.search('a');
    expect(read.size).toBe(0);
    expectSameAsRebuilt(index, third);
  });

  it.each<[string, string[], string[], number[]]>([
    ['nothing changed', ['a', 'b', 'c'], ['a', 'b', 'c'], [0, 1, 2]],
    ['one replaced in its place', ['a', 'b', 'c'], ['a', 'B', 'c'], [0, -1, 2]],
    ['one added in front', ['a', 'b', 'c'], ['N', 'a', 'b', 'c'], [-1, 0, 1, 2]],
    ['one added at the end', ['a', 'b'], ['a', 'b', 'N'], [0, 1, -1]],
    ['some removed', ['a', 'b', 'c', 'd', 'e'], ['a', 'd', 'e'], [0, 3, 4]],
    ['the last replaced', ['a', 'b', 'c'], ['a', 'b', 'C'], [0, 1, -1]],
    ['kept ones moved far: taken as new, order kept', ['a', 'b', 'c'], ['c', 'a'], [2, -1]],
  ])('aligns the kept records of a change: %s', (_, before, after, origin) => {
    const objects = new Map(before.map((name) => [name, { name }]));
    const of = (names: string[]) => names.map((name) => objects.get(name) ?? { name });
    const aligned = alignKept(of(before), of(after), 10);
    expect(Array.from(aligned!.origin)).toEqual(origin);
    expect(aligned!.fresh).toBe(origin.filter((i) => i < 0).length);
    // One new record more than allowed: none is placed.
    if (aligned!.fresh > 0) expect(alignKept(of(before), of(after), aligned!.fresh - 1)).toBeNull();
  });

  it('is built afresh for a new load', () => {
    const before = used(records);
    const reloaded = records.map((r) => ({ ...r }));
    const index = ListIndex.after(before, reloaded);
    expectSameAsRebuilt(index, reloaded);
  });
});

/** The displayed list as the workspace computes it: the index's sort order, search and filter. */
function displayedBy<T extends RecordValues>(
  module: ModuleDefinition,
  records: readonly T[],
  context: ListContext,
): readonly T[] {
  const index = new ListIndex(module, records);
  const needle = normaliseSearch(context.recherche);
  return index.displayed(
    index.order(context.triColonne, context.triSens),
    context.filtreStatut,
    needle ? index.search(needle) : null,
  );
}

/** The records in the index's sort order. */
const sortedBy = (
  module: ModuleDefinition,
  records: readonly RecordValues[],
  column: string,
  direction: SortDirection,
) => Array.from(new ListIndex(module, records).order(column, direction), (i) => records[i]!);

describe('the displayed list of the samples', () => {
  it.each([
    ['nuitee', ['PN-9104-CG']],
    ['ex-module1', ['BZ-4821-CG', 'PN-9104-CG', 'MT-2055-CG']],
    ['HERVE', ['BZ-4821-CG']],
    ['2026-11-29t08', ['BZ-4821-CG', 'PN-9104-CG', 'MT-2055-CG']],
    ['introuvable', []],
  ])('search %j finds %j (any order)', (recherche, plates) => {
    const shown = displayedBy(
      mod('module1'),
      samplesOf('module1'),
      listContextOf('module1', { recherche }),
    );
    expect(shown.map((r) => r['immatriculation']).sort()).toEqual([...plates].sort());
  });

  it('filters by status and searches together; indicators follow', () => {
    const shown = displayedBy(
      mod('module1'),
      samplesOf('module1'),
      listContextOf('module1', { filtreStatut: 'Sorti & Réglé', recherche: 'zone a' }),
    );
    expect(shown.map((r) => r['numero_ticket'])).toEqual(['TKT-MRV-003']);
    const total = indicatorValues(mod('module1'), shown).find(
      (i) => i.libelle === 'Total tickets & entrées',
    );
    expect(total?.value).toBe(1);
  });

  it.each([
    ['module1', ['PN-9104-CG']],
    ['module2', ['BZ-3319-CG — Hyundai Tucson']],
  ])('in %s, "Reste à payer > 0" keeps only what is left to pay', (id, plates) => {
    const shown = displayedBy(
      mod(id),
      samplesOf(id),
      listContextOf(id, { filtreStatut: OWING_FILTER }),
    );
    expect(shown.map((r) => r['immatriculation'])).toEqual(plates);
  });

  it('default sort of module 2 puts due dates in calendar order', () => {
    const shown = displayedBy(mod('module2'), samplesOf('module2'), listContextOf('module2'));
    expect(shown.map((r) => r['date_echeance'])).toEqual([
      '01/12/2026',
      '05/12/2026',
      '15/12/2026',
    ]);
  });

  const rows: RecordValues[] = [
    {
      id: 'a',
      cout_revient: 900,
      marge_unitaire: 100,
      designation: 'éclairage',
      date: '02/01/2027',
    },
    { id: 'b', cout_revient: 80, marge_unitaire: 20, designation: 'Zone', date: '31/12/2026' },
    { id: 'c', cout_revient: '', marge_unitaire: 3, designation: 'abri', date: '01/01/2026' },
    { id: 'd', cout_revient: 80, marge_unitaire: 20, designation: 'Abri', date: 'bientôt' },
  ];

  it.each([
    ['cout_revient', 'asc', 'c b d a'],
    ['cout_revient', 'desc', 'a b d c'],
    ['marge_unitaire', 'asc', 'c b d a'],
    ['designation', 'asc', 'c d a b'],
    ['designation', 'desc', 'b a d c'],
    ['', 'asc', 'a b c d'],
  ] as const)('module 3 by %s %s', (column, direction, order) => {
    const sorted = sortedBy(mod('module3'), rows, column, direction);
    expect(sorted.map((r) => r['id']).join(' ')).toBe(order);
  });

  it('dates compare in calendar order, other texts as they are', () => {
    const m = {
      ...mod('module3'),
      champs: [...mod('module3').champs, { cle: 'date', libelle: 'Date', type: 'date' as const }],
    };
    expect(
      sortedBy(m, rows, 'date', 'asc')
        .map((r) => r['id'])
        .join(' '),
    ).toBe('c b a d');
  });
});
