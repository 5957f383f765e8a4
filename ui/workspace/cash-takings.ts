// The day's takings from the cash book: entries and outflows per payment method, kept as running
// sums per day so that a change costs the records it names, never a pass over the whole book.
import { findModuleById, toNumber, type RecordValues } from '../core/catalogue';
import { text } from '../platform/text';
import type { RecordsChange } from './record-gateway';

export interface MethodTakings {
  method: string;
  entrees: number;
  sorties: number;
  /** Entries less outflows. */
  net: number;
}

export interface DayTakings {
  /** The cash book's methods in its order, then any other method the day holds. */
  methods: MethodTakings[];
  total: MethodTakings;
  /** Cash-book entries dated that day. */
  count: number;
}

interface Line {
  day: string;
  method: string;
  entree: number;
  sortie: number;
}

interface Sums {
  entrees: number;
  sorties: number;
  count: number;
}

/** The cash book's own list of methods. */
export function cashMethods(): string[] {
  const field = findModuleById('module5')!.champs.find((f) => f.cle === 'mode_paiement')!;
  return [...(field.options ?? [])];
}

const lineOf = (record: RecordValues): Line => ({
  day: text(record['date_operation']).trim(),
  method: text(record['mode_paiement']).trim(),
  entree: toNumber(record['montant_entree']),
  sortie: toNumber(record['montant_sortie']),
});

/** "JJ/MM/AAAA" of `delta` days after a "JJ/MM/AAAA" date, or '' when it is not one. */
export function shiftDay(day: string, delta: number): string {
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(day.trim());
  if (!match) return '';
  const date = new Date(Date.UTC(Number(match[3]), Number(match[2]) - 1, Number(match[1])));
  if (date.getUTCDate() !== Number(match[1]) || date.getUTCMonth() !== Number(match[2]) - 1)
    return '';
  date.setUTCDate(date.getUTCDate() + delta);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getUTCDate())}/${two(date.getUTCMonth() + 1)}/${date.getUTCFullYear()}`;
}

/** A shift's close is kept in the cash book under an id of its own kind (see shift-close). */
export const SHIFT_CLOSE_PREFIX = 'cloture-caisse-';

export const isShiftClose = (record: RecordValues): boolean =>
  text(record['id']).startsWith(SHIFT_CLOSE_PREFIX);

export const dayBefore = (day: string): string => shiftDay(day, -1);

export class CashLedger {
  private readonly lines = new Map<string, Line>();
  /** day → method → sums */
  private readonly days = new Map<string, Map<string, Sums>>();

  constructor(records: readonly RecordValues[] = []) {
    for (const record of records) this.put(record);
  }

  get size(): number {
    return this.lines.size;
  }

  /** Follows a change of the cash book: the records that changed and the ids that left it. */
  apply(change: RecordsChange): void {
    for (const id of change.removed) this.drop(id);
    for (const record of change.changed) this.put(record);
  }

  day(day: string): DayTakings {
    const sums = this.days.get(day.trim());
    const names = cashMethods();
    for (const method of sums?.keys() ?? []) if (!names.includes(method)) names.push(method);
    let count = 0;
    const methods = names.map((method) => {
      const s = sums?.get(method);
      count += s?.count ?? 0;
      const entrees = s?.entrees ?? 0;
      const sorties = s?.sorties ?? 0;
      return { method, entrees, sorties, net: entrees - sorties };
    });
    const entrees = methods.reduce((n, m) => n + m.entrees, 0);
    const sorties = methods.reduce((n, m) => n + m.sorties, 0);
    return {
      methods,
      total: { method: 'Total', entrees, sorties, net: entrees - sorties },
      count,
    };
  }

  private put(record: RecordValues): void {
    const id = text(record['id']);
    this.drop(id);
    // A shift's close moves no money: it is not an operation of the day.
    if (isShiftClose(record)) return;
    const line = lineOf(record);
    this.lines.set(id, line);
    this.add(line, 1);
  }

  private drop(id: string): void {
    const line = this.lines.get(id);
    if (!line) return;
    this.lines.delete(id);
    this.add(line, -1);
  }

  private add(line: Line, sign: 1 | -1): void {
    let methods = this.days.get(line.day);
    if (!methods) this.days.set(line.day, (methods = new Map()));
    let sums = methods.get(line.method);
    if (!sums) methods.set(line.method, (sums = { entrees: 0, sorties: 0, count: 0 }));
    sums.entrees += sign * line.entree;
    sums.sorties += sign * line.sortie;
    sums.count += sign;
    if (sums.count === 0) {
      methods.delete(line.method);
      if (methods.size === 0) this.days.delete(line.day);
    }
  }
}
