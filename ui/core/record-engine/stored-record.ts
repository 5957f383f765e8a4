// What every writer and reader of the record engine shares: the shape of a stored business
// record and the check that a store name is one of the module stores.
import { isModuleStore, type ModuleStore, type RecordValues } from '../catalogue';
import { FrenchError } from '../database';

export interface StoredRecord extends RecordValues {
  id: string;
  op_uuid: string;
  version_enregistrement: number;
  cree_le: string;
  modifie_le: string;
  est_exemple: boolean;
  est_formation: boolean;
}

export class UnknownStoreError extends FrenchError {
  constructor(store: unknown) {
    super(`Table inconnue : « ${String(store)} ».`);
    this.name = 'UnknownStoreError';
  }
}

export function assertModuleStore(store: unknown): asserts store is ModuleStore {
  if (!isModuleStore(store)) throw new UnknownStoreError(store);
}
