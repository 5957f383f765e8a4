import { describe, expect, it } from 'vitest';
import { findModuleById } from '../core/catalogue';
import { recordSummary } from './record-summary';

const module1 = findModuleById('module1')!;
const identity = { nomOrganisme: 'Parc Nord', devise: 'FCFA' };

describe('recordSummary', () => {
  it('heads with organisation and object in bold, then filled fields in definition order', () => {
    const text = recordSummary(
      module1,
      {
        immatriculation: 'AB-123-CD',
        numero_ticket: 'ENT-2026-0001',
        prix_unitaire: 1500,
        montant_total: 3000,
        montant_verse: 0,
        observations: '   ',
        conducteur: '',
        quantite: 2,
      },
      identity,
    );
    expect(text.split('\n')).toEqual([
      '*Parc Nord — Ticket stationnement*',
      '- N° ticket : ENT-2026-0001',
      '- Immatriculation : AB-123-CD',
      '- Jours / Tranches : 2',
      '- Tarif unitaire : 1\u00a0500 FCFA',
      '- Total ticket : 3\u00a0000 FCFA',
      '- Montant encaissé : 0 FCFA',
    ]);
  });

  it('uses the structure currency for amounts', () => {
    const text = recordSummary(
      module1,
      { prix_unitaire: '2500.4' },
      { nomOrganisme: 'P', devise: 'CDF' },
    );
    expect(text).toBe('*P — Ticket stationnement*\n- Tarif unitaire : 2\u00a0500 CDF');
  });
});
