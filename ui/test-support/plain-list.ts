/**
 * The displayed list's rules stated plainly, record by record, for the tests to hold the list
 * index to: status filter, search in every value and stable sort of the loaded order. The index
 * gets the same results at 100 000 records with precomputed texts and orders.
 */
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import {
  ALL_STATUSES,
  normaliseSearch,
  sortKeys,
  type SortDirection,
} from '../workspace/list-display';

/** Every property value of the record, system fields included, as one normalised text. */
function searchKeyOf(record: RecordValues): string {
  const parts: string[] = [];
  for (const name in record) {
    const value = record[name];
    parts.push(value === undefined || value === null ? '' : String(value));
  }
  return normaliseSearch(parts.join(' '));
}

export function filterRecords<T extends RecordValues>(
  records: readonly T[],
  status: string,
  search: string,
): T[] {
  const needle = normaliseSearch(search);
  const byStatus = status !== ALL_STATUSES && status !== '';
  if (!byStatus && needle === '') return records.slice();
  const kept: T[] = [];
  for (const record of records) {
    if (byStatus && String(record['statut'] ?? '') !== status) continue;
    if (needle !== '' && !searchKeyOf(record).includes(needle)) continue;
    kept.push(record);
  }
  return kept;
}

/** Stable sort of the loaded order: equal values keep their loaded order in both directions. */
export function sortRecords<T extends RecordValues>(
  module: ModuleDefinition,
  records: readonly T[],
  column: string,
  direction: SortDirection,
): T[] {
  if (!column) return records.slice();
  const factor = direction === 'asc' ? 1 : -1;
  const keys = sortKeys(module, records, column);
  const order = Array.from({ length: records.length }, (_, i) => i);
  order.sort((a, b) => (keys[a]! - keys[b]!) * factor || a - b);
  return order.map((i) => records[i]!);
}
