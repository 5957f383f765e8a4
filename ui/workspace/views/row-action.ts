// A module's own action on one record ("Sortie" of a parked ticket), offered beside the generic
// ones in the list row, the phone's action sheet and the record view. Given by the workspace
// through context, so that the list pieces need not pass it down.
import { createContext } from 'preact';
import type { RecordValues } from '../../core/catalogue';

export interface RowAction {
  label: string;
  /** Whether the record offers it (its status, the account's rights). */
  offered: (record: RecordValues) => boolean;
  run: (record: RecordValues) => void;
}

export const RowActionContext = createContext<RowAction | null>(null);
