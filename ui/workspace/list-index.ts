// The displayed list at scale. A year of tickets is 100 000 records: scanning 100 000 separate
// texts, or re-sorting them with the collation, on every keystroke would take several frames.
// The index keeps every record's normalised search text in one long text (one line per record),
// so that a search is a few native indexOf calls per word, the words' matches then intersected; sort keys are ranked once per column; the
// displayed list is then one walk over the sort order. Its tests hold it to the same rules stated
// plainly (test-support/plain-list.ts).
import { toNumber, type ModuleDefinition, type RecordValues } from '../core/catalogue';
import {
  ALL_STATUSES,
  OWING_FILTER,
  owes,
  compareSortTexts,
  recordSearchText,
  searchWords,
  sortKeys,
  sortKind,
  sortText,
  type SortDirection,
} from './list-display';
import { Pacer, nextFrame } from '../platform/pacer';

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
  /** Record indices whose text holds every word of the needle, in loaded order. */
  indices: Int32Array;
  /**
   * For the matches of one word: where it first occurs in each of those records' lines of the
   * joined text, in the same order; absent when the search did not look in the joined text.
   */
  positions?: Int32Array;
  /**
   * True when the search texts were still being built: only the records prepared so far were
   * looked at, and the search is made again once they are all built.
   */
  partial?: boolean;
}

/** The indices two ascending lists share, ascending. */
function intersect(a: Int32Array, b: Int32Array): Int32Array {
  const out = new Int32Array(Math.min(a.length, b.length));
  let count = 0;
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i]! < b[j]!) i += 1;
    else if (a[i]! > b[j]!) j += 1;
    else {
      out[count++] = a[i]!;
      i += 1;
      j += 1;
    }
  }
  return out.slice(0, count);
}

/** Changed records an index placed among the previous index's orders rather than rebuilding. */
const MAX_PLACED = 1000;

/** Number of distinct values among texts sorted for `kind`. */
function countDistinct(kind: ReturnType<typeof sortKind>, sorted: readonly { text: string }[]) {
  let count = 0;
  sorted.forEach((v, i) => {
    if (i === 0 || compareSortTexts(kind, sorted[i - 1]!.text, v.text) !== 0) count += 1;
  });
  return count;
}

/** How far ahead a walk looks for a record kept after some were removed. */
const LOOK_AHEAD = 16;

/**
 * The position in `before` of each record of `after` (-1 for a changed or added one), by one walk
 * of both lists: a change leaves most records the same objects at about the same places. A kept
 * record is one and the same object, and kept records keep their relative order. Answers null
 * when more than `limit` records are new.
 */
export function alignKept<R>(
  before: readonly R[],
  after: readonly R[],
  limit: number,
): { origin: Int32Array; fresh: number } | null {
  const origin = new Int32Array(after.length);
  let fresh = 0;
  let i = 0;
  for (let j = 0; j < after.length; j += 1) {
    const record = after[j]!;
    if (i < before.length && before[i] === record) {
      origin[j] = i++;
      continue;
    }
    // Records removed before this one: it is a little further on.
    const end = Math.min(before.length, i + LOOK_AHEAD);
    let k = i + 1;
    while (k < end && before[k] !== record) k += 1;
    if (k < end) {
      origin[j] = k;
      i = k + 1;
      continue;
    }
    origin[j] = -1;
    fresh += 1;
    if (fresh > limit) return null;
    // A record replaced in its place: the old one is passed over with it.
    if (i < before.length && j + 1 < after.length && before[i + 1] === after[j + 1]) i += 1;
  }
  return { origin, fresh };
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
  // Words typed again (a correction, a deleted letter) and the shorter words a longer one
  // narrows are answered from here.
  private readonly recentSearches = new Map<string, Matches>();
  // Search texts taken over from the index this one follows, by record position.
  private inheritedKeys: (string | undefined)[] | null = null;
  // The joined text of the index this one follows, when that one was prepared: kept records'
  // lines are copied from it in runs instead of the whole text being joined again.
  private carriedText: { text: string; starts: Int32Array; origin: Int32Array } | null = null;

  /** With `statuses` and `origin` (from `after`): kept records keep their status text. */
  constructor(
    private readonly module: ModuleDefinition,
    records: readonly T[],
    statuses?: readonly string[],
    origin?: Int32Array,
  ) {
    this.records = records;
    this.statuses = records.map((r, j) => {
      const i = origin ? origin[j]! : -1;
      if (statuses && i >= 0) return statuses[i]!;
      return r['statut'] === undefined || r['statut'] === null ? '' : String(r['statut']);
    });
  }

  /**
   * The index of `records` after a change of a few of them (a save, a deletion, another window's
   * write): records kept from `previous` (the same objects, in the same relative order) keep
   * their search text, and the sort orders already made are updated by placing only the changed
   * records, instead of being made again over every record. Anything else is built afresh.
   */
  static after<R extends RecordValues>(
    previous: ListIndex<R>,
    records: readonly R[],
    module: ModuleDefinition = previous.module,
  ): ListIndex<R> {
    if (module !== previous.module) return new ListIndex(module, records);
    // A new load (every record a new object) is cheaper to build than to place record by record.
    const limit = Math.max(MAX_PLACED, records.length >> 3);
    const aligned = alignKept(previous.records, records, limit);
    if (!aligned) return new ListIndex(module, records);
    const { origin, fresh } = aligned;
    const next = new ListIndex(module, records, previous.statuses, origin);
    // Search texts: those built, else those the previous index had itself taken over (it may be
    // followed before its own preparation ran).
    const built = previous.keyList ?? previous.built;
    const carried = previous.inheritedKeys;
    next.inheritedKeys = Array.from(origin, (i) =>
      i >= 0 ? (built[i] ?? carried?.[i]) : undefined,
    );
    // The joined text: the one the previous index had taken over and not joined yet (no search
    // needed it), else the previous one's own.
    if (previous.carriedText) {
      const through = previous.carriedText;
      next.carriedText = {
        ...through,
        origin: origin.map((i) => (i >= 0 ? through.origin[i]! : -1)),
      };
    } else if (previous.keyList) {
      next.carriedText = { text: previous.joined, starts: previous.starts, origin };
    }
    for (const [column, ascending] of previous.ascendingCache) {
      const placed = previous.placeChanged(column, ascending, records, origin, fresh);
      if (!placed) continue;
      next.sortKeyCache.set(column, placed.keys);
      next.ascendingCache.set(column, placed.ascending);
    }
    return next;
  }

  /**
   * The sort keys and ascending order of `column` over `records`, from this index's: kept records
   * keep their keys, changed ones take the key of an equal value or one between their
   * neighbours'. Answers null when no number is left between two neighbours.
   */
  private placeChanged(
    column: string,
    ascending: Int32Array,
    records: readonly T[],
    origin: Int32Array,
    fresh: number,
  ): { keys: Float64Array; ascending: Int32Array } | null {
    const oldKeys = this.sortKeyCache.get(column)!;
    const kind = sortKind(this.module.champs.find((f) => f.cle === column));
    const n = records.length;
    const keys = new Float64Array(n);
    const placed: number[] = [];
    for (let j = 0; j < n; j += 1) {
      if (origin[j]! >= 0) keys[j] = oldKeys[origin[j]!]!;
      else placed.push(j);
    }
    if (kind === 'nombre') {
      for (const j of placed) keys[j] = toNumber(records[j]![column]);
    } else {
      // Each changed value is looked for among the old values in ascending order.
      const textAt = (p: number) => sortText(kind, this.records[ascending[p]!]![column]);
      const gaps = new Map<number, { text: string; j: number }[]>();
      for (const j of placed) {
        const text = sortText(kind, records[j]![column]);
        let low = 0;
        let high = ascending.length;
        while (low < high) {
          const middle = (low + high) >> 1;
          if (compareSortTexts(kind, textAt(middle), text) < 0) low = middle + 1;
          else high = middle;
        }
        if (low < ascending.length && compareSortTexts(kind, textAt(low), text) === 0) {
          keys[j] = oldKeys[ascending[low]!]!;
        } else {
          const gap = gaps.get(low) ?? [];
          gap.push({ text, j });
          gaps.set(low, gap);
        }
      }
      // New values falling between the same two neighbours share out the numbers between them.
      for (const [at, values] of gaps) {
        const below = at > 0 ? oldKeys[ascending[at - 1]!]! : -1;
        const above = at < ascending.length ? oldKeys[ascending[at]!]! : below + 2;
        const lowest = at > 0 ? below : above - 2;
        values.sort((a, b) => compareSortTexts(kind, a.text, b.text));
        const shares = countDistinct(kind, values) + 1;
        const distinct: string[] = [];
        for (const v of values) {
          if (distinct.length === 0 || compareSortTexts(kind, distinct.at(-1)!, v.text) !== 0) {
            distinct.push(v.text);
          }
          const share = distinct.length / shares;
          const key = lowest + (above - lowest) * share;
          if (!(key > lowest && key < above)) return null;
          keys[v.j] = key;
        }
      }
    }
    // The kept records in their old order, renumbered, merged with the changed ones in key order;
    // equal keys in loaded order.
    const placedOrder = Int32Array.from(placed).sort((a, b) => keys[a]! - keys[b]! || a - b);
    const renumbered = new Int32Array(this.records.length).fill(-1);
    for (let j = 0; j < n; j += 1) if (origin[j]! >= 0) renumbered[origin[j]!] = j;
    const merged = new Int32Array(n);
    let out = 0;
    let p = 0;
    for (const i of ascending) {
      const j = renumbered[i]!;
      if (j < 0) continue;
      while (
        p < fresh &&
        (keys[placedOrder[p]!]! < keys[j]! ||
          (keys[placedOrder[p]!]! === keys[j]! && placedOrder[p]! < j))
      ) {
        merged[out++] = placedOrder[p++]!;
      }
      merged[out++] = j;
    }
    while (p < fresh) merged[out++] = placedOrder[p++]!;
    return { keys, ascending: merged };
  }

  /** The search text of one record, on one line (it holds letters, digits and blanks only). */
  private keyOf(record: T): string {
    return recordSearchText(record);
  }

  /** Whether every search text is built. */
  get ready(): boolean {
    return this.keyList !== null;
  }

  /** Builds the search texts of up to `count` more records. */
  private buildSome(count: number): void {
    const end = Math.min(this.records.length, this.built.length + count);
    const inherited = this.inheritedKeys;
    for (let i = this.built.length; i < end; i += 1) {
      this.built.push(inherited?.[i] ?? this.keyOf(this.records[i]!));
    }
    if (end === this.records.length) this.inheritedKeys = null;
  }

  /**
   * Builds every search text not built yet, then the joined text. An index that follows a change
   * joins its text only when a search first needs it: a list that receives changes while nobody
   * searches never copies the whole text.
   */
  prepare(): void {
    if (this.keyList) return;
    this.buildSome(this.records.length);
    this.keyList = this.built;
    if (this.carriedText) return;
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

  /** The joined text, from the one taken over when it was not joined yet. */
  private joinCarried(): void {
    const carried = this.carriedText;
    if (!carried) return;
    this.carriedText = null;
    this.joinFrom(carried.text, carried.starts, carried.origin);
    this.joined.charCodeAt(this.joined.length >> 1);
  }

  /**
   * The joined text and line starts from those of the index followed (`text`, `before`): each run
   * of records kept one after another is one piece of the old text, each changed record its own
   * line.
   */
  private joinFrom(text: string, before: Int32Array, origin: Int32Array): void {
    const keys = this.keyList!;
    const n = this.records.length;
    const starts = new Int32Array(n + 1);
    const pieces: string[] = [];
    let offset = 0;
    let j = 0;
    while (j < n) {
      const first = origin[j]!;
      if (first < 0) {
        starts[j] = offset;
        const line = keys[j]! + SEPARATOR;
        pieces.push(line);
        offset += line.length;
        j += 1;
        continue;
      }
      let end = j + 1;
      while (end < n && origin[end] === origin[end - 1]! + 1) end += 1;
      const from = before[first]!;
      const to = before[origin[end - 1]! + 1]!;
      for (let k = j; k < end; k += 1) starts[k] = offset + before[origin[k]!]! - from;
      pieces.push(text.slice(from, to));
      offset += to - from;
      j = end;
    }
    starts[n] = offset;
    this.starts = starts;
    this.joined = pieces.join('');
  }

  /**
   * Builds the search texts in short slices once the list has been painted, giving the page the
   * hand between slices, so that a keystroke right after opening is answered at once (from the
   * records prepared so far). `onReady` is called once everything is built. Returns the
   * cancellation.
   */
  prepareInBackground(onReady: () => void): () => void {
    let cancelled = false;
    this.building = true;
    const unbuilt = () => this.built.length < this.records.length;
    void (async () => {
      await nextFrame();
      const pacer = new Pacer(SLICE_BUDGET_MS);
      while (!cancelled && unbuilt()) {
        while (unbuilt() && pacer.inBudget()) this.buildSome(SLICE);
        if (unbuilt()) await pacer.pause();
      }
      if (cancelled) return;
      this.prepare();
      onReady();
    })();
    return () => {
      cancelled = true;
      this.building = false;
    };
  }

  private get keys(): string[] {
    this.prepare();
    return this.keyList!;
  }

  private get text(): string {
    this.prepare();
    this.joinCarried();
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
   * Records whose text holds every word of the normalised needle (compacted: separators ignored),
   * in any order. Each word is looked for alone, a word that extends one looked for lately only
   * among that one's matches; the words' matches are then intersected.
   */
  search(needle: string): Matches {
    const words = searchWords(needle);
    if (words.length === 0) {
      return { needle, indices: Int32Array.from({ length: this.records.length }, (_, i) => i) };
    }
    // While the background preparation runs, a search answers from what it has built so far;
    // otherwise the texts are built now.
    if (!this.keyList && this.building) return this.searchPrepared(needle, words);
    let indices: Int32Array | null = null;
    for (const word of words) {
      const found = this.wordMatches(word).indices;
      indices = indices ? intersect(indices, found) : found;
      if (indices.length === 0) break;
    }
    return { needle, indices: indices! };
  }

  private wordMatches(word: string): Matches {
    const cached = this.recentSearches.get(word);
    if (cached) {
      // Most recently used last, so that the oldest is the first to go.
      this.recentSearches.delete(word);
      this.recentSearches.set(word, cached);
      return cached;
    }
    let shorter: Matches | undefined;
    for (let length = word.length - 1; length > 0 && !shorter; length -= 1) {
      shorter = this.recentSearches.get(word.slice(0, length));
    }
    const found = shorter
      ? this.narrow(word, shorter.needle.length, shorter.indices, shorter.positions!)
      : this.find(word);
    this.recentSearches.set(word, found);
    if (this.recentSearches.size > RECENT_SEARCHES) {
      this.recentSearches.delete(this.recentSearches.keys().next().value!);
    }
    return found;
  }

  /** A search made while the texts are being built: the records prepared so far only. */
  private searchPrepared(needle: string, words: readonly string[]): Matches {
    const kept: number[] = [];
    this.built.forEach((key, i) => {
      if (words.every((word) => key.includes(word))) kept.push(i);
    });
    return { needle, indices: Int32Array.from(kept), partial: true };
  }

  /** Records whose line holds the word, by one walk of the joined text. */
  private find(word: string): Matches {
    const text = this.text;
    const starts = this.starts;
    const n = this.records.length;
    const found = new Int32Array(n);
    const positions = new Int32Array(n);
    let count = 0;
    let record = 0;
    let at = text.indexOf(word, 0);
    while (at >= 0) {
      // Records are laid out in order: move forward to the one holding this position.
      while (starts[record + 1]! <= at) record += 1;
      found[count] = record;
      positions[count] = at;
      count += 1;
      at = text.indexOf(word, starts[record + 1]!);
    }
    return { needle: word, indices: found.slice(0, count), positions: positions.slice(0, count) };
  }

  /**
   * A word that extends a shorter one occurs only where the shorter one does: each of the
   * shorter one's matches is looked at from its own first occurrence on, most often by comparing the characters
   * typed since, else by a search of the rest of that record's line alone (never of the whole
   * text, which would be read to its end after the last match).
   */
  private narrow(
    needle: string,
    known: number,
    indices: Int32Array,
    positions: Int32Array,
  ): Matches {
    const text = this.text;
    const keys = this.keys;
    const starts = this.starts;
    const found = new Int32Array(indices.length);
    const at = new Int32Array(indices.length);
    let count = 0;
    for (let m = 0; m < indices.length; m += 1) {
      const record = indices[m]!;
      const from = positions[m]!;
      // The shorter word, its first `known` characters, is already there.
      let c = known;
      while (c < needle.length && text.charCodeAt(from + c) === needle.charCodeAt(c)) c += 1;
      let position = from;
      if (c < needle.length) {
        const line = starts[record]!;
        const later = keys[record]!.indexOf(needle, from - line + 1);
        if (later < 0) continue;
        position = line + later;
      }
      found[count] = record;
      at[count] = position;
      count += 1;
    }
    return { needle, indices: found.slice(0, count), positions: at.slice(0, count) };
  }

  /** The displayed records: the sort order walked, keeping the status and the search matches. */
  displayed(order: Int32Array, status: string, matches: Matches | null): readonly T[] {
    const n = this.records.length;
    const byStatus = status !== ALL_STATUSES && status !== '';
    const owing = status === OWING_FILTER;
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
      if (byStatus) {
        if (owing ? !owes(this.records[i]!) : this.statuses[i] !== status) continue;
      }
      shown.push(this.records[i]!);
    }
    return shown;
  }
}
