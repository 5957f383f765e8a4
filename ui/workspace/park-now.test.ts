import { describe, expect, it } from 'vitest';
import type { RecordValues } from '../core/catalogue';
import { ParkTally, countInside, fullZoneWarning, parkOccupancy, zoneCapacities } from './park-now';

const tariff = (designation: string, places: number, statut = 'Active'): RecordValues => ({
  designation,
  capacite_places: places,
  statut,
});
const ticket = (id: string, zone: string, statut = 'Stationné (en cours)', more = {}) => ({
  id,
  zone_place: zone,
  statut,
  ...more,
});

const grid = [
  tariff('Zone C — Passage journalier', 2),
  tariff('Zone C — Nuitée sécurisée', 1),
  tariff('Zone C — Auvent', 5, 'En entretien'),
  tariff('ZONE d: utilitaires', 3, 'Complète'),
  tariff('Grille générale', 40),
  tariff('Zone A — Commerçants', 0),
];

describe('zone capacities', () => {
  it('sum the places of the tariffs in service of each zone, the ones in maintenance left out', () => {
    expect(Object.fromEntries(zoneCapacities(grid))).toEqual({ c: 3, d: 3, a: 0 });
  });
  it('leave out training tariffs and read unusable places as none', () => {
    const caps = zoneCapacities([
      { ...tariff('Zone B — x', 9), est_formation: true },
      tariff('Zone B — y', Number.NaN),
      { designation: 'Zone B — z', capacite_places: '4', statut: 'Active' },
    ]);
    expect(Object.fromEntries(caps)).toEqual({ b: 4 });
  });
});

describe('occupancy of the park', () => {
  it.each<[string, RecordValues[], Record<string, [number, number, number, boolean]>]>([
    ['an empty park', [], { a: [0, 0, 0, false], c: [0, 3, 3, false], d: [0, 3, 3, false] }],
    [
      'parked and prolonged nights count, cars that left and unpaid exits do not',
      [
        ticket('1', 'Zone C — Passage journalier'),
        ticket('2', 'Zone C — Passage journalier', 'Nuitée prolongée'),
        ticket('3', 'Zone C — Passage journalier', 'Sorti & Réglé'),
        ticket('4', 'Zone D — Utilitaires & 4x4', 'Impayé / Incident'),
      ],
      { a: [0, 0, 0, false], c: [2, 3, 1, false], d: [0, 3, 3, false] },
    ],
    [
      'a zone at 100 % is full; over capacity shows no negative free places',
      [
        ticket('1', 'Zone C — a'),
        ticket('2', 'Zone C — b'),
        ticket('3', 'Zone C — c'),
        ticket('4', 'Zone C — d'),
        ticket('5', 'Zone D — x'),
      ],
      { a: [0, 0, 0, false], c: [4, 3, 0, true], d: [1, 3, 2, false] },
    ],
    [
      'a car in a zone without places is shown, never full; an unknown zone is shown apart; training never counts',
      [
        ticket('1', 'Zone A — Commerçants'),
        ticket('2', 'Parking du fond'),
        ticket('3', 'Zone D — x', 'Stationné (en cours)', { est_formation: true }),
      ],
      { a: [1, 0, 0, false], c: [0, 3, 3, false], d: [0, 3, 3, false], '': [1, 0, 0, false] },
    ],
  ])('%s', (_, tickets, expected) => {
    const rows = parkOccupancy(countInside(tickets), grid);
    expect(
      Object.fromEntries(rows.map((r) => [r.zone, [r.inside, r.capacity, r.free, r.full]])),
    ).toEqual(expected);
    expect(rows.map((r) => r.zone)).toEqual(
      Object.keys(expected).sort((a, b) => (a === '' ? 1 : b === '' ? -1 : a.localeCompare(b))),
    );
  });

  it('names zones and gives the percent taken', () => {
    const rows = parkOccupancy(countInside([ticket('1', 'Zone C — a'), ticket('2', 'x')]), grid);
    expect(rows.map((r) => [r.name, r.percent])).toEqual([
      ['Zone A', null],
      ['Zone C', 33],
      ['Zone D', 0],
      ['Zone non précisée', null],
    ]);
  });
});

describe('the running count of cars inside', () => {
  it('follows each change as a full recount would', () => {
    const tally = new ParkTally();
    let tickets: RecordValues[] = [
      ticket('1', 'Zone C — a'),
      ticket('2', 'Zone C — a', 'Nuitée prolongée'),
      ticket('3', 'Zone D — a'),
    ];
    tally.reset(tickets);
    const steps: [RecordValues[], string[]][] = [
      [[ticket('1', 'Zone C — a', 'Sorti & Réglé')], []],
      [[ticket('3', 'Zone C — a')], []],
      [[ticket('4', 'Zone A — a'), ticket('4', 'Zone A — a')], []],
      [[], ['2', 'inconnu']],
      [[ticket('5', 'Zone D — a', 'Stationné (en cours)', { est_formation: true })], []],
      [[ticket('1', 'Zone C — a')], ['4']],
    ];
    for (const [changed, removed] of steps) {
      tally.apply(changed, removed);
      const byId = new Map(tickets.map((t) => [String(t['id']), t]));
      for (const id of removed) byId.delete(id);
      for (const t of changed) byId.set(String(t['id']), t);
      tickets = [...byId.values()];
      expect(new Map(tally.inside())).toEqual(countInside(tickets));
    }
    expect(Object.fromEntries(tally.inside())).toEqual({ c: 2 });
  });
});

describe('saving a ticket into a full zone', () => {
  const inside = [ticket('1', 'Zone C — a'), ticket('2', 'Zone C — b'), ticket('3', 'Zone C — c')];
  it.each<[string, RecordValues, RecordValues[], string | null]>([
    [
      'a new car into a full zone is warned of',
      ticket('9', 'Zone C — Passage journalier'),
      inside,
      'Attention : Zone C est complète (3 véhicules pour 3 places). Le ticket est enregistré quand même.',
    ],
    ['a zone with a free place says nothing', ticket('9', 'Zone C — x'), inside.slice(1), null],
    ['an edit of a car already inside is not counted twice', inside[0]!, inside, null],
    ['a car leaving says nothing', ticket('9', 'Zone C — x', 'Sorti & Réglé'), inside, null],
    ['a zone without known places says nothing', ticket('9', 'Zone B — x'), [], null],
  ])('%s', (_, saved, others, expected) => {
    expect(fullZoneWarning(saved, others, grid)).toBe(expected);
  });
});
