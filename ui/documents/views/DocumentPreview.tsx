import { useMemo } from 'preact/hooks';
import { A4Preview } from './A4Preview';
import { useSubmitOnce } from '../../components/use-submit-once';
import { shareFileName } from '../description';
import {
  describeRequest,
  exportRequest,
  printRequest,
  progressMessage,
  sendSummary,
  type DocumentRequest,
} from '../document-actions';
import { shareFile } from '../../platform/file-output';
import { MEDIA_TYPES } from '../../platform/media-types';
import { generatePdf } from '../pdf';
import type { Orientation } from '../preferences';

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
  const { request, onMessage } = props;
  const description = useMemo(() => describeRequest(request), [request]);
  const { run } = useSubmitOnce();
  const single = request.records.length === 1;

  const share = async () => {
    if (single) {
      onMessage(sendSummary(request.module, request.records[0]!, request.organisation));
      return;
    }
    onMessage('Préparation du partage PDF…');
    try {
      const pdf = await generatePdf(description, (f) => onMessage(progressMessage(f)));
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
    await run(async () => {
      onMessage(await exportRequest(request, (f) => onMessage(progressMessage(f)), openAfter));
    });
  };

  return (
    <A4Preview
      title={request.titre}
      description={description}
      kind={request.kind}
      orientation={request.orientation}
      onOrientation={props.onOrientation}
      onPrint={(onProgress) =>
        run(async () => {
          onMessage(await printRequest(request, onProgress));
        })
      }
      onSave={() => save(false)}
      onExternal={() => save(true)}
      onShare={share}
      onClose={props.onClose}
      status={props.status}
    />
  );
}
