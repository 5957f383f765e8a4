import type { ComponentChildren } from 'preact';
import type { RecordValues } from '../../core/catalogue';
import { OrientationChooser } from './OrientationChooser';
import type { DocumentsHandle } from './use-documents';

/**
 * The record view's document buttons: orientation, A4 preview, print, PDF export (on phones the
 * internal preview instead) and the WhatsApp summary.
 */
export function RecordDocumentButtons(props: {
  docs: DocumentsHandle;
  record: RecordValues;
  phone: boolean;
}) {
  const { docs, record, phone } = props;
  return (
    <div class="kavori-fiche-documents">
      <OrientationChooser
        compact
        kind="fiche"
        testIdPrefix="orientation-fiche"
        value={docs.orientations.fiche}
        onChange={docs.setRecordOrientation}
      />
      <button
        type="button"
        class="kavori-bouton-secondaire"
        onClick={() => docs.previewRecord(record)}
      >
        Aperçu
      </button>
      <button
        type="button"
        class="kavori-bouton-secondaire"
        onClick={() => docs.printRecord(record)}
      >
        Imprimer
      </button>
      {phone ? (
        <button
          type="button"
          class="kavori-bouton-secondaire"
          onClick={() => docs.previewRecord(record)}
        >
          PDF interne
        </button>
      ) : (
        <button
          type="button"
          class="kavori-bouton-secondaire"
          disabled={docs.busy}
          onClick={() => void docs.exportRecord(record)}
        >
          Exporter PDF
        </button>
      )}
      <button
        type="button"
        class="kavori-bouton-secondaire"
        onClick={() => docs.sendSummary(record)}
      >
        WhatsApp
      </button>
    </div>
  );
}

/**
 * The list toolbar's document controls: orientation, preview of the displayed list, blank form;
 * `afterOrientation` comes between the orientation and the preview.
 */
export function ListDocumentButtons(props: {
  docs: DocumentsHandle;
  displayed: readonly RecordValues[];
  afterOrientation?: ComponentChildren;
}) {
  const { docs, displayed } = props;
  return (
    <>
      <OrientationChooser
        compact
        kind="liste"
        testIdPrefix="orientation-liste"
        value={docs.orientations.liste}
        onChange={docs.setListOrientation}
      />
      {props.afterOrientation}
      <button
        type="button"
        class="kavori-bouton-secondaire"
        disabled={displayed.length === 0}
        onClick={() => docs.previewList(displayed)}
      >
        Aperçu
      </button>
      <button
        type="button"
        class="kavori-bouton-secondaire"
        disabled={docs.busy}
        onClick={() => void docs.blankForm()}
      >
        Fiche vierge
      </button>
    </>
  );
}
