// The record form's values: a new record's defaults, an existing record's fields, validation and
// what a save writes.
import {
  autoValue,
  compute,
  frenchDate,
  toNumber,
  type ModuleDefinition,
  type RecordValues,
} from '../core/catalogue';
import { checkDateStrict } from '../core/field-rules/dates';
import { text as textOf } from '../platform/text';

const isEmpty = (value: unknown) =>
  value === undefined || value === null || textOf(value).trim() === '';

/** A new record's form: the draft, completed with automatic values, today, first options. */
export function newFormValues(
  module: ModuleDefinition,
  draft: RecordValues,
  now: Date = new Date(),
): RecordValues {
  const values: RecordValues = {};
  for (const field of module.champs) {
    const drafted = draft[field.cle];
    if (!isEmpty(drafted)) {
      values[field.cle] = drafted;
      continue;
    }
    const auto = autoValue(field, now);
    if (auto !== undefined) values[field.cle] = auto;
    else if (field.type === 'date') values[field.cle] = frenchDate(now);
    else if ((field.type === 'select' || field.type === 'statut') && field.options?.length)
      values[field.cle] = field.options[0];
    else values[field.cle] = '';
  }
  return compute(module, values);
}

/** An existing record's form: every field of the module (empty when missing) and its id. */
export function editFormValues(module: ModuleDefinition, record: RecordValues): RecordValues {
  const values: RecordValues = { id: record['id'] };
  for (const field of module.champs) values[field.cle] = record[field.cle] ?? '';
  return values;
}

export function validateForm(
  module: ModuleDefinition,
  formValues: RecordValues,
): Record<string, string> {
  const values = compute(module, formValues);
  const errors: Record<string, string> = {};
  for (const field of module.champs) {
    const value = values[field.cle];
    if (field.obligatoire && isEmpty(value)) {
      errors[field.cle] = `Le champ « ${field.libelle} » est obligatoire.`;
      continue;
    }
    if (isEmpty(value)) continue;
    if (field.type === 'date') {
      const check = checkDateStrict(textOf(value));
      if (!check.ok) errors[field.cle] = check.message;
    } else if ((field.type === 'entier' || field.type === 'montant') && toNumber(value) < 0) {
      errors[field.cle] = `Le champ « ${field.libelle} » ne peut pas être négatif.`;
    }
  }
  return errors;
}

/**
 * What a save writes: form values with computed fields, never a sample, under the form's record id
 * and operation id. Stamps carried over from a stored record are dropped: its last `op_uuid` would
 * make the engine take the save for a replay of that operation.
 */
export function valuesToSave(
  module: ModuleDefinition,
  formValues: RecordValues,
  recordId?: string,
  opUuid?: string,
): RecordValues {
  const values: RecordValues = { ...compute(module, formValues), est_exemple: false };
  for (const stamp of ['version_enregistrement', 'cree_le', 'modifie_le', 'est_formation'])
    delete values[stamp];
  if (recordId) values['id'] = recordId;
  else delete values['id'];
  if (opUuid) values['op_uuid'] = opUuid;
  else delete values['op_uuid'];
  return values;
}
