// The workspace's write actions as small functions over their inputs: each returns what the
// screen must show, and writes only through the gateway.
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import type { Rights } from '../core/rights';
import { validateForm, valuesToSave } from './form-values';
import type { RecordGateway } from './record-gateway';
import { numericRefusal } from '../core/field-rules/numbers';

export const NEW_REFUSED = "Rôle Lecteur : la création d'enregistrements n'est pas autorisée.";
export const EDIT_REFUSED = "Rôle Lecteur : la modification n'est pas autorisée.";
export const SAVE_REFUSED = 'Rôle Lecteur : enregistrement refusé (lecture seule).';
export const DELETE_REFUSED = "Votre rôle ne permet pas la suppression d'enregistrements.";

export type SaveAction =
  | { kind: 'refuse'; message: string }
  | { kind: 'invalide'; errors: Record<string, string> }
  | { kind: 'echec'; message: string; conflict: boolean }
  | { kind: 'enregistre'; record: RecordValues; message: string };

/** The identity of one opened form, and the texts its numeric inputs refused. */
export interface FormOperation {
  recordId: string;
  opUuid: string;
  refused?: Readonly<Record<string, string>>;
}

export async function saveFormAction(
  module: ModuleDefinition,
  rights: Rights,
  gateway: RecordGateway,
  formValues: RecordValues,
  editing: { id: string; version: number } | null,
  operation?: FormOperation,
): Promise<SaveAction> {
  if (!rights.peutEcrire) return { kind: 'refuse', message: SAVE_REFUSED };
  const errors = validateForm(module, formValues);
  // A numeric input still showing a text it could not read would otherwise save the value it
  // held before: the save waits until the text is corrected.
  for (const [cle, typed] of Object.entries(operation?.refused ?? {})) {
    const type = module.champs.find((field) => field.cle === cle)?.type ?? 'montant';
    errors[cle] ??= numericRefusal(typed, type);
  }
  if (Object.keys(errors).length > 0) return { kind: 'invalide', errors };
  const result = await gateway.save(
    valuesToSave(module, formValues, editing?.id ?? operation?.recordId, operation?.opUuid),
    editing?.version,
  );
  if (!result.ok) {
    return {
      kind: 'echec',
      message: result.message || 'Enregistrement non appliqué.',
      conflict: result.conflict === true,
    };
  }
  return {
    kind: 'enregistre',
    record: result.record,
    message:
      result.message ||
      (editing ? 'Modifications enregistrées.' : 'Enregistrement créé avec succès.'),
  };
}

export type DeleteAction =
  | { kind: 'refuse'; message: string }
  | { kind: 'echec'; message: string }
  | { kind: 'supprime'; ids: string[]; message: string };

export async function deleteAction(
  rights: Rights,
  gateway: RecordGateway,
  ids: readonly string[],
): Promise<DeleteAction> {
  if (!rights.peutSupprimer) return { kind: 'refuse', message: DELETE_REFUSED };
  const result = await gateway.remove(ids);
  if (!result.ok) return { kind: 'echec', message: result.message };
  return {
    kind: 'supprime',
    ids: [...ids],
    message: `${ids.length} élément(s) supprimé(s) définitivement.`,
  };
}
