// The tariff grid read for a ticket: which tariffs belong to the ticket's zone and which of them
// prices it. A tariff belongs to the zone its "Formule / Zone du parc" starts with ("Zone C — …").
import { toNumber, type RecordValues } from '../core/catalogue';
import { text } from '../platform/text';
import { normaliseSearch } from './list-display';

/** Out of service: its places and its price are not offered. */
export const TARIFF_IN_MAINTENANCE = 'En entretien';

/**
 * The zone a text starts with, as a key: "c" for "Zone C — Passage journalier", "ZONE c: …" or
 * "Zone-C"; null when it does not start with "Zone", a blank, colon or hyphen, and a letter or
 * number.
 */
export function zoneKey(value: unknown): string | null {
  const match = /^zone[\s:-]+([a-z0-9]+)/.exec(normaliseSearch(text(value)));
  return match ? match[1]! : null;
}

/** Tariff categories that price monthly subscriptions, never a daily ticket. */
const SUBSCRIPTION_CATEGORIES = ['Abonnement mensuel résident', 'Abonnement mensuel commerçant'];

/** The tariff category a ticket asks for: its vehicle, or a prolonged night. */
export function ticketCategory(ticket: RecordValues): string {
  if (text(ticket['statut']) === 'Nuitée prolongée') return 'Nuitée sécurisée (18h-07h)';
  const vehicle = text(ticket['type_vehicule']);
  if (vehicle === 'Pick-up / 4x4' || vehicle === 'Camionnette / Utilitaire') {
    return 'Zone utilitaires / 4x4';
  }
  return 'Passage journalier';
}

/** Tariffs of a zone in service, whatever their category. */
export function zoneTariffs(zone: string, tariffs: readonly RecordValues[]): RecordValues[] {
  return tariffs.filter(
    (t) => text(t['statut']) !== TARIFF_IN_MAINTENANCE && zoneKey(t['designation']) === zone,
  );
}

const latestFirst = (a: RecordValues, b: RecordValues) =>
  text(b['modifie_le']).localeCompare(text(a['modifie_le']));

/**
 * The unit price the grid proposes for a ticket: the tariff of its zone, in service, that prices
 * daily tickets. When the zone has several, the ticket's category chooses (the latest changed of
 * those that fit); when it does not decide and their prices differ, nothing is proposed.
 */
export function proposedUnitPrice(
  ticket: RecordValues,
  tariffs: readonly RecordValues[],
): number | null {
  const zone = zoneKey(ticket['zone_place']);
  if (zone === null) return null;
  const daily = zoneTariffs(zone, tariffs).filter(
    (t) =>
      !SUBSCRIPTION_CATEGORIES.includes(text(t['categorie'])) &&
      text(t['prix_unitaire']).trim() !== '',
  );
  if (daily.length === 0) return null;
  const wanted = ticketCategory(ticket);
  const fitting = daily.filter((t) => text(t['categorie']) === wanted).sort(latestFirst);
  if (fitting.length > 0) return toNumber(fitting[0]!['prix_unitaire']);
  const prices = new Set(daily.map((t) => toNumber(t['prix_unitaire'])));
  return prices.size === 1 ? [...prices][0]! : null;
}
