import { describe, expect, it } from 'vitest';
import { MODULES, findModuleById, type ModuleDefinition } from '../catalogue';
import { formLayout, narrowColumns, phoneColumns, rowPercentages } from './form-layout';

const moduleById = (id: string): ModuleDefinition => findModuleById(id)!;

describe('form layout', () => {
  const expectedRows: Record<string, string> = {
    module1:
      'numero_ticket 25, date_entree 25, immatriculation 25, type_vehicule 25 / conducteur 34, zone_place 33, quantite 11, prix_unitaire 22 / montant_total 34, montant_verse 33, reste_a_payer 33 / mode_paiement 50, statut 50 / observations 100',
    module2:
      'code_abonnement 22, date_debut 22, date_echeance 22, nom_abonne 34 / telephone 25, immatriculation 25, formule 38, quantite 12 / prix_unitaire 34, montant_total 33, montant_verse 33 / reste_a_payer 50, statut 50 / observations 100',
    module3:
      'code_zone 22, designation 45, categorie 33 / cout_revient 34, prix_unitaire 33, marge_unitaire 33 / capacite_places 33, statut 67 / observations 100',
    module4:
      'numero_ronde 20, date_vacation 20, tranche_horaire 30, gardien_chef 30 / vehicules_pointes 17, etat_securite 50, statut 33 / observations 100',
    module5:
      'numero_piece 29, date_operation 28, type_operation 43 / libelle_operation 50, mode_paiement 25, montant_entree 25 / montant_sortie 50, statut 50 / observations 100',
  };

  it.each(MODULES.map((m) => [m.id, expectedRows[m.id]!]))('rows of %s', (moduleId, rows) => {
    const layout = formLayout(moduleById(moduleId).champs);
    const text = layout
      .map((row) => row.map((f) => `${f.cle} ${f.pourcentage}`).join(', '))
      .join(' / ');
    expect(text).toBe(rows);
    layout.forEach((row, index) => row.forEach((f) => expect(f.ligneIndex).toBe(index)));
  });

  it.each([
    [[30], [100]],
    [
      [20, 30, 50],
      [20, 30, 50],
    ],
    [
      [20, 20, 20],
      [34, 33, 33],
    ],
    [
      [30, 30, 30, 20],
      [28, 27, 27, 18],
    ],
  ])('percentages of weights %j', (weights, percentages) => {
    expect(rowPercentages(weights)).toEqual(percentages);
  });

  it.each([
    ['module1', ['numero_ticket', 'date_entree']],
    ['module2', ['date_debut', 'date_echeance', 'reste_a_payer', 'statut']],
    ['module3', []],
    ['module4', []],
    ['module5', ['numero_piece', 'date_operation']],
  ])('phone half columns of %s', (moduleId, halves) => {
    const columns = phoneColumns(moduleById(moduleId).champs, 'FCFA');
    expect(Object.keys(columns).filter((k) => columns[k] === 'half')).toEqual(halves);
    expect(Object.keys(columns)).toHaveLength(moduleById(moduleId).champs.length);
  });

  it.each([
    ['module1', 'numero_ticket Réf., date_entree Date, montant_total Total ticket'],
    ['module2', 'code_abonnement Réf., date_debut Date, montant_total Total dû'],
    ['module3', 'code_zone Code, designation Formule, cout_revient Coût'],
    ['module4', 'numero_ronde Réf., date_vacation Date, tranche_horaire Poste'],
    ['module5', 'numero_piece Réf., date_operation Date, montant_entree Entrée caisse'],
  ])('phone list columns of %s', (moduleId, columns) => {
    const narrow = narrowColumns(moduleById(moduleId));
    expect(narrow.map((c) => `${c.cle} ${c.libelleCourt}`).join(', ')).toBe(columns);
    expect(narrow[narrow.length - 1]!.align).toBe(moduleId === 'module4' ? 'left' : 'right');
    expect(narrow[1]!.align).toBe(moduleId === 'module3' ? 'left' : 'center');
  });
});
