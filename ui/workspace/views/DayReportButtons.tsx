// "Rapport du jour" of the day the takings card shows: the registers read at the click, the A4
// report made through the document pipeline (PDF or print).
import { useState } from 'preact/hooks';
import type { Structure } from '../../core/organisation';
import { useSubmitOnce } from '../../components/use-submit-once';
import { actionMessage, exportPdf } from '../../documents/pdf';
import { printDescription } from '../../documents/print';
import { dayReportDescription, type DayRegisters } from '../day-report';

export function DayReportButtons(props: {
  day: string;
  structure: Structure;
  readRegisters: () => Promise<DayRegisters>;
}) {
  const submit = useSubmitOnce();
  const [message, setMessage] = useState('');
  const run = (action: 'print' | 'export') =>
    submit.run(async () => {
      setMessage('Préparation du rapport du jour…');
      try {
        const description = dayReportDescription(
          props.day,
          await props.readRegisters(),
          props.structure,
        );
        const outcome =
          action === 'print'
            ? await printDescription(description)
            : await exportPdf(
                description,
                `Rapport-du-jour-${props.day.split('/').reverse().join('-')}`,
              );
        setMessage(actionMessage(action, 'portrait', outcome));
      } catch (error) {
        setMessage(actionMessage(action, 'portrait', { error }));
      }
    });
  return (
    <>
      <div class="kavori-actions">
        <button
          type="button"
          class="kavori-secondaire"
          disabled={submit.busy}
          onClick={() => void run('export')}
        >
          Rapport du jour PDF A4
        </button>
        <button
          type="button"
          class="kavori-secondaire"
          disabled={submit.busy}
          onClick={() => void run('print')}
        >
          Imprimer le rapport du jour
        </button>
      </div>
      {message && (
        <p class="kavori-recettes-detail" role="status" data-testid="rapport-message">
          {message}
        </p>
      )}
    </>
  );
}
