import { describe, expect, it } from 'vitest';
import { frenchDate } from '../core/catalogue';
import { mod, samplesOf } from '../test-support/module-samples';
import { editFormValues, newFormValues, validateForm, valuesToSave } from './form-values';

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
