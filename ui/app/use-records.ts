// The dashboard's record counts and the sample records.
import { useCallback, useRef, useState } from 'preact/hooks';
import type { KavoriDatabase } from '../core/database';
import { countRecords } from '../core/record-engine/reads';
import { generateSamples, removeSamples } from '../core/record-engine/samples';
import { logFailureDetail } from '../platform/text';
import { useSubmitOnce } from '../components/use-submit-once';

export function useRecordCounts(db: KavoriDatabase, initial: Record<string, number>) {
  const [counts, setCounts] = useState(initial);
  const latest = useRef(0);
  const recount = useCallback(async () => {
    const ticket = ++latest.current;
    try {
      const fresh = await countRecords(db);
      // Reads finish in any order: only the latest one started is shown.
      if (ticket === latest.current) setCounts(fresh);
    } catch (error) {
      // The dashboard keeps the last counts it could read.
      console.error('Comptage des fiches impossible', error);
    }
  }, [db]);
  return { counts, recount };
}

export type SampleAction = 'generate' | 'remove';

/** Generates or removes the sample records; `report` receives the French outcome and whether it succeeded. */
export function useSamples(db: KavoriDatabase, actor: string, afterwards: () => Promise<void>) {
  const { busy, run: once } = useSubmitOnce();
  const run = (action: SampleAction, report: (message: string, ok: boolean) => void) =>
    once(async () => {
      try {
        if (action === 'generate') {
          report(`${await generateSamples(db, actor)} exemples créés.`, true);
        } else {
          const n = await removeSamples(db, actor);
          report(`${n} exemples supprimés (vos fiches réelles sont préservées).`, true);
        }
      } catch (error) {
        report(
          logFailureDetail(
            action === 'generate'
              ? 'Création des exemples impossible. Veuillez réessayer.'
              : 'Suppression des exemples impossible. Veuillez réessayer.',
            error,
          ),
          false,
        );
      } finally {
        await afterwards();
      }
    });
  return { busy, run };
}
