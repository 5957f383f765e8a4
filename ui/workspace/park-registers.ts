// What the dashboard's park cards read: the tickets, the tariffs and the subscriptions, from this
// device's engine or another device's gateway (a phone reads the snapshot it holds), kept between
// changes: a change notice names its records, and only those are looked at.
import type { RecordValues } from '../core/catalogue';
import type { KavoriDatabase } from '../core/database';
import { assertModuleStore } from '../core/record-engine/stored-record';
import { ParkTally, parkOccupancy, type ZoneOccupancy } from './park-now';
import { principalGateway, type RecordGateway, type RecordsChange } from './record-gateway';
import { SubscriptionsHeld, TicketsToChase, chaseSummary, type ChaseSummary } from './to-chase';

/** One register's records, read whole, and its change notices (null: read it again). */
export interface ParkSource {
  load(store: string): Promise<RecordValues[]>;
  watch(store: string, onChange: (change: RecordsChange | null) => void): () => void;
}

/**
 * The real records of this device (never the training ones), in the store's order: the cards
 * count, so the list's sort is not paid for.
 */
export function principalParkSource(db: KavoriDatabase): ParkSource {
  return {
    async load(store) {
      assertModuleStore(store);
      const rows = await db.getAll(store);
      return rows.filter((r) => r['est_formation'] !== true) as RecordValues[];
    },
    watch: (store, onChange) => principalGateway(db, store, '', false).watch!(onChange),
  };
}

/** The records another device's gateways give. */
export function gatewayParkSource(gatewayFor: (store: string) => RecordGateway): ParkSource {
  return {
    load: (store) => gatewayFor(store).load(),
    watch: (store, onChange) => gatewayFor(store).watch?.(onChange) ?? (() => undefined),
  };
}

export const TICKETS_STORE = 'entrees_parking';
export const SUBSCRIPTIONS_STORE = 'abonnements_parking';
export const TARIFFS_STORE = 'tarifs_places';

/** The registers as the cards need them, kept between changes. */
export class ParkRegisters {
  readonly tally = new ParkTally();
  readonly unpaid = new TicketsToChase();
  readonly subscriptions = new SubscriptionsHeld();
  tariffs: RecordValues[] = [];

  reset(store: string, records: readonly RecordValues[]): void {
    if (store === TICKETS_STORE) {
      this.tally.reset(records);
      this.unpaid.reset(records);
    } else if (store === SUBSCRIPTIONS_STORE) this.subscriptions.reset(records);
    else this.tariffs = records.filter((t) => t['est_formation'] !== true);
  }

  /** False when the change cannot be applied in place (the tariffs, read again whole). */
  apply(store: string, change: RecordsChange): boolean {
    if (store === TICKETS_STORE) {
      this.tally.apply(change.changed, change.removed);
      this.unpaid.apply(change.changed, change.removed);
      return true;
    }
    if (store === SUBSCRIPTIONS_STORE) {
      this.subscriptions.apply(change.changed, change.removed);
      return true;
    }
    return false;
  }

  occupancy(): ZoneOccupancy[] {
    return parkOccupancy(this.tally.inside(), this.tariffs);
  }

  /** Whom to chase on `today`: the `limit` most pressing, the count and what is owed. */
  toChase(today: Date, limit: number): ChaseSummary {
    return chaseSummary(this.unpaid, this.subscriptions.records(), today, limit);
  }
}
