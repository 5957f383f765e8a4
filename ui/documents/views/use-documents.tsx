import { useMemo, useState } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { Structure } from '../../core/organisation';
import {
  blankFormOrientation,
  listReportTitle,
  recordSheetTitle,
  selectionTitle,
} from '../description';
import type { DocumentKindBuilt } from '../description';
import {
  exportBlankForm,
  exportRequest,
  printRequest,
  progressMessage,
  sendSummary,
  type DocumentRequest,
} from '../document-actions';
import { DocumentPreview } from './DocumentPreview';
import { useSubmitOnce } from '../../components/use-submit-once';
import { orientationOf, rememberOrientation, type Orientation } from '../preferences';

interface PreviewRequest {
  titre: string;
  records: readonly RecordValues[];
  kind: DocumentKindBuilt;
}

/**
 * The document side of a module workspace: its list and record-sheet orientations (read when the
 * module opens), the A4 preview it holds, and the actions of its document buttons. Every outcome
 * goes to `onMessage`, the workspace's message line.
 */
export function useDocuments(
  module: ModuleDefinition,
  organisation: Structure,
  status: string,
  onMessage: (message: string) => void,
) {
  const [orientations, setOrientations] = useState(() => ({
    liste: orientationOf('liste'),
    fiche: orientationOf('fiche'),
  }));
  const [listChanged, setListChanged] = useState(false);
  const [preview, setPreview] = useState<PreviewRequest | null>(null);
  // One document at a time, whichever button started it.
  const { busy, run } = useSubmitOnce();

  const request = (
    records: readonly RecordValues[],
    kind: DocumentKindBuilt,
    titre: string,
  ): DocumentRequest => ({
    module,
    organisation,
    records,
    kind,
    orientation: orientations[kind],
    titre,
  });

  const setOrientation = (kind: DocumentKindBuilt, orientation: Orientation) => {
    rememberOrientation(kind, orientation);
    setOrientations((current) => ({ ...current, [kind]: orientation }));
    if (kind === 'liste') setListChanged(true);
  };

  const exportRecords = async (
    records: readonly RecordValues[],
    kind: DocumentKindBuilt,
    titre: string,
  ) => {
    await run(async () => {
      onMessage(progressMessage(0));
      onMessage(
        await exportRequest(request(records, kind, titre), (f) => onMessage(progressMessage(f))),
      );
    });
  };

  const previewRequest = useMemo(
    () =>
      preview && {
        module,
        organisation,
        records: preview.records,
        kind: preview.kind,
        orientation: orientations[preview.kind],
        titre: preview.titre,
      },
    [preview, module, organisation, orientations],
  );

  return {
    orientations,
    busy,
    setListOrientation: (o: Orientation) => setOrientation('liste', o),
    setRecordOrientation: (o: Orientation) => setOrientation('fiche', o),
    /** "Aperçu" of the displayed list. */
    previewList: (records: readonly RecordValues[]) =>
      setPreview({ titre: listReportTitle(module), records: [...records], kind: 'liste' }),
    /** "Aperçu" of one record. */
    previewRecord: (record: RecordValues) =>
      setPreview({ titre: recordSheetTitle(module), records: [record], kind: 'fiche' }),
    exportRecord: (record: RecordValues) =>
      exportRecords([record], 'fiche', recordSheetTitle(module)),
    exportSelection: (records: readonly RecordValues[]) =>
      exportRecords(records, 'liste', selectionTitle(module)),
    printRecord: (record: RecordValues) =>
      run(async () => {
        onMessage(await printRequest(request([record], 'fiche', recordSheetTitle(module))));
      }),
    blankForm: async () => {
      await run(async () => {
        onMessage(progressMessage(0));
        const orientation = blankFormOrientation(
          orientationOf('vierge'),
          listChanged,
          orientations.liste,
        );
        onMessage(await exportBlankForm(module, organisation, orientation));
      });
    },
    sendSummary: (record: RecordValues) => onMessage(sendSummary(module, record, organisation)),
    previewElement: preview && previewRequest && (
      <DocumentPreview
        request={previewRequest}
        status={status}
        onMessage={onMessage}
        onOrientation={(o) => setOrientation(preview.kind, o)}
        onClose={() => setPreview(null)}
      />
    ),
  };
}

export type DocumentsHandle = ReturnType<typeof useDocuments>;
