// The displayed list at scale. A year of tickets is 100 000 records: scanning 100 000 separate
// texts, or re-sorting them with the collation, on every keystroke would take several frames.
// The index keeps every record's normalised search text in one long text (one line per record),
// so that a search is a few native indexOf calls; sort keys are ranked once per column; the
// displayed list is then one walk over the sort order. Results equal those of `filterRecords` and
// `sortRecords` in list-model.ts, which state the rules plainly.
import type { ModuleDefinition, RecordValues } from '../catalogue';
import { ALL_STATUSES, normaliseSearch, sortKeys, type SortDirection } from './list-model';

const SEPARATOR = '\n';
const RECENT_SEARCHES = 32;

/**
 * Record indices in ascending key order, equal keys in loaded order. Each key is replaced by its
 * rank among the distinct keys and packed with the record index into one number, so that the
 * engine's native numeric sort does the work without calling back into script.
 */
export function stableAscending(keys: Float64Array): Int32Array {
  const n = keys.length;
  const distinct = Float64Array.from(new Set(keys)).sort();
  let factor = 1;
  while (factor <= n) factor *= 2;
  const packed = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    let low = 0;
    let high = distinct.length - 1;
    const key = keys[i]!;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (distinct[middle]! < key) low = middle + 1;
      else high = middle;
    }
    packed[i] = low * factor + i;
  }
  packed.sort();
  const order = new Int32Array(n);
  for (let p = 0; p < n; p += 1) order[p] = packed[p]! % factor;
  return order;
}

export interface Matches {
  needle: string;
  /** Record indices whose text holds the needle, in loaded order. */
  indices: Int32Array;
  /**
   * True when the search texts were still being built: only the records prepared so far were
   * looked at, and the search is made again once they are all built.
   */
  partial?: boolean;
}

/** Records whose search text is built in one slice of the background preparation. */
const SLICE = 1000;
/** Time one slice may take before the page gets the hand back (keystrokes, paint). */
const SLICE_BUDGET_MS = 6;

export class ListIndex<T extends RecordValues> {
  readonly records: readonly T[];
  private keyList: string[] | null = null;
  private joined = '';
  private starts = new Int32Array(1);
  // Search texts built so far by the background preparation, in record order.
  private readonly built: string[] = [];
  private building = false;
  private readonly statuses: string[];
  private readonly sortKeyCache = new Map<string, Float64Array>();
  private readonly ascendingCache = new Map<string, Int32Array>();
  private readonly sortedLists = new WeakMap<Int32Array, T[]>();
  // Searches typed again (a correction, a deleted letter) are answered from here.
  private readonly recentSearches = new Map<string, Matches>();

  constructor(
    private readonly module: ModuleDefinition,
    records: readonly T[],
  ) {
    this.records = records;
    this.statuses = records.map((r) =>
      r['statut'] === undefined || r['statut'] === null ? '' : String(r['statut']),
    );
  }

  /** The normalised search text of one record, on one line. */
  private keyOf(record: T): string {
    const parts: string[] = [];
    for (const name in record) {
      const value = record[name];
      parts.push(value === undefined || value === null ? '' : String(value));
    }
    // A line break inside a value must not end the record's line.
    return normaliseSearch(parts.join(' ')).replace(/\n/g, ' ');
  }

  /** Whether every search text is built. */
  get ready(): boolean {
    return this.keyList !== null;
  }

  /** Builds the search texts of up to `count` more records. */
  private buildSome(count: number): void {
    const end = Math.min(this.records.length, this.built.length + count);
    for (let i = this.built.length; i < end; i += 1) this.built.push(this.keyOf(this.records[i]!));
  }

  /** Builds every search text not built yet, then the joined text. */
  prepare(): void {
    if (this.keyList) return;
    this.buildSome(this.records.length);
    this.keyList = this.built;
    this.starts = new Int32Array(this.records.length + 1);
    let offset = 0;
    this.keyList.forEach((key, i) => {
      this.starts[i] = offset;
      offset += key.length + SEPARATOR.length;
    });
    this.starts[this.records.length] = offset;
    this.joined = this.keyList.join(SEPARATOR) + SEPARATOR;
    // Reading one character makes the engine flatten the joined text now rather than on the
    // first keystroke.
    this.joined.charCodeAt(this.joined.length >> 1);
  }

  /**
   * Builds the search texts in short slices once the list has been painted, giving the page the
   * hand between slices, so that a keystroke right after opening is answered at once (from the
   * records prepared so far). `onReady` is called once everything is built. Returns the
   * cancellation.
   */
  prepareInBackground(onReady: () => void): () => void {
    let cancelled = false;
    let timer = 0;
    this.building = true;
    const step = () => {
      if (cancelled) return;
      const until = performance.now() + SLICE_BUDGET_MS;
      while (this.built.length < this.records.length && performance.now() < until) {
        this.buildSome(SLICE);
      }
      if (this.built.length < this.records.length) {
        timer = window.setTimeout(step, 0);
        return;
      }
      this.prepare();
      onReady();
    };
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(step, 0);
    });
    return () => {
      cancelled = true;
      this.building = false;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }

  private get keys(): string[] {
    this.prepare();
    return this.keyList!;
  }

  private get text(): string {
    this.prepare();
    return this.joined;
  }

  get size(): number {
    return this.records.length;
  }

  /** Stable sort order (positions → record indices); no column keeps the loaded order. */
  order(column: string, direction: SortDirection): Int32Array {
    const n = this.records.length;
    if (!column) return Int32Array.from({ length: n }, (_, i) => i);
    let ascending = this.ascendingCache.get(column);
    let keys = this.sortKeyCache.get(column);
    if (!ascending || !keys) {
      keys = sortKeys(this.module, this.records, column);
      ascending = stableAscending(keys);
      this.sortKeyCache.set(column, keys);
      this.ascendingCache.set(column, ascending);
    }
    if (direction === 'asc') return ascending.slice();
    // Descending: runs of equal keys taken from the end, each run kept in loaded order.
    const descending = new Int32Array(n);
    let out = 0;
    let end = n;
    while (end > 0) {
      let start = end - 1;
      while (start > 0 && keys[ascending[start - 1]!] === keys[ascending[end - 1]!]) start -= 1;
      for (let p = start; p < end; p += 1) descending[out++] = ascending[p]!;
      end = start;
    }
    return descending;
  }

  /**
   * Records whose text holds the normalised needle. A needle that extends the previous one only
   * needs to look among the previous matches when those are few.
   */
  search(needle: string, previous: Matches | null): Matches {
    // While the background preparation runs, a search answers from what it has built so far;
    // otherwise the texts are built now.
    if (!this.keyList && this.building) return this.searchPrepared(needle);
    const cached = this.recentSearches.get(needle);
    if (cached) {
      // Most recently used last, so that the oldest is the first to go.
      this.recentSearches.delete(needle);
      this.recentSearches.set(needle, cached);
      return cached;
    }
    const found = this.find(needle, previous);
    this.recentSearches.set(needle, found);
    if (this.recentSearches.size > RECENT_SEARCHES) {
      this.recentSearches.delete(this.recentSearches.keys().next().value!);
    }
    return found;
  }

  /** A search made while the texts are being built: the records prepared so far only. */
  private searchPrepared(needle: string): Matches {
    const kept: number[] = [];
    this.built.forEach((key, i) => {
      if (key.includes(needle)) kept.push(i);
    });
    return { needle, indices: Int32Array.from(kept), partial: true };
  }

  private find(needle: string, previous: Matches | null): Matches {
    const n = this.records.length;
    if (
      previous &&
      !previous.partial &&
      needle.startsWith(previous.needle) &&
      previous.indices.length * 8 < n
    ) {
      const kept: number[] = [];
      for (const i of previous.indices) if (this.keys[i]!.includes(needle)) kept.push(i);
      return { needle, indices: Int32Array.from(kept) };
    }
    if (needle.includes(SEPARATOR)) {
      const kept: number[] = [];
      this.keys.forEach((key, i) => {
        if (key.includes(needle)) kept.push(i);
      });
      return { needle, indices: Int32Array.from(kept) };
    }
    const found = new Int32Array(n);
    let count = 0;
    const text = this.text;
    const starts = this.starts;
    let record = 0;
    let at = text.indexOf(needle, 0);
    while (at >= 0) {
      // Records are laid out in order: move forward to the one holding this position.
      while (starts[record + 1]! <= at) record += 1;
      found[count++] = record;
      at = text.indexOf(needle, starts[record + 1]!);
    }
    return { needle, indices: found.subarray(0, count) };
  }

  /** The displayed records: the sort order walked, keeping the status and the search matches. */
  displayed(order: Int32Array, status: string, matches: Matches | null): readonly T[] {
    const n = this.records.length;
    const byStatus = status !== ALL_STATUSES && status !== '';
    const everything = !matches || matches.needle === '' || matches.indices.length === n;
    if (!byStatus && everything) {
      // Nothing filtered out: the sorted list is shared between keystrokes.
      let sorted = this.sortedLists.get(order);
      if (!sorted) {
        sorted = Array.from(order, (i) => this.records[i]!);
        this.sortedLists.set(order, sorted);
      }
      return sorted;
    }
    let mark: Uint8Array | null = null;
    if (!everything) {
      mark = new Uint8Array(n);
      for (const i of matches!.indices) mark[i] = 1;
    }
    const shown: T[] = [];
    for (let p = 0; p < n; p += 1) {
      const i = order[p]!;
      if (mark && mark[i] === 0) continue;
      if (byStatus && this.statuses[i] !== status) continue;
      shown.push(this.records[i]!);
    }
    return shown;
  }
}
