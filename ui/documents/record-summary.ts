// The short text of one record sent through WhatsApp: organisation and object in bold, then one
// line per filled field.
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import { isAmountField, moneyDisplay } from '../core/field-rules/numbers';

export interface SummaryIdentity {
  nomOrganisme: string;
  devise: string;
}

const isBlank = (value: unknown) =>
  value === undefined || value === null || String(value).trim() === '';

export function recordSummary(
  module: ModuleDefinition,
  record: RecordValues,
  structure: SummaryIdentity,
): string {
  const lines = [`*${structure.nomOrganisme} — ${module.objetCentral}*`];
  for (const field of module.champs) {
    const value = record[field.cle];
    if (isBlank(value)) continue;
    const text = isAmountField(field) ? moneyDisplay(value, structure.devise) : String(value);
    lines.push(`- ${field.libelle} : ${text}`);
  }
  return lines.join('\n');
}

export const SUMMARY_SENT_MESSAGE = 'WhatsApp ouvert avec le récapitulatif de la fiche.';
