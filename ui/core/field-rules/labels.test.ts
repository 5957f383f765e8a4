import { describe, expect, it } from 'vitest';
import { findModuleById, type FieldDefinition, type ModuleDefinition } from '../catalogue';
import { presentField, shortLabel } from './labels';

const moduleById = (id: string): ModuleDefinition => findModuleById(id)!;
const fieldOf = (moduleId: string, cle: string): FieldDefinition =>
  moduleById(moduleId).champs.find((f) => f.cle === cle)!;

describe('field presentation', () => {
  it.each([
    ['module1', 'conducteur', 'Conducteur', 'Renseigner : conducteur'],
    ['module1', 'prix_unitaire', 'Tarif unitaire (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module1', 'montant_total', 'Total ticket (FCFA)', 'Calcul automatique en temps réel'],
    ['module1', 'montant_verse', 'Montant encaissé (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module1', 'reste_a_payer', 'Reste à payer (FCFA)', 'Calcul automatique en temps réel'],
    ['module1', 'observations', 'Heure entrée', 'Notes facultatives'],
    ['module1', 'statut', 'État véhicule', 'Choisir une option'],
    ['module2', 'nom_abonne', 'Abonné', 'Résident / Commerçant'],
    ['module2', 'immatriculation', 'Immatriculation', 'Renseigner : immatriculation'],
    ['module2', 'quantite', 'Durée', 'Mois'],
    ['module2', 'montant_total', 'Total dû (FCFA)', 'Calcul automatique en temps réel'],
    ['module2', 'reste_a_payer', 'Reste dû (FCFA)', 'Calcul automatique en temps réel'],
    ['module2', 'observations', 'Place attribuée', 'Notes facultatives'],
    ['module3', 'cout_revient', 'Coût gardiennage (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module3', 'marge_unitaire', 'Marge nette', 'Calcul automatique en temps réel'],
    ['module3', 'observations', 'Horaires & règles', 'Notes facultatives'],
    ['module4', 'etat_securite', 'Contrôle clôture', 'Choisir une option'],
    ['module4', 'observations', 'Main courante', 'Notes facultatives'],
    ['module5', 'montant_entree', 'Entrée caisse (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module5', 'montant_sortie', 'Sortie / Dépense (FCFA)', 'Chiffres uniquement (espaces auto)'],
    ['module5', 'observations', 'Réf. reçu / souche', 'Notes facultatives'],
  ])('%s %s reads %j, hint %j', (moduleId, cle, label, hint) => {
    const p = presentField(fieldOf(moduleId, cle), 'FCFA');
    expect(p.label).toBe(label);
    expect(p.hint).toBe(hint);
    expect(p.tooltip).toBe(`${p.labelComplet} — ${hint}`);
  });

  it('uses the organisation currency for amounts', () => {
    expect(presentField(fieldOf('module1', 'prix_unitaire'), 'CDF').label).toBe(
      'Tarif unitaire (CDF)',
    );
  });

  it.each([
    ['Numéro de la facture', 'N° facture'],
    ["Numéro d'ordre", 'N° ordre'],
    ["Date d'expiration du contrat", 'Fin contrat'],
    ['Montant total (FCFA)', 'Montant total'],
    ['Montant total versé', 'Total versé'],
    ['Montant restant à payer', 'Reste à payer'],
    ['Nombre de places', 'Nb places'],
    ['Référence du dossier', 'Réf. dossier'],
    ['Marge calculée', 'Marge'],
    ['Quantité totale livrée', 'Qté livrée'],
    ['numéro client', 'N° client'],
    ['Dépenses déductibles admises', 'Dépenses déductibles'],
    ['Adresse complète du domicile principal', 'Adresse complète'],
    ['', ''],
  ])('short label of %j is %j', (label, short) => {
    expect(shortLabel(label)).toBe(short);
  });

  it.each([
    ['module1', 'montant_verse', 'Ex. 25 000'],
    ['module1', 'quantite', 'Ex. 1'],
    ['module1', 'observations', 'Précisions ou notes (facultatif)'],
    ['module1', 'immatriculation', 'Saisir immatriculation'],
  ])('%s %s placeholder %j', (moduleId, cle, placeholder) => {
    expect(presentField(fieldOf(moduleId, cle)).placeholder).toBe(placeholder);
  });

  it('telephone fields show an international example', () => {
    expect(presentField(fieldOf('module2', 'telephone')).placeholder).toMatch(/^Ex\. \+\d/);
  });
});
