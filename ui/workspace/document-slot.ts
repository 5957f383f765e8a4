// What the workspace shows of the documents feature. The application root hands it in, so the
// workspace never imports another feature's views.
import type { ComponentChildren } from 'preact';
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import type { Structure } from '../core/organisation';

export interface WorkspaceDocuments {
  busy: boolean;
  exportSelection(records: readonly RecordValues[]): Promise<void>;
  previewRecord(record: RecordValues): void;
  printRecord(record: RecordValues): void;
  /** The list toolbar's document controls; `afterOrientation` comes after the orientation. */
  listButtons(
    displayed: readonly RecordValues[],
    afterOrientation?: ComponentChildren,
  ): ComponentChildren;
  /** The record view's document buttons. */
  recordButtons(record: RecordValues, phone: boolean): ComponentChildren;
  /** The open A4 preview, if any. */
  previewElement: ComponentChildren;
}

/**
 * A hook the workspace calls once per render. It must be the same function for the life of a
 * workspace, as any hook.
 */
export type UseWorkspaceDocuments = (
  module: ModuleDefinition,
  organisation: Structure,
  status: string,
  onMessage: (message: string) => void,
) => WorkspaceDocuments;
