// The cash book as the dashboard reads it: loaded once, then followed change by change (this
// window, another window, a phone through the principal) into the running day sums.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { RecordValues } from '../../core/catalogue';
import { text } from '../../platform/text';
import { CashLedger } from '../cash-takings';
import type { RecordGateway } from '../record-gateway';

export interface CashBook {
  /** Null until the first read. */
  ledger: CashLedger | null;
  /** Every entry by id, for the reads that need more than the day sums (a shift's close). */
  records: ReadonlyMap<string, RecordValues>;
  /** Grows at each change, for drawing. */
  revision: number;
  failed: boolean;
  /** Reads the whole book again (after a write of this screen where no change notice comes). */
  reload: () => void;
}

export function useCashBook(gateway: RecordGateway): CashBook {
  const [revision, setRevision] = useState(0);
  const [failed, setFailed] = useState(false);
  const ledger = useRef<CashLedger | null>(null);
  const records = useRef(new Map<string, RecordValues>());
  const source = useRef(gateway);
  source.current = gateway;
  const reading = useRef(0);

  const reload = () => {
    const ticket = ++reading.current;
    source.current
      .load()
      .then((all) => {
        if (ticket !== reading.current) return;
        records.current = new Map(all.map((r) => [text(r['id']), r]));
        ledger.current = new CashLedger(all);
        setFailed(false);
        setRevision((n) => n + 1);
      })
      .catch((error: unknown) => {
        console.error('Lecture de la caisse impossible', error);
        if (ticket === reading.current) setFailed(true);
      });
  };

  useEffect(() => {
    const reads = reading;
    reload();
    const stop = source.current.watch?.((change) => {
      if (change === null || ledger.current === null) {
        reload();
        return;
      }
      ledger.current.apply(change);
      for (const id of change.removed) records.current.delete(id);
      for (const r of change.changed) records.current.set(text(r['id']), r);
      setRevision((n) => n + 1);
    });
    return () => {
      // A read still running answers no one.
      reads.current++;
      stop?.();
    };
    // The gateway is read through its ref: the book is read once for the card's life.
  }, []);

  return { ledger: ledger.current, records: records.current, revision, failed, reload };
}
