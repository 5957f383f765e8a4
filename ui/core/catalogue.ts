// The constant description of the five registers (modules) and of the product. Everything
// module-specific lives here as data; the database schema, the workspace, CSV, documents, training
// and help read it from here.

export type FieldType =
  | 'texte'
  | 'textarea'
  | 'date'
  | 'select'
  | 'statut'
  | 'entier'
  | 'montant'
  | 'decimal'
  | 'calcule';

export type RecordValues = Record<string, unknown>;

/**
 * A computed field's formula: the product or the difference of two fields read as numbers, kept
 * at or above `plancher` when it is given.
 */
export interface Formula {
  operation: 'produit' | 'difference';
  champs: readonly [string, string];
  plancher?: number;
}

export type AutoRule = { regle: 'numerotation'; prefixe: string } | { regle: 'date_du_jour' };

export interface FieldDefinition {
  cle: string;
  libelle: string;
  type: FieldType;
  obligatoire?: true;
  court?: true;
  options?: readonly string[];
  auto?: AutoRule;
  /** A computed field's formula as data (the LAN server recomputes it from this) … */
  formule?: Formula;
  /** … and the same formula as a function. */
  calcule?: (values: RecordValues) => number;
  /** An amount per unit (a rate, a unit price or margin): a report never adds it up. */
  parUnite?: true;
}

export interface Indicator {
  libelle: string;
  estMontant?: true;
  formule: (records: readonly RecordValues[]) => number;
}

export interface ModuleDocument {
  id: string;
  nom: string;
  format: 'A4';
  signable: true;
}

export interface ModuleDefinition {
  id: string;
  nom: string;
  nomCourt: string;
  icone: string;
  table: ModuleStore;
  objetCentral: string;
  champs: readonly FieldDefinition[];
  colonnes: readonly string[];
  /**
   * What a landscape list report adds after its columns so that it reads as an account: what was
   * paid, what remains, how, and the state.
   */
  colonnesCompte?: readonly string[];
  triDefaut: { colonne: string; sens: 'asc' | 'desc' };
  indicateurs: readonly Indicator[];
  documents: readonly ModuleDocument[];
  parametres: readonly never[];
  exemples: readonly RecordValues[];
}

/** The module stores, in catalogue order (a test keeps this list equal to the modules' tables). */
export const MODULE_STORES = [
  'entrees_parking',
  'abonnements_parking',
  'tarifs_places',
  'gardiens_rondes',
  'caisse_parking',
] as const;

export type ModuleStore = (typeof MODULE_STORES)[number];

const moduleStoreSet: ReadonlySet<string> = new Set(MODULE_STORES);

export function isModuleStore(value: unknown): value is ModuleStore {
  return typeof value === 'string' && moduleStoreSet.has(value);
}

/** Reads a value as a number; empty or non-numeric values count as 0. */
export function toNumber(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string') {
    const trimmed = value.trim();
    if (trimmed === '') return 0;
    const n = Number(trimmed);
    return Number.isFinite(n) ? n : 0;
  }
  if (typeof value === 'boolean') return value ? 1 : 0;
  return 0;
}

const num = (values: RecordValues, key: string) => toNumber(values[key]);

export function formulaValue(formula: Formula, values: RecordValues): number {
  const [a, b] = formula.champs;
  const raw =
    formula.operation === 'produit'
      ? num(values, a) * num(values, b)
      : num(values, a) - num(values, b);
  return formula.plancher === undefined ? raw : Math.max(formula.plancher, raw);
}

/** A computed field's formula, as data and as the function computing it. */
function computedBy(formule: Formula): Pick<FieldDefinition, 'formule' | 'calcule'> {
  return { formule, calcule: (values) => formulaValue(formule, values) };
}

// Shared formulas: a line total never goes negative, and neither does what remains to be paid
// (computed in field order, after the line total).
const lineTotal = computedBy({
  operation: 'produit',
  champs: ['quantite', 'prix_unitaire'],
  plancher: 0,
});
const remainder = computedBy({
  operation: 'difference',
  champs: ['montant_total', 'montant_verse'],
  plancher: 0,
});
const margin = computedBy({ operation: 'difference', champs: ['prix_unitaire', 'cout_revient'] });

/** Sum of a field over the records, leaving out those whose status is exactly "Annulée". */
function sumOf(field: string) {
  return (records: readonly RecordValues[]) => {
    let total = 0;
    for (const record of records) {
      if (String(record['statut'] ?? '') === 'Annulée') continue;
      total += toNumber(record[field]);
    }
    return total;
  };
}

function countStatus(option: string) {
  return (records: readonly RecordValues[]) => {
    let count = 0;
    for (const record of records) if (String(record['statut'] ?? '') === option) count += 1;
    return count;
  };
}

const countAll = (records: readonly RecordValues[]) => records.length;

const numbering = (prefixe: string): AutoRule => ({ regle: 'numerotation', prefixe });
const today: AutoRule = { regle: 'date_du_jour' };

const PAYMENT_MODES = ['Espèces', 'MTN Mobile Money', 'Airtel Money', 'Orange Money', 'Wave'];

const module1: ModuleDefinition = {
  id: 'module1',
  nom: 'Tickets journaliers, entrées et sorties de véhicules',
  nomCourt: 'Tickets & Entrées',
  icone: 'document',
  table: 'entrees_parking',
  objetCentral: 'Ticket stationnement',
  champs: [
    {
      cle: 'numero_ticket',
      libelle: 'N° ticket',
      type: 'texte',
      obligatoire: true,
      court: true,
      auto: numbering('ENT'),
    },
    {
      cle: 'date_entree',
      libelle: 'Date entrée',
      type: 'date',
      obligatoire: true,
      court: true,
      auto: today,
    },
    {
      cle: 'immatriculation',
      libelle: 'Immatriculation',
      type: 'texte',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'type_vehicule',
      libelle: 'Catégorie véhicule',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Voiture tourisme',
        'Pick-up / 4x4',
        'Moto / Scooter',
        'Camionnette / Utilitaire',
        'Minibus / Bus',
      ],
    },
    { cle: 'conducteur', libelle: 'Conducteur / Propriétaire', type: 'texte', obligatoire: true },
    {
      cle: 'zone_place',
      libelle: 'Zone & place',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Zone A — Commerçants',
        'Zone B — Résidents',
        'Zone C — Passage journalier',
        'Zone D — Utilitaires & 4x4',
      ],
    },
    {
      cle: 'quantite',
      libelle: 'Jours / Tranches',
      type: 'entier',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'prix_unitaire',
      libelle: 'Tarif unitaire',
      type: 'montant',
      obligatoire: true,
      court: true,
      parUnite: true,
    },
    {
      cle: 'montant_total',
      libelle: 'Total ticket',
      type: 'calcule',
      court: true,
      ...lineTotal,
    },
    {
      cle: 'montant_verse',
      libelle: 'Montant encaissé',
      type: 'montant',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'reste_a_payer',
      libelle: 'Reste à payer',
      type: 'calcule',
      court: true,
      ...remainder,
    },
    {
      cle: 'mode_paiement',
      libelle: 'Paiement',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [...PAYMENT_MODES, 'Couvert par abonnement'],
    },
    {
      cle: 'statut',
      libelle: 'État véhicule',
      type: 'statut',
      obligatoire: true,
      court: true,
      options: ['Stationné (en cours)', 'Sorti & Réglé', 'Nuitée prolongée', 'Impayé / Incident'],
    },
    { cle: 'observations', libelle: 'Heure entrée, clés & état', type: 'textarea' },
  ],
  colonnesCompte: ['montant_verse', 'reste_a_payer', 'mode_paiement', 'statut'],
  colonnes: [
    'numero_ticket',
    'date_entree',
    'immatriculation',
    'type_vehicule',
    'zone_place',
    'montant_total',
  ],
  triDefaut: { colonne: 'date_entree', sens: 'desc' },
  indicateurs: [
    { libelle: 'Total total ticket', estMontant: true, formule: sumOf('montant_total') },
    { libelle: 'Reste à recouvrer', estMontant: true, formule: sumOf('reste_a_payer') },
    {
      libelle: 'Tickets & Entrées (Stationné (en cours))',
      formule: countStatus('Stationné (en cours)'),
    },
    { libelle: 'Total tickets & entrées', formule: countAll },
  ],
  documents: [
    {
      id: 'ticket-stationnement-a4',
      nom: "Ticket officiel de stationnement et justificatif d'entrée/sortie A4",
      format: 'A4',
      signable: true,
    },
  ],
  parametres: [],
  exemples: [
    {
      numero_ticket: 'TKT-MRV-001',
      date_entree: '29/11/2026',
      immatriculation: 'BZ-4821-CG',
      type_vehicule: 'Pick-up / 4x4',
      conducteur: 'M. Hervé Tsiba (Grossiste marché Total)',
      zone_place: 'Zone D — Utilitaires & 4x4',
      quantite: 1,
      prix_unitaire: 1500,
      montant_verse: 1500,
      mode_paiement: 'Espèces',
      statut: 'Stationné (en cours)',
      observations: 'Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière.',
    },
    {
      numero_ticket: 'TKT-MRV-002',
      date_entree: '29/11/2026',
      immatriculation: 'PN-9104-CG',
      type_vehicule: 'Voiture tourisme',
      conducteur: 'Mme Josiane Kimbembe',
      zone_place: 'Zone C — Passage journalier',
      quantite: 2,
      prix_unitaire: 1000,
      montant_verse: 1000,
      mode_paiement: 'MTN Mobile Money',
      statut: 'Nuitée prolongée',
      observations:
        'Entrée 18h40 pour 2 nuits sécurisées ; acompte 1 000 FCFA versé, solde à la sortie.',
    },
    {
      numero_ticket: 'TKT-MRV-003',
      date_entree: '28/11/2026',
      immatriculation: 'MT-2055-CG',
      type_vehicule: 'Moto / Scooter',
      conducteur: 'M. Prince Ebaka (Livreur boutique)',
      zone_place: 'Zone A — Commerçants',
      quantite: 1,
      prix_unitaire: 500,
      montant_verse: 500,
      mode_paiement: 'Espèces',
      statut: 'Sorti & Réglé',
      observations: 'Entrée 08h00, sortie 19h10 ; casque remis au poste de garde et restitué.',
    },
  ],
};

const module2: ModuleDefinition = {
  id: 'module2',
  nom: 'Abonnements mensuels résidents et commerçants',
  nomCourt: 'Abonnements',
  icone: 'document',
  table: 'abonnements_parking',
  objetCentral: 'Abonnement parking',
  champs: [
    {
      cle: 'code_abonnement',
      libelle: 'N° carte abonné',
      type: 'texte',
      obligatoire: true,
      court: true,
      auto: numbering('ABO'),
    },
    {
      cle: 'date_debut',
      libelle: 'Date début',
      type: 'date',
      obligatoire: true,
      court: true,
      auto: today,
    },
    {
      cle: 'date_echeance',
      libelle: 'Date échéance',
      type: 'date',
      obligatoire: true,
      court: true,
      auto: today,
    },
    {
      cle: 'nom_abonne',
      libelle: 'Abonné (Résident / Commerçant)',
      type: 'texte',
      obligatoire: true,
    },
    {
      cle: 'telephone',
      libelle: 'Téléphone / WhatsApp',
      type: 'texte',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'immatriculation',
      libelle: 'Immatriculation & modèle',
      type: 'texte',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'formule',
      libelle: 'Formule abonnement',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Mensuel 24h/24 Résident',
        'Mensuel Journée Commerçant',
        'Mensuel Nuit Sécurisée',
        'Mensuel Utilitaire / Pick-up',
        'Forfait Flotte 2 véhicules',
      ],
    },
    { cle: 'quantite', libelle: 'Durée (mois)', type: 'entier', obligatoire: true, court: true },
    {
      cle: 'prix_unitaire',
      libelle: 'Tarif mensuel',
      type: 'montant',
      obligatoire: true,
      court: true,
      parUnite: true,
    },
    { cle: 'montant_total', libelle: 'Total dû', type: 'calcule', court: true, ...lineTotal },
    {
      cle: 'montant_verse',
      libelle: 'Montant réglé',
      type: 'montant',
      obligatoire: true,
      court: true,
    },
    { cle: 'reste_a_payer', libelle: 'Reste dû', type: 'calcule', court: true, ...remainder },
    {
      cle: 'statut',
      libelle: 'Statut carte',
      type: 'statut',
      obligatoire: true,
      court: true,
      options: ['Actif à jour', 'À renouveler bientôt', 'En retard de paiement', 'Suspendu'],
    },
    { cle: 'observations', libelle: 'Place attribuée & badges', type: 'textarea' },
  ],
  colonnesCompte: ['montant_verse', 'reste_a_payer', 'statut'],
  colonnes: [
    'code_abonnement',
    'date_debut',
    'date_echeance',
    'nom_abonne',
    'immatriculation',
    'montant_total',
  ],
  triDefaut: { colonne: 'date_echeance', sens: 'asc' },
  indicateurs: [
    { libelle: 'Total total dû', estMontant: true, formule: sumOf('montant_total') },
    { libelle: 'Reste à recouvrer', estMontant: true, formule: sumOf('reste_a_payer') },
    { libelle: 'Abonnements (Actif à jour)', formule: countStatus('Actif à jour') },
    { libelle: 'Total abonnements', formule: countAll },
  ],
  documents: [
    {
      id: 'carte-abonnement-parking-a4',
      nom: "Contrat officiel et carte d'abonnement mensuel parking A4",
      format: 'A4',
      signable: true,
    },
  ],
  parametres: [],
  exemples: [
    {
      code_abonnement: 'ABO-MRV-001',
      date_debut: '01/11/2026',
      date_echeance: '01/12/2026',
      nom_abonne: 'Pharmacie du Rond-Point (Dr. Malonga)',
      telephone: '+242 06 555 01 01',
      immatriculation: 'BZ-7730-CG — Toyota Prado',
      formule: 'Mensuel Journée Commerçant',
      quantite: 1,
      prix_unitaire: 25000,
      montant_verse: 25000,
      statut: 'Actif à jour',
      observations: "Place réservée A-04 près de l'entrée principale ; accès 07h00-21h00.",
    },
    {
      code_abonnement: 'ABO-MRV-002',
      date_debut: '15/11/2026',
      date_echeance: '15/12/2026',
      nom_abonne: 'M. Fabrice Mbemba (Résident immeuble K)',
      telephone: '+242 05 555 02 02',
      immatriculation: 'BZ-3319-CG — Hyundai Tucson',
      formule: 'Mensuel 24h/24 Résident',
      quantite: 2,
      prix_unitaire: 20000,
      montant_verse: 30000,
      statut: 'À renouveler bientôt',
      observations: 'Place B-12 sous projecteur ; reste 10 000 FCFA convenus début du mois.',
    },
    {
      code_abonnement: 'ABO-MRV-003',
      date_debut: '05/11/2026',
      date_echeance: '05/12/2026',
      nom_abonne: "Boulangerie L'Épi d'Or (2 fourgons)",
      telephone: '+242 06 555 03 03',
      immatriculation: 'BZ-1190-CG / BZ-1191-CG',
      formule: 'Forfait Flotte 2 véhicules',
      quantite: 1,
      prix_unitaire: 45000,
      montant_verse: 45000,
      statut: 'Actif à jour',
      observations:
        'Stationnement nuitée 19h00-05h30 ; accès matinal prioritaire pour tournée pain.',
    },
  ],
};

const module3: ModuleDefinition = {
  id: 'module3',
  nom: 'Grille tarifs, zones et capacité des places',
  nomCourt: 'Tarifs & Zones',
  icone: 'inventaire',
  table: 'tarifs_places',
  objetCentral: 'Tarif / Zone',
  champs: [
    {
      cle: 'code_zone',
      libelle: 'Code tarif / zone',
      type: 'texte',
      obligatoire: true,
      court: true,
      auto: numbering('TAR'),
    },
    { cle: 'designation', libelle: 'Formule / Zone du parc', type: 'texte', obligatoire: true },
    {
      cle: 'categorie',
      libelle: 'Type stationnement',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Passage journalier',
        'Nuitée sécurisée (18h-07h)',
        'Abonnement mensuel résident',
        'Abonnement mensuel commerçant',
        'Zone utilitaires / 4x4',
      ],
    },
    {
      cle: 'cout_revient',
      libelle: 'Coût gardiennage / place',
      type: 'montant',
      obligatoire: true,
      court: true,
      parUnite: true,
    },
    {
      cle: 'prix_unitaire',
      libelle: 'Tarif appliqué',
      type: 'montant',
      obligatoire: true,
      court: true,
      parUnite: true,
    },
    // A signed difference: a tariff below its guarding cost shows a negative margin.
    {
      cle: 'marge_unitaire',
      libelle: 'Marge nette',
      type: 'calcule',
      court: true,
      ...margin,
      parUnite: true,
    },
    {
      cle: 'capacite_places',
      libelle: 'Places disponibles',
      type: 'entier',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'statut',
      libelle: 'Occupation zone',
      type: 'statut',
      obligatoire: true,
      court: true,
      options: ['Active', 'Quasi complète', 'Complète', 'En entretien'],
    },
    { cle: 'observations', libelle: "Horaires & règles d'accès", type: 'textarea' },
  ],
  colonnes: [
    'code_zone',
    'designation',
    'categorie',
    'cout_revient',
    'prix_unitaire',
    'marge_unitaire',
  ],
  triDefaut: { colonne: 'code_zone', sens: 'asc' },
  indicateurs: [
    { libelle: 'Total coût gardiennage / place', estMontant: true, formule: sumOf('cout_revient') },
    { libelle: 'Tarifs & Zones (Active)', formule: countStatus('Active') },
    { libelle: 'Total tarifs & zones', formule: countAll },
  ],
  documents: [
    {
      id: 'grille-tarifs-parking-a4',
      nom: 'Grille officielle des tarifs et capacité du parc de stationnement A4',
      format: 'A4',
      signable: true,
    },
  ],
  parametres: [],
  exemples: [
    {
      code_zone: 'ZNE-MRV-001',
      designation: 'Zone C — Ticket Journalier Voiture Tourisme (07h–19h)',
      categorie: 'Passage journalier',
      cout_revient: 250,
      prix_unitaire: 1000,
      capacite_places: 28,
      statut: 'Active',
      observations: 'Stationnement journée clôturé avec ticket numéroté remis au conducteur.',
    },
    {
      code_zone: 'ZNE-MRV-002',
      designation: 'Zone B — Abonnement Mensuel Résident 24h/24',
      categorie: 'Abonnement mensuel résident',
      cout_revient: 5500,
      prix_unitaire: 20000,
      capacite_places: 24,
      statut: 'Quasi complète',
      observations: 'Place nominative éclairée par projecteurs LED solaires toute la nuit.',
    },
    {
      code_zone: 'ZNE-MRV-003',
      designation: 'Zone A — Abonnement Mensuel Commerçants & Utilitaires',
      categorie: 'Abonnement mensuel commerçant',
      cout_revient: 6500,
      prix_unitaire: 25000,
      capacite_places: 18,
      statut: 'Active',
      observations: 'Accès rapide déchargement marché ; surveillance continue de la barrière.',
    },
  ],
};

const module4: ModuleDefinition = {
  id: 'module4',
  nom: 'Planning rondes de sécurité, relèves et incidents',
  nomCourt: 'Rondes & Sécurité',
  icone: 'document',
  table: 'gardiens_rondes',
  objetCentral: 'Ronde sécurité',
  champs: [
    {
      cle: 'numero_ronde',
      libelle: 'N° ronde / vacation',
      type: 'texte',
      obligatoire: true,
      court: true,
      auto: numbering('GAR'),
    },
    {
      cle: 'date_vacation',
      libelle: 'Date vacation',
      type: 'date',
      obligatoire: true,
      court: true,
      auto: today,
    },
    {
      cle: 'tranche_horaire',
      libelle: 'Poste / Relève',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Relève Jour (06h30–18h30)',
        'Relève Nuit (18h30–06h30)',
        'Renfort Marché / Week-end',
      ],
    },
    { cle: 'gardien_chef', libelle: 'Gardien responsable', type: 'texte', obligatoire: true },
    {
      cle: 'vehicules_pointes',
      libelle: 'Véhicules pointés',
      type: 'entier',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'etat_securite',
      libelle: 'Contrôle clôture & éclairage',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'RAS — Barrière & projecteurs OK',
        'Incident mineur signalé',
        'Anomalie carrosserie constatée',
        'Alerte sécurité traitée',
      ],
    },
    {
      cle: 'statut',
      libelle: 'Validation relève',
      type: 'statut',
      obligatoire: true,
      court: true,
      options: ['Ronde validée RAS', 'En poste actif', 'Rapport transmis gérant', 'Suivi requis'],
    },
    { cle: 'observations', libelle: 'Main courante, clés & anomalies', type: 'textarea' },
  ],
  colonnes: [
    'numero_ronde',
    'date_vacation',
    'tranche_horaire',
    'gardien_chef',
    'vehicules_pointes',
    'etat_securite',
  ],
  triDefaut: { colonne: 'date_vacation', sens: 'desc' },
  indicateurs: [
    { libelle: 'Rondes & Sécurité (Ronde validée RAS)', formule: countStatus('Ronde validée RAS') },
    { libelle: 'Total rondes & sécurité', formule: countAll },
  ],
  documents: [
    {
      id: 'main-courante-gardiennage-a4',
      nom: 'Main courante officielle des rondes de gardiennage et sécurité A4',
      format: 'A4',
      signable: true,
    },
  ],
  parametres: [],
  exemples: [
    {
      numero_ronde: 'RND-MRV-201',
      date_vacation: '29/11/2026',
      tranche_horaire: 'Relève Jour (06h30–18h30)',
      gardien_chef: 'M. Gildas Nkounkou + Agent Yannick',
      vehicules_pointes: 46,
      etat_securite: 'RAS — Barrière & projecteurs OK',
      statut: 'En poste actif',
      observations: 'Passation cahier tickets et caisse de monnaie vérifiée à 06h30 sans écart.',
    },
    {
      numero_ronde: 'RND-MRV-202',
      date_vacation: '28/11/2026',
      tranche_horaire: 'Relève Nuit (18h30–06h30)',
      gardien_chef: 'M. Octave Samba + Agent Landry',
      vehicules_pointes: 34,
      etat_securite: 'RAS — Barrière & projecteurs OK',
      statut: 'Ronde validée RAS',
      observations: '4 rondes complètes (21h, 00h, 03h, 05h30) ; portail cadenassé de 23h à 05h.',
    },
    {
      numero_ronde: 'RND-MRV-203',
      date_vacation: '27/11/2026',
      tranche_horaire: 'Relève Nuit (18h30–06h30)',
      gardien_chef: 'M. Octave Samba',
      vehicules_pointes: 31,
      etat_securite: 'Anomalie carrosserie constatée',
      statut: 'Rapport transmis gérant',
      observations:
        "Rétroviseur droit déjà fêlé noté à l'entrée du véhicule PN-6402-CG avec signature conducteur.",
    },
  ],
};

const module5: ModuleDefinition = {
  id: 'module5',
  nom: 'Caisse parking, salaires gardiens et résultat',
  nomCourt: 'Caisse & Résultat',
  icone: 'banque',
  table: 'caisse_parking',
  objetCentral: 'Opération caisse',
  champs: [
    {
      cle: 'numero_piece',
      libelle: 'N° pièce caisse',
      type: 'texte',
      obligatoire: true,
      court: true,
      auto: numbering('CAI'),
    },
    {
      cle: 'date_operation',
      libelle: 'Date opération',
      type: 'date',
      obligatoire: true,
      court: true,
      auto: today,
    },
    {
      cle: 'type_operation',
      libelle: 'Type opération',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [
        'Recette tickets journaliers',
        'Encaissement abonnement mensuel',
        'Salaires & primes gardiens',
        'Électricité, projecteurs & clôture',
        'Loyer terrain & taxes mairie',
        'Épargne / Réserve parc',
      ],
    },
    { cle: 'libelle_operation', libelle: 'Motif & relève', type: 'texte', obligatoire: true },
    {
      cle: 'mode_paiement',
      libelle: 'Mode paiement',
      type: 'select',
      obligatoire: true,
      court: true,
      options: [...PAYMENT_MODES, 'Virement bancaire'],
    },
    {
      cle: 'montant_entree',
      libelle: 'Entrée caisse',
      type: 'montant',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'montant_sortie',
      libelle: 'Sortie / Dépense',
      type: 'montant',
      obligatoire: true,
      court: true,
    },
    {
      cle: 'statut',
      libelle: 'Validation',
      type: 'statut',
      obligatoire: true,
      court: true,
      options: ['Validé', 'À pointer', 'Justificatif en attente'],
    },
    { cle: 'observations', libelle: 'Référence reçu / souche', type: 'textarea' },
  ],
  colonnes: [
    'numero_piece',
    'date_operation',
    'type_operation',
    'libelle_operation',
    'mode_paiement',
    'montant_entree',
  ],
  triDefaut: { colonne: 'date_operation', sens: 'desc' },
  indicateurs: [
    { libelle: 'Total entrée caisse', estMontant: true, formule: sumOf('montant_entree') },
    { libelle: 'Caisse & Résultat (Validé)', formule: countStatus('Validé') },
    { libelle: 'Total caisse & résultat', formule: countAll },
  ],
  documents: [
    {
      id: 'journal-caisse-parking-a4',
      nom: 'Journal de caisse parking, gardiennage et résultat net A4',
      format: 'A4',
      signable: true,
    },
  ],
  parametres: [],
  exemples: [
    {
      numero_piece: 'CAI-MRV-301',
      date_operation: '29/11/2026',
      type_operation: 'Recette tickets journaliers',
      libelle_operation: 'Versement souches tickets relève Jour (42 véhicules + motos)',
      mode_paiement: 'Espèces',
      montant_entree: 44500,
      montant_sortie: 0,
      statut: 'Validé',
      observations: 'Souches TKT-MRV-001 à TKT-MRV-042 pointées par le gérant à 18h30.',
    },
    {
      numero_piece: 'CAI-MRV-302',
      date_operation: '29/11/2026',
      type_operation: 'Encaissement abonnement mensuel',
      libelle_operation: "Renouvellements mensuels Pharmacie Rond-Point + Boulangerie Épi d'Or",
      mode_paiement: 'MTN Mobile Money',
      montant_entree: 70000,
      montant_sortie: 0,
      statut: 'Validé',
      observations: 'Reçus A4 transmis par WhatsApp aux deux abonnés.',
    },
    {
      numero_piece: 'CAI-MRV-303',
      date_operation: '29/11/2026',
      type_operation: 'Électricité, projecteurs & clôture',
      libelle_operation: 'Achat 2 projecteurs LED solaires 200W + cadenas blindé portail',
      mode_paiement: 'Espèces',
      montant_entree: 0,
      montant_sortie: 38000,
      statut: 'Validé',
      observations: "Facture quincaillerie classée dans le classeur d'entretien du parc.",
    },
  ],
};

/** The five modules, in the order of menus, dashboard, database stores and sample generation. */
export const MODULES: readonly ModuleDefinition[] = [module1, module2, module3, module4, module5];

export const MODULE_TABLES: readonly string[] = MODULES.map((m) => m.table);

const byId = new Map(MODULES.map((m) => [m.id, m]));
const byTable = new Map<string, ModuleDefinition>(MODULES.map((m) => [m.table, m]));

export function findModuleById(id: string): ModuleDefinition | undefined {
  return byId.get(id);
}

/** The shell's form: an unknown id falls back to the first module. */
export function moduleOrFirst(id: string): ModuleDefinition {
  return byId.get(id) ?? module1;
}

export function findModuleByTable(table: string): ModuleDefinition | undefined {
  return byTable.get(table);
}

export function isModuleTable(table: unknown): table is ModuleStore {
  return typeof table === 'string' && byTable.has(table);
}

/**
 * How a person names a record: its number or code (the list's first column) and the first text
 * column after it (plate, subscriber, designation, guard, label), e.g. "ENT-2026-0423 — BZ-4410-CG".
 * Empty when the record holds neither.
 */
export function recordName(module: ModuleDefinition, record: RecordValues): string {
  const value = (key: string | undefined) => {
    const v = key === undefined ? undefined : record[key];
    return typeof v === 'string' || typeof v === 'number' ? String(v).trim() : '';
  };
  const [first, ...rest] = module.colonnes;
  const named = rest.find((key) => module.champs.find((f) => f.cle === key)?.type === 'texte');
  return [value(first), value(named)].filter((part) => part !== '').join(' — ');
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** A local date as "JJ/MM/AAAA", today's by default. */
export function frenchDate(date: Date = new Date()): string {
  return `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()}`;
}

/** The value of a field's automatic rule at the given instant, or undefined when it has none. */
export function autoValue(field: FieldDefinition, now: Date = new Date()): string | undefined {
  const rule = field.auto;
  if (!rule) return undefined;
  if (rule.regle === 'date_du_jour') return frenchDate(now);
  const lastFour = pad(now.getTime() % 10_000, 4);
  return `${rule.prefixe}-${now.getFullYear()}-${lastFour}`;
}

/** Recomputes every computed field in field order; each formula sees the values updated so far. */
export function compute(module: ModuleDefinition, values: RecordValues): RecordValues {
  const result: RecordValues = { ...values };
  for (const field of module.champs) {
    if (field.type === 'calcule' && field.calcule) result[field.cle] = field.calcule(result);
  }
  return result;
}

export function evaluateIndicator(indicator: Indicator, records: readonly RecordValues[]): number {
  return indicator.formule(records);
}
