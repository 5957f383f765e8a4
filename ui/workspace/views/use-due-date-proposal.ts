// A new subscription's "Date échéance" follows its start date and its months, until the user
// types a date of their own: only the date the form opened with, or one this form proposed, is
// replaced.
import { useEffect, useRef } from 'preact/hooks';
import type { ModuleDefinition } from '../../core/catalogue';
import { text } from '../../platform/text';
import { dueDate } from '../due-date';
import type { FormState, WorkspaceAction } from '../state';

const DUE = 'date_echeance';

export function useDueDateProposal(
  module: ModuleDefinition,
  form: FormState | null,
  dispatch: (action: WorkspaceAction) => void,
): void {
  const applies = module.table === 'abonnements_parking';
  const latest = useRef({ form, module, dispatch });
  latest.current = { form, module, dispatch };
  const mine = useRef<{ formId: string; value: string } | null>(null);
  const start = text(form?.values['date_debut']);
  const months = text(form?.values['quantite']);
  const formId = form?.recordId ?? null;
  useEffect(() => {
    const { form: open, module: mod, dispatch: send } = latest.current;
    if (!applies || !open || open.editing) return;
    const current = text(open.values[DUE]);
    if (mine.current?.formId !== open.recordId) {
      mine.current = { formId: open.recordId, value: current };
    }
    if (current.trim() !== '' && current !== mine.current.value) return;
    const due = dueDate(open.values['date_debut'], open.values['quantite']);
    if (due === null || due === current) return;
    mine.current = { formId: open.recordId, value: due };
    send({ type: 'proposition', cle: DUE, value: due, module: mod });
  }, [applies, formId, start, months]);
}
