import { describe, expect, it } from 'vitest';
import type { RecordValues } from '../core/catalogue';
import { proposedUnitPrice, ticketCategory, zoneKey } from './tariff-grid';

describe('zone of a text', () => {
  it.each([
    ['Zone C — Passage journalier', 'c'],
    ['Zone C — Ticket Journalier Voiture Tourisme (07h–19h)', 'c'],
    ['  zone  d: utilitaires', 'd'],
    ['ZONE-A', 'a'],
    ['Zoné B — accent', 'b'],
    ['Zone 2 bis', '2'],
    ['Zone CD — Double', 'cd'],
    ['Parking Zone C', null],
    ['Zonex', null],
    ['Zones A et B', null],
    ['Zone — sans lettre', null],
    ['', null],
    [undefined, null],
  ])('%j is zone %j', (value, key) => {
    expect(zoneKey(value)).toBe(key);
  });
});

describe('tariff category a ticket asks for', () => {
  it.each([
    [{ type_vehicule: 'Voiture tourisme', statut: 'Stationné (en cours)' }, 'Passage journalier'],
    [{ type_vehicule: 'Pick-up / 4x4' }, 'Zone utilitaires / 4x4'],
    [{ type_vehicule: 'Camionnette / Utilitaire' }, 'Zone utilitaires / 4x4'],
    [{ type_vehicule: 'Moto / Scooter' }, 'Passage journalier'],
    [{ type_vehicule: 'Pick-up / 4x4', statut: 'Nuitée prolongée' }, 'Nuitée sécurisée (18h-07h)'],
  ])('%j asks for %j', (ticket, category) => {
    expect(ticketCategory(ticket)).toBe(category);
  });
});

describe('unit price proposed by the grid', () => {
  const tariff = (
    designation: string,
    categorie: string,
    prix_unitaire: number | string,
    statut = 'Active',
    modifie_le = '2026-12-01T08:00:00.000Z',
  ): RecordValues => ({ designation, categorie, prix_unitaire, statut, modifie_le });
  const grid = [
    tariff('Zone C — Ticket journalier', 'Passage journalier', 1000),
    tariff('Zone C — Nuit', 'Nuitée sécurisée (18h-07h)', 1500, 'Quasi complète'),
    tariff('Zone B — Abonnement résident', 'Abonnement mensuel résident', 20000),
    tariff('Zone D — Utilitaires', 'Zone utilitaires / 4x4', 1500),
    tariff(
      'Zone D — Utilitaires (ancien)',
      'Zone utilitaires / 4x4',
      1200,
      'Active',
      '2025-01-01T00:00:00.000Z',
    ),
    tariff('Zone D — Voitures', 'Passage journalier', 800),
    tariff('Zone E — Fermée', 'Passage journalier', 700, 'En entretien'),
    tariff('Zone F — Seule', 'Zone utilitaires / 4x4', 600),
    tariff('Zone G — Un', 'Nuitée sécurisée (18h-07h)', 900),
    tariff('Zone G — Deux', 'Zone utilitaires / 4x4', 950),
    tariff('Zone H — Sans prix', 'Passage journalier', ''),
  ];
  const ticket = (
    zone_place: string,
    type_vehicule = 'Voiture tourisme',
    statut = 'Stationné (en cours)',
  ) => ({
    zone_place,
    type_vehicule,
    statut,
  });
  it.each([
    ["the zone's daily tariff", ticket('Zone C — Passage journalier'), 1000],
    [
      'the night tariff for a prolonged night',
      ticket('Zone C — Passage journalier', 'Voiture tourisme', 'Nuitée prolongée'),
      1500,
    ],
    [
      'the category decides, the latest changed first',
      ticket('Zone D — Utilitaires & 4x4', 'Pick-up / 4x4'),
      1500,
    ],
    ['the category decides for a car', ticket('Zone D — Utilitaires & 4x4'), 800],
    ['a monthly tariff never prices a ticket', ticket('Zone B — Résidents'), null],
    ['a tariff in maintenance is not offered', ticket('Zone E'), null],
    ['the only tariff of the zone, whatever the category', ticket('Zone F', 'Moto / Scooter'), 600],
    [
      'several prices the category does not choose between',
      ticket('Zone G', 'Moto / Scooter'),
      null,
    ],
    ['a tariff without a price', ticket('Zone H'), null],
    ['no tariff for the zone', ticket('Zone A — Commerçants'), null],
    ['no zone chosen', ticket(''), null],
  ])('%s', (_, values, price) => {
    expect(proposedUnitPrice(values, grid)).toBe(price);
  });
});
