/**
 * The displayed list's rules stated plainly, record by record, for the tests to hold the list
 * index to: status filter (or what is left to pay), search of every word in the values and stable sort of the loaded order. The index
 * gets the same results at 100 000 records with precomputed texts and orders.
 */
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import {
  ALL_STATUSES,
  OWING_FILTER,
  owes,
  compactSearch,
  normaliseSearch,
  sortKeys,
  type SortDirection,
} from '../workspace/list-display';

/** Each property value of the record, system fields included, normalised, without separators. */
function searchValuesOf(record: RecordValues): string[] {
  const values: string[] = [];
  for (const name in record) {
    const value = record[name];
    const text = value === undefined || value === null ? '' : String(value);
    values.push(compactSearch(normaliseSearch(text)));
  }
  return values;
}

/**
 * A record is kept when each blank-separated word of the search, with its separators left out,
 * is found within one of its values, separators left out as well.
 */
export function filterRecords<T extends RecordValues>(
  records: readonly T[],
  status: string,
  search: string,
): T[] {
  const words = normaliseSearch(search)
    .split(/\s+/)
    .map(compactSearch)
    .filter((word) => word !== '');
  const byStatus = status !== ALL_STATUSES && status !== '';
  if (!byStatus && words.length === 0) return records.slice();
  const kept: T[] = [];
  for (const record of records) {
    if (byStatus && status === OWING_FILTER && !owes(record)) continue;
    if (byStatus && status !== OWING_FILTER && String(record['statut'] ?? '') !== status) continue;
    const values = searchValuesOf(record);
    if (!words.every((word) => values.some((value) => value.includes(word)))) continue;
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
