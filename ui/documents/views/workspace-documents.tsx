import type { UseWorkspaceDocuments } from '../../workspace/document-slot';
import { ListDocumentButtons, RecordDocumentButtons } from './RecordDocumentButtons';
import { useDocuments } from './use-documents';

/** The documents of a module workspace: its buttons, preview, exports and prints. */
export const useWorkspaceDocuments: UseWorkspaceDocuments = (
  module,
  organisation,
  status,
  onMessage,
) => {
  const docs = useDocuments(module, organisation, status, onMessage);
  return {
    busy: docs.busy,
    exportSelection: docs.exportSelection,
    previewRecord: docs.previewRecord,
    printRecord: docs.printRecord,
    listButtons: (displayed, afterOrientation) => (
      <ListDocumentButtons docs={docs} displayed={displayed} afterOrientation={afterOrientation} />
    ),
    recordButtons: (record, phone) => (
      <RecordDocumentButtons docs={docs} record={record} phone={phone} />
    ),
    previewElement: docs.previewElement,
  };
};
