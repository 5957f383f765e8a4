import { useMemo, useRef, useState } from 'preact/hooks';
import { A4Preview } from './A4Preview';
import { useSubmitOnce } from '../../components/use-submit-once';
import { shareFileName } from '../description';
import {
  describeRequest,
  describeRequestPaged,
  exportRequest,
  printRequest,
  progressMessage,
  sendSummary,
  tooLongList,
  tooLongMessage,
  type DocumentRequest,
} from '../document-actions';
import { shareFile } from '../../platform/file-output';
import { MEDIA_TYPES } from '../../platform/media-types';
import { generatePdf, MAX_REPORT_ROWS } from '../pdf';
import type { Orientation } from '../preferences';
import {
  checkPeriod,
  defaultPeriod,
  periodField,
  periodTyped,
  recordDays,
  recordsInPeriod,
  titleWithPeriod,
  type Period,
} from '../period';
import { PeriodBar } from './PeriodBar';

export interface DocumentPreviewProps {
  request: DocumentRequest;
  /** The workspace's message line, where outcomes are shown. */
  status: string;
  onMessage: (message: string) => void;
  /** The user chose another orientation for this kind of document. */
  onOrientation: (orientation: Orientation) => void;
  onClose: () => void;
}

/** The A4 preview of a workspace request, with its print, save and share actions. */
export function DocumentPreview(props: DocumentPreviewProps) {
  const { onMessage } = props;
  const whole = props.request;
  // A list report covers a period of the register's date field, typed in the preview.
  const field = whole.kind === 'liste' ? periodField(whole.module) : undefined;
  const days = useMemo(
    () => (field ? recordDays(whole.module, whole.records) : null),
    [field, whole.module, whole.records],
  );
  const [period, setPeriod] = useState<Period>(() =>
    days ? defaultPeriod(days, MAX_REPORT_ROWS) : { du: '', au: '' },
  );
  const check = checkPeriod(period);
  // While a date is being typed the last whole period stays shown.
  const lastBounds = useRef<{ from: number | null; to: number | null }>({ from: null, to: null });
  if (check.ok) lastBounds.current = { from: check.from, to: check.to };
  const { from, to } = lastBounds.current;
  const changePeriod = (side: keyof Period, text: string) =>
    setPeriod((current) => ({ ...current, [side]: text }));
  const request = useMemo<DocumentRequest>(
    () =>
      days
        ? {
            ...whole,
            records: recordsInPeriod(whole.records, days, from, to),
            titre: titleWithPeriod(whole.titre, from, to),
            fromPreview: true,
          }
        : { ...whole, fromPreview: true },
    [whole, days, from, to],
  );
  const description = useMemo(() => describeRequestPaged(request), [request]);
  const { run } = useSubmitOnce();
  const single = request.records.length === 1;
  const periodError = check.ok || !periodTyped(period) ? null : check.message;

  /** The period's fault, or its emptiness, refuses an action before it starts. */
  const refusal = () => {
    if (days && !check.ok) return check.message;
    if (days && request.records.length === 0) {
      return 'Aucun enregistrement dans la période choisie.';
    }
    return tooLongList(request) ? tooLongMessage(request) : null;
  };

  const share = async () => {
    const refused = refusal();
    if (refused) {
      onMessage(refused);
      return;
    }
    if (single) {
      onMessage(sendSummary(request.module, request.records[0]!, request.organisation));
      return;
    }
    onMessage('Préparation du partage PDF…');
    try {
      const pdf = await generatePdf(await describeRequest(request), (f) =>
        onMessage(progressMessage(f)),
      );
      const result = await shareFile({
        nomFichier: shareFileName(request.module.id, request.orientation),
        typeMedia: MEDIA_TYPES.pdf,
        contenuBase64: pdf.base64,
      });
      onMessage(result.message);
    } catch {
      onMessage('Partage PDF impossible.');
    }
  };

  const save = async (openAfter: boolean) => {
    const refused = refusal();
    if (refused) {
      onMessage(refused);
      return;
    }
    await run(async () => {
      onMessage(await exportRequest(request, (f) => onMessage(progressMessage(f)), openAfter));
    });
  };

  return (
    <A4Preview
      title={whole.titre}
      description={description}
      kind={request.kind}
      orientation={request.orientation}
      onOrientation={props.onOrientation}
      onPrint={(onProgress) => {
        const refused = refusal();
        if (refused) {
          onMessage(refused);
          return;
        }
        return run(async () => {
          onMessage(await printRequest(request, onProgress));
        });
      }}
      onSave={() => save(false)}
      onExternal={() => save(true)}
      onShare={share}
      onClose={props.onClose}
      status={props.status}
      periodBar={
        field &&
        days && (
          <PeriodBar
            label={field.libelle}
            period={period}
            onChange={changePeriod}
            count={request.records.length}
            total={whole.records.length}
            error={periodError}
          />
        )
      }
    />
  );
}
