// The dashboard's park cards' data: each register read once, then kept from its change notices (a
// notice without names reads that register again).
import { useEffect, useState } from 'preact/hooks';
import type { ZoneOccupancy } from '../park-now';
import {
  ParkRegisters,
  SUBSCRIPTIONS_STORE,
  TARIFFS_STORE,
  TICKETS_STORE,
  type ParkSource,
} from '../park-registers';
import type { ChaseSummary } from '../to-chase';

export interface ParkView {
  /** False until every register has been read once. */
  ready: boolean;
  occupancy: ZoneOccupancy[];
  toChase: ChaseSummary;
  /** A register could not be read: the cards say so rather than show wrong figures. */
  failed: boolean;
}

/** Lines shown in "À relancer"; the lists filtered on what is left to pay show them all. */
export const CHASE_SHOWN = 8;

const EMPTY: ParkView = {
  ready: false,
  occupancy: [],
  toChase: { top: [], count: 0, owed: 0 },
  failed: false,
};

const STORES = [TICKETS_STORE, TARIFFS_STORE, SUBSCRIPTIONS_STORE];

export function useParkRegisters(source: ParkSource): ParkView {
  const [view, setView] = useState<ParkView>(EMPTY);
  useEffect(() => {
    const current = new ParkRegisters();
    let live = true;
    const seen = new Set<string>();
    const reading = new Set<string>();
    // Registers changed while being read: the read may have missed the change, so it is read again.
    const stale = new Set<string>();
    // The cards' figures, worked out once per change (the chase list judges the dates today).
    const show = () => {
      if (!live || seen.size < STORES.length) return;
      setView({
        ready: true,
        failed: false,
        occupancy: current.occupancy(),
        toChase: current.toChase(new Date(), CHASE_SHOWN),
      });
    };
    const read = (store: string): Promise<void> => {
      reading.add(store);
      return source
        .load(store)
        .then((records) => {
          reading.delete(store);
          if (!live) return;
          current.reset(store, records);
          if (stale.delete(store)) return void read(store);
          seen.add(store);
          show();
        })
        .catch((error: unknown) => {
          console.error('Lecture du registre impossible pour le tableau de bord :', error);
          if (live) setView({ ...EMPTY, failed: true });
        });
    };
    const stops = STORES.map((store) =>
      source.watch(store, (change) => {
        if (!live) return;
        if (reading.has(store)) return void stale.add(store);
        if (change && current.apply(store, change)) show();
        else void read(store);
      }),
    );
    for (const store of STORES) void read(store);
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [source]);
  return view;
}
