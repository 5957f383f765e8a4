import { describe, expect, it } from 'vitest';
import {
  MODULES,
  autoValue,
  compute,
  evaluateIndicator,
  findModuleById,
  findModuleByTable,
  moduleOrFirst,
  recordName,
  type FieldDefinition,
  type ModuleDefinition,
  type RecordValues,
} from './catalogue';
import { PRODUCT } from '../platform/product';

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

// Fixed facts of the five registers, written out here rather than read from the catalogue, so that
// a changed key, label, type, column or sample value shows up as a failure.
const FACTS = {
  module1: {
    names: [
      'Tickets journaliers, entrées et sorties de véhicules',
      'Tickets & Entrées',
      'entrees_parking',
      'Ticket stationnement',
    ],
    fields: [
      ['numero_ticket', 'N° ticket', 'texte'],
      ['date_entree', 'Date entrée', 'date'],
      ['immatriculation', 'Immatriculation', 'texte'],
      ['type_vehicule', 'Catégorie véhicule', 'select'],
      ['conducteur', 'Conducteur / Propriétaire', 'texte'],
      ['zone_place', 'Zone & place', 'select'],
      ['quantite', 'Jours / Tranches', 'entier'],
      ['prix_unitaire', 'Tarif unitaire', 'montant'],
      ['montant_total', 'Total ticket', 'calcule'],
      ['montant_verse', 'Montant encaissé', 'montant'],
      ['reste_a_payer', 'Reste à payer', 'calcule'],
      ['mode_paiement', 'Paiement', 'select'],
      ['statut', 'État véhicule', 'statut'],
      ['observations', 'Heure entrée, clés & état', 'textarea'],
    ],
    columns: [
      'numero_ticket',
      'date_entree',
      'immatriculation',
      'type_vehicule',
      'zone_place',
      'montant_total',
    ],
    sort: { colonne: 'date_entree', sens: 'desc' },
    sample: [
      0,
      {
        numero_ticket: 'TKT-MRV-001',
        immatriculation: 'BZ-4821-CG',
        prix_unitaire: 1500,
        observations: 'Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière.',
      },
    ],
  },
  module2: {
    names: [
      'Abonnements mensuels résidents et commerçants',
      'Abonnements',
      'abonnements_parking',
      'Abonnement parking',
    ],
    fields: [
      ['code_abonnement', 'N° carte abonné', 'texte'],
      ['date_debut', 'Date début', 'date'],
      ['date_echeance', 'Date échéance', 'date'],
      ['nom_abonne', 'Abonné (Résident / Commerçant)', 'texte'],
      ['telephone', 'Téléphone / WhatsApp', 'texte'],
      ['immatriculation', 'Immatriculation & modèle', 'texte'],
      ['formule', 'Formule abonnement', 'select'],
      ['quantite', 'Durée (mois)', 'entier'],
      ['prix_unitaire', 'Tarif mensuel', 'montant'],
      ['montant_total', 'Total dû', 'calcule'],
      ['montant_verse', 'Montant réglé', 'montant'],
      ['reste_a_payer', 'Reste dû', 'calcule'],
      ['statut', 'Statut carte', 'statut'],
      ['observations', 'Place attribuée & badges', 'textarea'],
    ],
    columns: [
      'code_abonnement',
      'date_debut',
      'date_echeance',
      'nom_abonne',
      'immatriculation',
      'montant_total',
    ],
    sort: { colonne: 'date_echeance', sens: 'asc' },
    sample: [
      1,
      {
        nom_abonne: 'M. Fabrice Mbemba (Résident immeuble K)',
        telephone: '+242 05 555 02 02',
        prix_unitaire: 20000,
        date_echeance: '15/12/2026',
      },
    ],
  },
  module3: {
    names: [
      'Grille tarifs, zones et capacité des places',
      'Tarifs & Zones',
      'tarifs_places',
      'Tarif / Zone',
    ],
    fields: [
      ['code_zone', 'Code tarif / zone', 'texte'],
      ['designation', 'Formule / Zone du parc', 'texte'],
      ['categorie', 'Type stationnement', 'select'],
      ['cout_revient', 'Coût gardiennage / place', 'montant'],
      ['prix_unitaire', 'Tarif appliqué', 'montant'],
      ['marge_unitaire', 'Marge nette', 'calcule'],
      ['capacite_places', 'Places disponibles', 'entier'],
      ['statut', 'Occupation zone', 'statut'],
      ['observations', "Horaires & règles d'accès", 'textarea'],
    ],
    columns: [
      'code_zone',
      'designation',
      'categorie',
      'cout_revient',
      'prix_unitaire',
      'marge_unitaire',
    ],
    sort: { colonne: 'code_zone', sens: 'asc' },
    sample: [
      2,
      {
        designation: 'Zone A — Abonnement Mensuel Commerçants & Utilitaires',
        cout_revient: 6500,
        capacite_places: 18,
      },
    ],
  },
  module4: {
    names: [
      'Planning rondes de sécurité, relèves et incidents',
      'Rondes & Sécurité',
      'gardiens_rondes',
      'Ronde sécurité',
    ],
    fields: [
      ['numero_ronde', 'N° ronde / vacation', 'texte'],
      ['date_vacation', 'Date vacation', 'date'],
      ['tranche_horaire', 'Poste / Relève', 'select'],
      ['gardien_chef', 'Gardien responsable', 'texte'],
      ['vehicules_pointes', 'Véhicules pointés', 'entier'],
      ['etat_securite', 'Contrôle clôture & éclairage', 'select'],
      ['statut', 'Validation relève', 'statut'],
      ['observations', 'Main courante, clés & anomalies', 'textarea'],
    ],
    columns: [
      'numero_ronde',
      'date_vacation',
      'tranche_horaire',
      'gardien_chef',
      'vehicules_pointes',
      'etat_securite',
    ],
    sort: { colonne: 'date_vacation', sens: 'desc' },
    sample: [
      2,
      {
        numero_ronde: 'RND-MRV-203',
        vehicules_pointes: 31,
        observations:
          "Rétroviseur droit déjà fêlé noté à l'entrée du véhicule PN-6402-CG avec signature conducteur.",
      },
    ],
  },
  module5: {
    names: [
      'Caisse parking, salaires gardiens et résultat',
      'Caisse & Résultat',
      'caisse_parking',
      'Opération caisse',
    ],
    fields: [
      ['numero_piece', 'N° pièce caisse', 'texte'],
      ['date_operation', 'Date opération', 'date'],
      ['type_operation', 'Type opération', 'select'],
      ['libelle_operation', 'Motif & relève', 'texte'],
      ['mode_paiement', 'Mode paiement', 'select'],
      ['montant_entree', 'Entrée caisse', 'montant'],
      ['montant_sortie', 'Sortie / Dépense', 'montant'],
      ['statut', 'Validation', 'statut'],
      ['observations', 'Référence reçu / souche', 'textarea'],
    ],
    columns: [
      'numero_piece',
      'date_operation',
      'type_operation',
      'libelle_operation',
      'mode_paiement',
      'montant_entree',
    ],
    sort: { colonne: 'date_operation', sens: 'desc' },
    sample: [
      2,
      {
        type_operation: 'Électricité, projecteurs & clôture',
        montant_entree: 0,
        montant_sortie: 38000,
      },
    ],
  },
} as const;

describe('catalogue facts', () => {
  it.each(Object.entries(FACTS))(
    '%s has its names, fields, columns, sort and samples',
    (id, facts) => {
      const m = mod(id);
      expect([m.nom, m.nomCourt, m.table, m.objetCentral]).toEqual(facts.names);
      expect(m.champs.map((f) => [f.cle, f.libelle, f.type])).toEqual(facts.fields);
      expect(m.colonnes).toEqual(facts.columns);
      expect(m.triDefaut).toEqual(facts.sort);
      const [position, values] = facts.sample;
      expect(m.exemples[position]).toMatchObject(values);
    },
  );

  it('names the product', () => {
    expect(PRODUCT).toMatchObject({
      nom: 'KAVORI Morvane Pro',
      identifiantPaquet: 'com.kavori.morvane',
      version: '1.0.1',
    });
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

describe('record names', () => {
  const named = (moduleId: string, record: RecordValues) =>
    recordName(findModuleById(moduleId)!, record);
  it.each([
    [
      'module1',
      { numero_ticket: 'ENT-2026-0423', immatriculation: 'BZ-4410-CG' },
      'ENT-2026-0423 — BZ-4410-CG',
    ],
    ['module2', { code_abonnement: 'ABO-7', nom_abonne: 'Mme Ngoma' }, 'ABO-7 — Mme Ngoma'],
    ['module3', { code_zone: 'Z-C', designation: 'Zone C — couverte' }, 'Z-C — Zone C — couverte'],
    ['module4', { numero_ronde: 'RND-2', gardien_chef: 'Okemba' }, 'RND-2 — Okemba'],
    [
      'module5',
      { numero_piece: 'CAI-9', libelle_operation: 'Salaire gardien' },
      'CAI-9 — Salaire gardien',
    ],
    ['module1', { immatriculation: '  BZ-4410-CG ' }, 'BZ-4410-CG'],
    ['module1', { numero_ticket: 12, immatriculation: null }, '12'],
    ['module1', { id: 'only-an-id' }, ''],
  ] as const)('%s %o is named %o', (moduleId, record, name) => {
    expect(named(moduleId, record as RecordValues)).toBe(name);
  });
});
