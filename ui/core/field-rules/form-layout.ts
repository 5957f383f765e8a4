// Where fields go: the rows of a wide-screen form with each field's share, the half or full
// columns of a phone form, and the short column set of a phone list.
import type { FieldDefinition, FieldType, ModuleDefinition } from '../catalogue';
import { DEFAULT_CURRENCY } from '../money';
import { presentField } from './labels';
import { isAmountField } from './numbers';

export type Profile = 'compact' | 'modere' | 'genereux' | 'etendu' | 'pleine_largeur';

export interface FieldLayout {
  cle: string;
  profil: Profile;
  poidsBase: number;
  pourcentage: number;
  ligneIndex: number;
}

const PLACE_WORDS =
  /adresse|rue|avenue|boulevard|voie|lieu|emplacement|etablissement|universite|centre|organisme|prestataire|fournisseur|grossiste|bailleur|compagnie|hotel|destination|consulat|departement|ministere|classe_therapeutique|categorie|rubrique|poste|volet|bloc|service|guichet|chapitre|procedure|itineraire|trajet|bien|logement|immeuble|fonction|signataire_fonction|mutuelle|entite/;
const COMPACT_KEYS = new Set(
  'age coefficient coef credit credits credits_ects credit_ects credits_valides credit_valides seuil seuil_alerte seuil_mini qte quantite quantite_stock effectif effectif_presents nouveaux_visiteurs taille_foyer duree duree_jours duree_minutes heures heures_prevues temps_compose note note_obtenue note_visee taux pourcent pourcentage rang etage places chambres pax score code_postal cp'.split(
    ' ',
  ),
);
const word = (w: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${w}(?![\\p{L}\\p{N}_])`, 'iu');

export function fieldProfile(field: FieldDefinition): [Profile, number] {
  const key = field.cle.toLowerCase();
  const label = field.libelle;
  if (
    field.type === 'textarea' ||
    /observations?|commentaires?|remarques?|notes?_?long|description_?long|protocole|programme_?detail|consignes|bibliographie/.test(
      key,
    )
  )
    return ['pleine_largeur', 100];
  if (
    COMPACT_KEYS.has(key) ||
    /^(?:nb_|nombre_)[a-z0-9_]+$/.test(key) ||
    word('[âa]ge').test(label)
  )
    return ['compact', 10];
  if (
    (field.type === 'entier' || field.type === 'decimal') &&
    !/kilometr|compteur|annee|surface|superficie|montant|prix|cout|valeur|budget|solde|reste|verse|attendu|salaire|loyer|taxe/.test(
      key,
    )
  )
    return ['compact', 10];
  if (['date', 'montant', 'calcule', 'statut'].includes(field.type)) return ['modere', 20];
  if (/^(?:code|ref|reference|numero|num|matricule)(?:_|$)/.test(key)) return ['modere', 20];
  if (field.type === 'select') {
    const long = (field.options ?? []).some((o) => o.length > 24);
    return long || PLACE_WORDS.test(key) ? ['genereux', 30] : ['modere', 20];
  }
  if (
    /nom_complet|nom_prenom|client_nom|patient_nom|conducteur_nom|nom_patient|nom_client|nom_fidele|nom_organisme|nom_structure|signataire_nom|chauffeur|beneficiaire|employe|salarie|fidele|responsable|prescripteur|enseignant|designation|intitule|libelle|motif|sujet|theme|objet|formation|matiere|medicament|article|prestation|evenement|email|courriel/.test(
      key,
    ) ||
    /nom complet/i.test(label)
  )
    return ['etendu', 40];
  if (PLACE_WORDS.test(key) || word('adresse').test(label)) return ['genereux', 30];
  if (
    /ville|commune|localite|quartier|cellule|pays|zone|telephone|tel|whatsapp|date|statut|etat|mode_|sens|type_|session|serie|niveau|salle|amphi|rayon|creneau|plaque|immatriculation|lot|code|ref|reference|numero|num|matricule|civilite|sexe|genre|pin|identifiant|kilometr|surface|superficie/.test(
      key,
    ) ||
    /(?<![\p{L}\p{N}_])(?:ville|commune|localit[ée]|t[ée]l[ée]phone)(?![\p{L}\p{N}_])/iu.test(label)
  )
    return ['modere', 20];
  if (field.court) return ['modere', 20];
  return ['genereux', 30];
}

/** Shares of a row's width for the given weights. */
export function rowPercentages(weights: readonly number[]): number[] {
  const n = weights.length;
  if (n === 0) return [];
  if (n === 1) return [100];
  const sum = weights.reduce((a, b) => a + b, 0);
  if (sum === 100) return [...weights];
  const shares = weights.map((w) => (w * 100) / sum);
  const result = shares.map((s) => Math.max(10, Math.floor(s)));
  let total = result.reduce((a, b) => a + b, 0);
  if (total < 100) {
    const order = weights
      .map((w, i) => ({ i, frac: shares[i]! - Math.floor(shares[i]!), w }))
      .sort((a, b) => b.frac - a.frac || b.w - a.w || a.i - b.i);
    for (let k = 0; total < 100; k += 1) {
      result[order[k % n]!.i]! += 1;
      total += 1;
    }
  } else if (total > 100) {
    for (let round = 0; round < 4 && total > 100; round += 1) {
      const order = result.map((p, i) => ({ p, i })).sort((a, b) => b.p - a.p || a.i - b.i);
      for (const { i } of order) {
        if (total <= 100) break;
        if (result[i]! > 10) {
          result[i]! -= 1;
          total -= 1;
        }
      }
    }
  }
  return result;
}

/** The rows of a wide-screen form, in field order, with each field's share of its row. */
export function formLayout(fields: readonly FieldDefinition[]): FieldLayout[][] {
  type Item = { cle: string; profil: Profile; poidsBase: number };
  const rows: Item[][] = [];
  let current: Item[] = [];
  const close = () => {
    if (current.length > 0) rows.push(current);
    current = [];
  };
  for (const field of fields) {
    const [profil, poidsBase] = fieldProfile(field);
    const item = { cle: field.cle, profil, poidsBase };
    if (poidsBase === 100) {
      close();
      rows.push([item]);
      continue;
    }
    const weight = current.reduce((a, b) => a + b.poidsBase, 0);
    if (weight + poidsBase > 100 || current.length >= 4) close();
    current.push(item);
  }
  close();

  const weightOf = (row: Item[]) => row.reduce((a, b) => a + b.poidsBase, 0);
  for (let r = 1; r < rows.length;) {
    const row = rows[r]!;
    const previous = rows[r - 1]!;
    if (row.length === 1 && row[0]!.poidsBase <= 30 && previous[0]!.poidsBase < 100) {
      if (previous.length < 4 && weightOf(previous) + row[0]!.poidsBase <= 115) {
        previous.push(row[0]!);
        rows.splice(r, 1);
        continue;
      }
      if (previous.length >= 2) row.unshift(previous.pop()!);
    }
    r += 1;
  }

  return rows.map((row, ligneIndex) => {
    const percentages = rowPercentages(row.map((i) => i.poidsBase));
    return row.map((item, i) => ({ ...item, pourcentage: percentages[i]!, ligneIndex }));
  });
}

/** Half or full width of each field of a phone form, by field key. */
export function phoneColumns(
  fields: readonly FieldDefinition[],
  currency = DEFAULT_CURRENCY,
): Record<string, 'half' | 'full'> {
  const result: Record<string, 'half' | 'full'> = {};
  let waiting: string | null = null;
  for (const field of fields) {
    if (presentField(field, currency).compatibleDemiColonne) {
      if (waiting === null) waiting = field.cle;
      else {
        result[waiting] = 'half';
        result[field.cle] = 'half';
        waiting = null;
      }
    } else {
      if (waiting !== null) result[waiting] = 'full';
      waiting = null;
      result[field.cle] = 'full';
    }
  }
  if (waiting !== null) result[waiting] = 'full';
  return result;
}

export interface NarrowColumn {
  cle: string;
  libelleCourt: string;
  type: FieldType;
  align: 'left' | 'center' | 'right';
  estMontant: boolean;
}

function isNarrowAmount(field: FieldDefinition): boolean {
  if (field.type === 'montant') return true;
  const key = field.cle.toLowerCase();
  return (
    field.type === 'calcule' &&
    /montant|solde|total|verse|attendu|arriere|avance|cout|prix|part_/.test(key) &&
    !/moyenne|pct/.test(key)
  );
}

export function shortColumnTitle(libelle: string): string {
  const label = libelle.replace(/\s*\([^)]*\)/g, '').trim();
  const l = label.toLowerCase();
  if (l.startsWith('immatriculation')) return 'Véhicule';
  if (l.startsWith('numéro') || l.startsWith('numero') || l.includes('n°')) return 'Réf.';
  if (l.startsWith('catégorie')) return 'Cat.';
  if (l.startsWith('conducteur')) return 'Conducteur';
  if (l.startsWith('statut')) return 'Statut';
  if (l.startsWith('date')) return 'Date';
  if (l.startsWith('montant réellement versé')) return 'Versé';
  if (l.startsWith('montant attendu')) return 'Attendu';
  if (l.startsWith('reste à verser') || l.includes('arriér') || l.includes('arrier'))
    return 'Arriéré';
  if (l.startsWith('solde')) return 'Solde';
  if (l.startsWith('coût total')) return 'Coût';
  if (l.startsWith('montant')) return 'Montant';
  if (l.startsWith('prix')) return 'Prix';
  if (label.length <= 13) return label;
  const first = label.split(/\s+/)[0] ?? '';
  if (first.length >= 4 && first.length <= 13) return first;
  return label.slice(0, 12);
}

/** At most three columns for a phone list: reference, another one or two, amount, status. */
export function narrowColumns(module: ModuleDefinition): NarrowColumn[] {
  const fields = module.colonnes
    .map((cle) => module.champs.find((f) => f.cle === cle))
    .filter((f): f is FieldDefinition => f !== undefined);
  if (fields.length === 0) return [];
  const first = fields[0]!;
  const status = fields.find((f) => f.type === 'statut');
  const amount = fields.slice(1).find(isNarrowAmount);
  const limit = status ? 2 : 3;
  const taken: FieldDefinition[] = [first];
  for (const field of fields.slice(1)) {
    if (taken.length >= limit) break;
    if (field === status || field === amount) continue;
    taken.push(field);
  }
  if (amount && !taken.includes(amount)) {
    if (taken.length < limit) taken.push(amount);
    else if (taken.length >= 2) taken[taken.length - 1] = amount;
  }
  if (status) taken.push(status);
  return taken.map((field) => narrowColumn(field, field === amount));
}

/** Phone list columns named by the register, in the order given; unknown keys are skipped. */
export function chosenNarrowColumns(
  module: ModuleDefinition,
  keys: readonly string[],
): NarrowColumn[] {
  return keys
    .map((cle) => module.champs.find((f) => f.cle === cle))
    .filter((f): f is FieldDefinition => f !== undefined)
    .map((field) => narrowColumn(field, isNarrowAmount(field) || isAmountField(field)));
}

function narrowColumn(field: FieldDefinition, isAmount: boolean): NarrowColumn {
  const estMontant = isAmount || isNarrowAmount(field);
  const align: NarrowColumn['align'] =
    isAmount || field.type === 'entier' || field.type === 'decimal'
      ? 'right'
      : field.type === 'statut' || field.type === 'date'
        ? 'center'
        : 'left';
  return {
    cle: field.cle,
    libelleCourt: shortColumnTitle(field.libelle),
    type: field.type,
    align,
    estMontant,
  };
}
