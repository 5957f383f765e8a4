import { describe, expect, it } from 'vitest';
import { compute, type RecordValues } from '../core/catalogue';
import { mod, samplesOf } from '../test-support/module-samples';
import {
  badgeColour,
  columnTotals,
  countLine,
  displayName,
  indicatorValues,
  IndicatorTally,
} from './list-summary';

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
});
