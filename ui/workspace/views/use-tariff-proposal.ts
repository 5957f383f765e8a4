// A ticket's "Tarif unitaire" proposed from the tariff grid as its zone, vehicle or status is
// chosen. What the user typed is theirs: only an empty price, or one this form proposed itself,
// is replaced.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import { text } from '../../platform/text';
import type { FormState, WorkspaceAction } from '../state';
import { proposedUnitPrice } from '../tariff-grid';

const PRICE = 'prix_unitaire';

export function useTariffProposal(
  module: ModuleDefinition,
  form: FormState | null,
  dispatch: (action: WorkspaceAction) => void,
  readTariffs: () => Promise<RecordValues[]>,
): void {
  const applies = module.table === 'entrees_parking';
  const formId = applies && form ? form.recordId : null;
  const latest = useRef({ form, module, dispatch, readTariffs });
  latest.current = { form, module, dispatch, readTariffs };
  // The grid is read once per opened form: a tariff changed meanwhile counts from the next one.
  const [grid, setGrid] = useState<{ formId: string; tariffs: RecordValues[] } | null>(null);
  useEffect(() => {
    if (formId === null) return;
    let live = true;
    latest.current
      .readTariffs()
      .then((tariffs) => {
        if (live) setGrid({ formId, tariffs });
      })
      // Without the grid the price is typed by hand, as before.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [formId]);
  const proposed = useRef<{ formId: string; value: unknown } | null>(null);
  const values = form?.values;
  const zone = text(values?.['zone_place']);
  const vehicle = text(values?.['type_vehicule']);
  const status = text(values?.['statut']);
  useEffect(() => {
    const { form: open, module: mod, dispatch: send } = latest.current;
    if (!open || !grid || grid.formId !== open.recordId) return;
    const current = open.values[PRICE];
    const mine = proposed.current?.formId === open.recordId ? proposed.current.value : undefined;
    const untouched = text(current).trim() === '' || (mine !== undefined && current === mine);
    if (!untouched) return;
    const price = proposedUnitPrice(open.values, grid.tariffs) ?? '';
    if (price === current) return;
    proposed.current = { formId: open.recordId, value: price };
    send({ type: 'proposition', cle: PRICE, value: price, module: mod });
  }, [grid, zone, vehicle, status]);
}
