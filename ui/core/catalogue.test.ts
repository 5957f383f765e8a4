import { describe, expect, it } from 'vitest';
import {
  MODULES,
  autoValue,
  compute,
  evaluateIndicator,
  findModuleById,
  findModuleByTable,
  moduleOrFirst,
  type FieldDefinition,
  type ModuleDefinition,
} from './catalogue';

const mod = (id: string): ModuleDefinition => findModuleById(id)!;
const field = (m: ModuleDefinition, cle: string): FieldDefinition =>
  m.champs.find((f) => f.cle === cle)!;
const indicator = (m: ModuleDefinition, libelle: string) =>
  m.indicateurs.find((i) => i.libelle === libelle)!;

describe('catalogue structure', () => {
  it('lists the five modules in order with their stores', () => {
    expect(MODULES.map((m) => [m.id, m.table])).toEqual([
      ['module1', 'entrees_parking'],
      ['module2', 'abonnements_parking'],
      ['module3', 'tarifs_places'],
      ['module4', 'gardiens_rondes'],
      ['module5', 'caisse_parking'],
    ]);
  });

  it.each(MODULES.map((m) => [m.id, m] as const))('%s is self-consistent', (_id, m) => {
    const keys = new Set(m.champs.map((f) => f.cle));
    expect(keys.size).toBe(m.champs.length);
    expect(m.champs.filter((f) => f.type === 'statut').map((f) => f.cle)).toEqual(['statut']);
    for (const column of m.colonnes) expect(keys).toContain(column);
    expect(keys).toContain(m.triDefaut.colonne);
    for (const f of m.champs) {
      if (f.type === 'select' || f.type === 'statut') expect(f.options?.length).toBeGreaterThan(0);
      if (f.type === 'calcule') expect(f.calcule).toBeTypeOf('function');
      if (f.type === 'textarea') expect(f.obligatoire).toBeUndefined();
    }
    expect(m.exemples).toHaveLength(3);
    for (const sample of m.exemples) {
      for (const key of Object.keys(sample)) expect(keys).toContain(key);
      for (const f of m.champs) {
        if ((f.type === 'select' || f.type === 'statut') && f.cle in sample) {
          expect(f.options).toContain(sample[f.cle]);
        }
      }
    }
    expect(m.documents).toHaveLength(1);
    expect(m.documents[0]).toMatchObject({ format: 'A4', signable: true });
  });

  it('finds modules by id and by table, the shell falling back to the first', () => {
    expect(findModuleById('module4')?.nomCourt).toBe('Rondes & Sécurité');
    expect(findModuleByTable('caisse_parking')?.id).toBe('module5');
    expect(findModuleById('module9')).toBeUndefined();
    expect(findModuleByTable('comptes')).toBeUndefined();
    expect(moduleOrFirst('inconnu').id).toBe('module1');
  });
});

describe('computed fields', () => {
  it.each([
    // quantite, prix_unitaire, montant_verse → montant_total, reste_a_payer
    [2, 1000, 3000, 2000, 0],
    [2, 1000, 500, 2000, 1500],
    ['', 1000, 0, 0, 0],
    ['3', '250', '100', 750, 650],
    ['abc', 1000, 0, 0, 0],
    [-2, 1000, 0, 0, 0],
  ])('module 1: %s × %s paid %s gives %s, remaining %s', (quantite, prix, verse, total, reste) => {
    const values = compute(mod('module1'), { quantite, prix_unitaire: prix, montant_verse: verse });
    expect(values['montant_total']).toBe(total);
    expect(values['reste_a_payer']).toBe(reste);
  });

  it('replaces a typed value of a computed field', () => {
    const values = compute(mod('module2'), { quantite: 1, prix_unitaire: 10, montant_total: 999 });
    expect(values['montant_total']).toBe(10);
  });

  it('gives the signed net margin of a tariff', () => {
    const m = mod('module3');
    expect(m.exemples.map((s) => compute(m, s)['marge_unitaire'])).toEqual([750, 14500, 18500]);
    expect(compute(m, { cout_revient: 1200, prix_unitaire: 1000 })['marge_unitaire']).toBe(-200);
  });

  it.each([
    ['module1', [1500, 2000, 500], [0, 1000, 0]],
    ['module2', [25000, 40000, 45000], [0, 10000, 0]],
  ])('%s samples compute to the expected totals', (id, totals, remainders) => {
    const m = mod(id);
    const computed = m.exemples.map((s) => compute(m, s));
    expect(computed.map((r) => r['montant_total'])).toEqual(totals);
    expect(computed.map((r) => r['reste_a_payer'])).toEqual(remainders);
  });
});

describe('indicators', () => {
  it('leaves cancelled records out of sums but counts them', () => {
    const m = mod('module1');
    const records = [
      ...m.exemples.map((s) => compute(m, s)),
      compute(m, { quantite: 10, prix_unitaire: 1000, montant_verse: 0, statut: 'Annulée' }),
    ];
    expect(evaluateIndicator(indicator(m, 'Total total ticket'), records)).toBe(4000);
    expect(evaluateIndicator(indicator(m, 'Reste à recouvrer'), records)).toBe(1000);
    expect(
      evaluateIndicator(indicator(m, 'Tickets & Entrées (Stationné (en cours))'), records),
    ).toBe(1);
    expect(evaluateIndicator(indicator(m, 'Total tickets & entrées'), records)).toBe(4);
  });

  it('sums only receipts in the cash book', () => {
    const m = mod('module5');
    expect(m.indicateurs.map((i) => i.libelle)).toEqual([
      'Total entrée caisse',
      'Caisse & Résultat (Validé)',
      'Total caisse & résultat',
    ]);
    expect(m.indicateurs.map((i) => evaluateIndicator(i, m.exemples))).toEqual([114500, 3, 3]);
  });

  it('reads empty and textual amounts as numbers', () => {
    const m = mod('module3');
    const total = indicator(m, 'Total coût gardiennage / place');
    expect(total.estMontant).toBe(true);
    expect(evaluateIndicator(total, [{ cout_revient: '' }, { cout_revient: '250' }, {}])).toBe(250);
    expect(mod('module4').indicateurs.some((i) => i.estMontant)).toBe(false);
  });
});

describe('automatic values', () => {
  const at = new Date(2026, 0, 5, 9, 30, 0, 0);

  it('numbers with prefix, local year and the last four digits of the clock', () => {
    const value = autoValue(field(mod('module1'), 'numero_ticket'), at);
    expect(value).toBe(`ENT-2026-${String(at.getTime() % 10000).padStart(4, '0')}`);
    expect(value).toMatch(/^ENT-2026-\d{4}$/);
    expect(autoValue(field(mod('module5'), 'numero_piece'), at)).toMatch(/^CAI-2026-\d{4}$/);
  });

  it('proposes the same number 10 000 ms later: a proposal, not a key', () => {
    const f = field(mod('module2'), 'code_abonnement');
    expect(autoValue(f, new Date(at.getTime() + 10_000))).toBe(autoValue(f, at));
  });

  it('gives today as a zero-padded French date, and nothing for a field without a rule', () => {
    expect(autoValue(field(mod('module4'), 'date_vacation'), at)).toBe('05/01/2026');
    expect(autoValue(field(mod('module4'), 'gardien_chef'), at)).toBeUndefined();
  });
});
