import { describe, expect, it } from 'vitest';
import { compute, findModuleById, frenchDate, type RecordValues } from '../core/catalogue';
import {
  badgeColour,
  columnTotals,
  countLine,
  defaultListContext,
  displayName,
  displayedList,
  editFormValues,
  indicatorValues,
  IndicatorTally,
  newFormValues,
  nextSort,
  normaliseSearch,
  readDraft,
  sortRecords,
  toggleAll,
  validateForm,
  valuesToSave,
  writeDraft,
} from './list-model';

const mod = (id: string) => findModuleById(id)!;

/** The samples as the record engine stores them: computed fields and system fields. */
function samplesOf(id: string): RecordValues[] {
  const m = mod(id);
  return m.exemples.map((e, i) => ({
    ...compute(m, e),
    id: `ex-${id}-${i + 1}`,
    op_uuid: `op-ex-${id}-${i + 1}`,
    version_enregistrement: 1,
    cree_le: '2026-11-29T08:00:00.000Z',
    modifie_le: '2026-11-29T08:00:00.000Z',
    est_exemple: true,
    est_formation: false,
  }));
}

const ctx = (id: string, over: Record<string, unknown> = {}) => ({
  ...defaultListContext(mod(id)),
  ...over,
});

describe('search and filter', () => {
  it.each([
    ['  Nuitée PROLONGÉE ', 'nuitee prolongee'],
    ['Ça', 'ca'],
    ['', ''],
  ])('normalises %j', (text, normalised) => {
    expect(normaliseSearch(text)).toBe(normalised);
  });

  it.each([
    ['nuitee', ['PN-9104-CG']],
    ['ex-module1', ['BZ-4821-CG', 'PN-9104-CG', 'MT-2055-CG']],
    ['HERVE', ['BZ-4821-CG']],
    ['2026-11-29t08', ['BZ-4821-CG', 'PN-9104-CG', 'MT-2055-CG']],
    ['introuvable', []],
  ])('search %j finds %j (any order)', (recherche, plates) => {
    const shown = displayedList(
      mod('module1'),
      samplesOf('module1'),
      ctx('module1', { recherche }),
    );
    expect(shown.map((r) => r['immatriculation']).sort()).toEqual([...plates].sort());
  });

  it('filters by status and searches together; indicators follow', () => {
    const shown = displayedList(
      mod('module1'),
      samplesOf('module1'),
      ctx('module1', { filtreStatut: 'Sorti & Réglé', recherche: 'zone a' }),
    );
    expect(shown.map((r) => r['numero_ticket'])).toEqual(['TKT-MRV-003']);
    const total = indicatorValues(mod('module1'), shown).find(
      (i) => i.libelle === 'Total tickets & entrées',
    );
    expect(total?.value).toBe(1);
  });
});

describe('sort', () => {
  it('default sort of module 2 puts due dates in calendar order', () => {
    const shown = displayedList(mod('module2'), samplesOf('module2'), ctx('module2'));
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
    const sorted = sortRecords(mod('module3'), rows, column, direction);
    expect(sorted.map((r) => r['id']).join(' ')).toBe(order);
  });

  it('dates compare in calendar order, other texts as they are', () => {
    const m = {
      ...mod('module3'),
      champs: [...mod('module3').champs, { cle: 'date', libelle: 'Date', type: 'date' as const }],
    };
    expect(
      sortRecords(m, rows, 'date', 'asc')
        .map((r) => r['id'])
        .join(' '),
    ).toBe('c b a d');
  });

  it.each([
    [{ triColonne: 'x', triSens: 'asc' }, 'x', { triColonne: 'x', triSens: 'desc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'x', { triColonne: 'x', triSens: 'asc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'y', { triColonne: 'y', triSens: 'asc' }],
  ] as const)('title click from %j on %s', (from, column, to) => {
    expect(nextSort({ ...ctx('module1'), ...from }, column)).toEqual(to);
  });
});

describe('indicators, badges, names', () => {
  it('count only the real records when one is shown, the samples otherwise', () => {
    const samples = samplesOf('module1');
    const real = {
      ...samples[0]!,
      id: 'r1',
      est_exemple: false,
      montant_total: 7000,
      reste_a_payer: 0,
    };
    const withReal = indicatorValues(mod('module1'), [...samples, real]);
    expect(withReal.map((i) => i.value)).toEqual([7000, 0, 1, 1]);
    const onlySamples = indicatorValues(mod('module1'), samples);
    expect(onlySamples.map((i) => i.value)).toEqual([4000, 1000, 1, 3]);
    expect(onlySamples.map((i) => i.estMontant)).toEqual([true, true, false, false]);
  });

  // A long list's indicators are added up part by part: the tally must equal the whole list's
  // values for every module, whatever the slices, with or without real records among samples.
  const MODULE_IDS = ['module1', 'module2', 'module3', 'module4', 'module5'];
  it.each(MODULE_IDS)('tally part by part equals the whole list (%s)', (id) => {
    const m = mod(id);
    const samples = samplesOf(id);
    const options = m.champs.find((f) => f.cle === 'statut')?.options ?? [];
    // Real records in every status, with amounts that differ and some that are text.
    const real = Array.from({ length: 23 }, (_, i) => {
      const values: RecordValues = { ...samples[i % samples.length]!, id: `r${i}` };
      values['est_exemple'] = false;
      if (options.length > 0) values['statut'] = options[i % options.length]!;
      for (const f of m.champs) {
        if (f.type === 'montant' || f.type === 'entier')
          values[f.cle] = i % 4 === 0 ? `${i * 7}` : i * 13.5;
      }
      return compute(m, values);
    });
    const lists = {
      samples,
      real,
      mixed: [...samples.slice(0, 1), ...real.slice(0, 9), ...samples.slice(1)],
    };
    for (const [name, list] of Object.entries(lists)) {
      const whole = indicatorValues(m, list);
      for (const size of [1, 4, 1000]) {
        const tally = new IndicatorTally(m, list);
        let steps = 0;
        while (!tally.addNext(size)) steps += 1;
        expect(steps, `${name} par ${size}`).toBe(Math.ceil(list.length / size) - 1);
        const parts = tally.values();
        expect(parts.map((p) => p.libelle)).toEqual(whole.map((w) => w.libelle));
        parts.forEach((p, i) =>
          expect(p.value, `${name} par ${size} : ${p.libelle}`).toBeCloseTo(whole[i]!.value, 6),
        );
        expect(parts.map((p) => p.estMontant)).toEqual(whole.map((w) => w.estMontant));
      }
    }
  });

  it.each([
    ['Impayé / Incident', 'rouge'],
    ['Stationné (en cours)', 'orange'],
    ['Sorti & Réglé', 'bleu'],
    ['Nuitée prolongée', 'bleu'],
    ['Actif à jour', 'vert'],
    ['En retard de paiement', 'rouge'],
    ['Suspendu', 'rouge'],
    ['À renouveler bientôt', 'bleu'],
    ['Ronde validée RAS', 'vert'],
    ['Suivi requis', 'orange'],
    ['Justificatif en attente', 'orange'],
    ['Validé', 'vert'],
    ['Archivé', 'gris'],
    ['Annulée', 'rouge'],
    [undefined, 'bleu'],
  ])('badge of %j is %s', (status, colour) => {
    expect(badgeColour(status)).toBe(colour);
  });

  it.each([
    ['module1', 'BZ-4821-CG'],
    ['module2', 'BZ-7730-CG — Toyota Prado'],
    ['module3', 'Zone C — Ticket Journalier Voiture Tourisme (07h–19h)'],
    ['module4', 'RND-MRV-201'],
    ['module5', 'CAI-MRV-301'],
  ])('display name in %s is %j', (id, name) => {
    expect(displayName(samplesOf(id)[0]!)).toBe(name);
  });

  it('display name falls back to the id', () => {
    expect(displayName({ id: 'abc', immatriculation: '  ', statut: 'x' })).toBe('abc');
  });

  it.each([
    [[], true, '0 élément'],
    [[{ est_exemple: true }], true, '1 élément (exemples)'],
    [[{ est_exemple: true }, { est_exemple: false }], false, '2 éléments · Lecture seule'],
  ])('count line of %j', (records, canWrite, line) => {
    expect(countLine(records, canWrite)).toBe(line);
  });

  it('totals sum numbers to hundredths and ignore the rest', () => {
    expect(columnTotals([{ m: 10.005 }, { m: '2.5' }, { m: 'abc' }, { m: '' }, {}], ['m'])).toEqual(
      { m: 12.51 },
    );
  });

  it.each([
    [[], ['a', 'b'], ['a', 'b']],
    [['a'], ['a', 'b'], ['a', 'b']],
    [['a', 'b'], ['a', 'b'], []],
    [['z'], ['a'], ['a']],
  ])('select all from %j over %j', (selected, shown, result) => {
    expect([...toggleAll(new Set(selected), shown)]).toEqual(result);
  });
});

describe('form', () => {
  it('a new ticket proposes automatic values, today and first options', () => {
    const values = newFormValues(mod('module1'), {}, new Date(2026, 10, 29, 10));
    expect(values['numero_ticket']).toMatch(/^ENT-2026-\d{4}$/);
    expect(values['date_entree']).toBe('29/11/2026');
    expect(values['type_vehicule']).toBe('Voiture tourisme');
    expect(values['zone_place']).toBe('Zone A — Commerçants');
    expect(values['mode_paiement']).toBe('Espèces');
    expect(values['statut']).toBe('Stationné (en cours)');
    expect(values['immatriculation']).toBe('');
  });

  it('the draft wins over defaults where it holds a value', () => {
    const values = newFormValues(mod('module1'), {
      immatriculation: 'BZ-1',
      date_entree: '',
      quantite: 3,
      prix_unitaire: 1500,
    });
    expect(values['immatriculation']).toBe('BZ-1');
    expect(values['date_entree']).toBe(frenchDate(new Date()));
    expect(values['montant_total']).toBe(4500);
  });

  it('drafts survive storage failures', () => {
    const broken = {
      getItem: () => {
        throw new Error('x');
      },
      setItem: () => {
        throw new Error('x');
      },
    } as unknown as Storage;
    expect(readDraft(broken, 'k')).toEqual({});
    expect(() => writeDraft(broken, 'k', { a: 1 })).not.toThrow();
    const store = new Map<string, string>();
    const memory = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    } as unknown as Storage;
    writeDraft(memory, 'k', { a: 1 });
    expect(readDraft(memory, 'k')).toEqual({ a: 1 });
  });

  const valid = () => ({
    ...newFormValues(mod('module1'), {}),
    immatriculation: 'BZ-1',
    conducteur: 'M. A',
    quantite: 1,
    prix_unitaire: 500,
    montant_verse: 500,
  });

  it.each([
    [{ immatriculation: '  ' }, 'immatriculation', 'Le champ « Immatriculation » est obligatoire.'],
    [
      { montant_verse: -5 },
      'montant_verse',
      'Le champ « Montant encaissé » ne peut pas être négatif.',
    ],
    [{ quantite: -1 }, 'quantite', 'Le champ « Jours / Tranches » ne peut pas être négatif.'],
    [
      { date_entree: '31/04/2026' },
      'date_entree',
      "La date 31/04/2026 n'existe pas dans le calendrier.",
    ],
    [{ date_entree: '' }, 'date_entree', 'Le champ « Date entrée » est obligatoire.'],
  ])('validation of %j', (change, key, message) => {
    expect(validateForm(mod('module1'), { ...valid(), ...change })).toEqual({ [key]: message });
  });

  it('a valid form has no error and saves computed values as a real record', () => {
    expect(validateForm(mod('module1'), valid())).toEqual({});
    const saved = valuesToSave(mod('module1'), { ...valid(), id: 'x', quantite: 3 }, 'r1');
    expect(saved).toMatchObject({
      id: 'r1',
      est_exemple: false,
      montant_total: 1500,
      reste_a_payer: 1000,
    });
    expect(valuesToSave(mod('module1'), { ...valid(), id: 'x' })['id']).toBeUndefined();
  });

  it('edit takes every field and the id', () => {
    const values = editFormValues(mod('module1'), samplesOf('module1')[0]!);
    expect(Object.keys(values)).toHaveLength(mod('module1').champs.length + 1);
    expect(values['id']).toBe('ex-module1-1');
  });
});
