// The park as it stands: cars inside per zone against the zone's places. A zone's capacity is the
// sum of "Places disponibles" of its tariffs in service; a car is inside while its ticket is
// parked. The count is kept per ticket, so that a change costs only the tickets it names.
import { toNumber, type RecordValues } from '../core/catalogue';
import { text } from '../platform/text';
import { TARIFF_IN_MAINTENANCE, zoneKey } from './tariff-grid';
import { isParked } from './ticket-exit';

/** A parked ticket whose zone names none of "Zone A", "Zone B"…: counted apart. */
export const UNKNOWN_ZONE = '';

export interface ZoneOccupancy {
  /** The zone's key ("c"), or UNKNOWN_ZONE. */
  zone: string;
  /** "Zone C", or "Zone non précisée". */
  name: string;
  inside: number;
  capacity: number;
  free: number;
  /** Whole percent of the places taken; null for a zone without places. */
  percent: number | null;
  full: boolean;
}

export const zoneName = (zone: string) =>
  zone === UNKNOWN_ZONE ? 'Zone non précisée' : `Zone ${zone.toUpperCase()}`;

/** Training records are never counted with the real ones. */
const isTraining = (record: RecordValues) => record['est_formation'] === true;

/** The zone a ticket occupies now, or null when it is not inside (left, or a training ticket). */
export function occupiedZone(ticket: RecordValues): string | null {
  if (isTraining(ticket) || !isParked(ticket)) return null;
  return zoneKey(ticket['zone_place']) ?? UNKNOWN_ZONE;
}

/** Places of each zone: the tariffs in service, their "Places disponibles" summed. */
export function zoneCapacities(tariffs: readonly RecordValues[]): Map<string, number> {
  const capacities = new Map<string, number>();
  for (const tariff of tariffs) {
    if (isTraining(tariff) || text(tariff['statut']) === TARIFF_IN_MAINTENANCE) continue;
    const zone = zoneKey(tariff['designation']);
    if (zone === null) continue;
    const places = toNumber(tariff['capacite_places']);
    capacities.set(zone, (capacities.get(zone) ?? 0) + (Number.isFinite(places) ? places : 0));
  }
  return capacities;
}

/**
 * One zone's line. A zone without declared places (no tariff in service gives it any) is never
 * marked full: its cars are shown, its capacity is unknown.
 */
export function zoneOccupancy(zone: string, inside: number, capacity: number): ZoneOccupancy {
  const full = capacity > 0 && inside >= capacity;
  return {
    zone,
    name: zoneName(zone),
    inside,
    capacity,
    free: Math.max(0, capacity - inside),
    percent: capacity > 0 ? Math.round((inside / capacity) * 100) : null,
    full,
  };
}

/**
 * The park per zone, in the zones' order: every zone with places, and every zone with a car
 * inside (the cars of a zone without a tariff in service are shown, never dropped).
 */
export function parkOccupancy(
  inside: ReadonlyMap<string, number>,
  tariffs: readonly RecordValues[],
): ZoneOccupancy[] {
  const capacities = zoneCapacities(tariffs);
  const zones = new Set([
    ...capacities.keys(),
    ...[...inside].filter(([, n]) => n > 0).map(([z]) => z),
  ]);
  return [...zones]
    .sort((a, b) => (a === UNKNOWN_ZONE ? 1 : b === UNKNOWN_ZONE ? -1 : a.localeCompare(b)))
    .map((zone) => zoneOccupancy(zone, inside.get(zone) ?? 0, capacities.get(zone) ?? 0));
}

/** The cars inside per zone, counted once from a list of tickets. */
export function countInside(tickets: readonly RecordValues[]): Map<string, number> {
  const tally = new ParkTally();
  tally.reset(tickets);
  return new Map(tally.inside());
}

/**
 * Cars inside per zone, kept up to date from the changes of the tickets: each ticket inside is
 * remembered with its zone, so a changed or removed ticket moves one count, whatever the size of
 * the register.
 */
export class ParkTally {
  private readonly zoneOf = new Map<string, string>();
  private readonly counts = new Map<string, number>();

  reset(tickets: readonly RecordValues[]): void {
    this.zoneOf.clear();
    this.counts.clear();
    for (const ticket of tickets) this.put(ticket);
  }

  /** The changed tickets as they are now, and the ids of those that left the register. */
  apply(changed: readonly RecordValues[], removed: readonly string[]): void {
    for (const id of removed) this.take(id);
    for (const ticket of changed) {
      this.take(text(ticket['id']));
      this.put(ticket);
    }
  }

  inside(): ReadonlyMap<string, number> {
    return this.counts;
  }

  private put(ticket: RecordValues) {
    const zone = occupiedZone(ticket);
    if (zone === null) return;
    this.zoneOf.set(text(ticket['id']), zone);
    this.counts.set(zone, (this.counts.get(zone) ?? 0) + 1);
  }

  private take(id: string) {
    const zone = this.zoneOf.get(id);
    if (zone === undefined) return;
    this.zoneOf.delete(id);
    const left = (this.counts.get(zone) ?? 1) - 1;
    if (left > 0) this.counts.set(zone, left);
    else this.counts.delete(zone);
  }
}

/**
 * The warning for a ticket saved into a full zone, or null. `others` are the tickets already
 * there (the one being saved is left out by its id, so an edit of a car already inside does not
 * count it twice). The save goes on: this only tells the guard.
 */
export function fullZoneWarning(
  ticket: RecordValues,
  others: readonly RecordValues[],
  tariffs: readonly RecordValues[],
): string | null {
  const zone = occupiedZone(ticket);
  if (zone === null || zone === UNKNOWN_ZONE) return null;
  const id = text(ticket['id']);
  let inside = 0;
  for (const other of others) {
    if (text(other['id']) !== id && occupiedZone(other) === zone) inside += 1;
  }
  const capacity = zoneCapacities(tariffs).get(zone) ?? 0;
  if (capacity <= 0 || inside < capacity) return null;
  return `Attention : ${zoneName(zone)} est complète (${inside} véhicule${inside > 1 ? 's' : ''} pour ${capacity} place${capacity > 1 ? 's' : ''}). Le ticket est enregistré quand même.`;
}
