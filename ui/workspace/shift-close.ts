// "Clôture de caisse" of a guards' relief (day 06h30–18h30, night 18h30–06h30): the cash expected
// from the opening float and the entries created during the shift, the counted figures, the
// difference. A close is kept in the cash book itself, as an entry of no amount whose identifier
// names the shift: a second close of the same shift is a creation over an existing record, which
// the version check refuses on this device and on the LAN server alike.
import {
  autoValue,
  compute,
  findModuleById,
  frenchDate,
  toNumber,
  type RecordValues,
} from '../core/catalogue';
import { text } from '../platform/text';
import { cashMethods, isShiftClose, SHIFT_CLOSE_PREFIX } from './cash-takings';

export { isShiftClose };
export const CASH = 'Espèces';
const DAY_START = 6 * 60 + 30;
const NIGHT_START = 18 * 60 + 30;

export type ShiftKind = 'jour' | 'nuit';

export interface Shift {
  kind: ShiftKind;
  /** Local start and end, the end excluded. */
  start: Date;
  end: Date;
  /** The close's record id. */
  closeId: string;
  label: string;
}

const two = (n: number) => String(n).padStart(2, '0');

function shiftFrom(kind: ShiftKind, day: Date): Shift {
  const y = day.getFullYear();
  const m = day.getMonth();
  const d = day.getDate();
  const start = kind === 'jour' ? new Date(y, m, d, 6, 30) : new Date(y, m, d, 18, 30);
  const end = kind === 'jour' ? new Date(y, m, d, 18, 30) : new Date(y, m, d + 1, 6, 30);
  return {
    kind,
    start,
    end,
    closeId: `${SHIFT_CLOSE_PREFIX}${y}-${two(m + 1)}-${two(d)}-${kind}`,
    label: `Relève ${kind === 'jour' ? 'Jour' : 'Nuit'} du ${frenchDate(start)} (${
      kind === 'jour' ? '06h30–18h30' : '18h30–06h30'
    })`,
  };
}

/** The shift running at `at` (local time): before 06h30 the night begun the day before. */
export function shiftAt(at: Date): Shift {
  const minutes = at.getHours() * 60 + at.getMinutes();
  if (minutes >= DAY_START && minutes < NIGHT_START) return shiftFrom('jour', at);
  if (minutes >= NIGHT_START) return shiftFrom('nuit', at);
  return shiftFrom('nuit', new Date(at.getFullYear(), at.getMonth(), at.getDate() - 1, 12));
}

export const previousShift = (shift: Shift): Shift =>
  shiftAt(new Date(shift.start.getTime() - 60_000));

export interface MethodCount {
  method: string;
  receipts: number;
  outflows: number;
  /** What should be there: for cash the opening float too. */
  expected: number;
}

/**
 * Receipts and outflows of the shift per method, by each entry's creation time; cash expected =
 * opening float + cash receipts − cash outflows. Cash is always listed, other methods when they
 * moved.
 */
export function expectedCounts(
  records: Iterable<RecordValues>,
  shift: Shift,
  openingFloat: number,
): MethodCount[] {
  // Creation times are ISO texts in UTC: they compare as texts, with no date read per entry.
  const from = shift.start.toISOString();
  const to = shift.end.toISOString();
  const sums = new Map<string, { receipts: number; outflows: number }>();
  for (const record of records) {
    const created = record['cree_le'];
    if (typeof created !== 'string' || created < from || created >= to) continue;
    if (isShiftClose(record)) continue;
    const method = text(record['mode_paiement']).trim();
    const sum = sums.get(method) ?? { receipts: 0, outflows: 0 };
    sum.receipts += toNumber(record['montant_entree']);
    sum.outflows += toNumber(record['montant_sortie']);
    sums.set(method, sum);
  }
  const order = cashMethods();
  for (const method of sums.keys()) if (!order.includes(method)) order.push(method);
  return order
    .filter((method) => method === CASH || sums.has(method))
    .map((method) => {
      const { receipts, outflows } = sums.get(method) ?? { receipts: 0, outflows: 0 };
      const float = method === CASH ? openingFloat : 0;
      return { method, receipts, outflows, expected: float + receipts - outflows };
    });
}

export interface ClosedMethod {
  method: string;
  expected: number;
  counted: number;
  difference: number;
}

export interface ShiftCloseFigures {
  shiftLabel: string;
  guard: string;
  openingFloat: number;
  methods: ClosedMethod[];
  /** Counted less expected, all methods. */
  difference: number;
  /** When the close was written (its record's creation), when read back. */
  closedAt?: string;
}

export function closeFigures(
  shift: Shift,
  guard: string,
  openingFloat: number,
  expected: readonly MethodCount[],
  counted: Readonly<Record<string, number>>,
): ShiftCloseFigures {
  const methods = expected.map((m) => {
    const c = counted[m.method] ?? m.expected;
    return { method: m.method, expected: m.expected, counted: c, difference: c - m.expected };
  });
  return {
    shiftLabel: shift.label,
    guard,
    openingFloat,
    methods,
    difference: methods.reduce((n, m) => n + m.difference, 0),
  };
}

const HEADER = 'Clôture de caisse — ';
const LINE =
  /^(.+) : attendu (-?\d+(?:\.\d+)?) ; compté (-?\d+(?:\.\d+)?) ; écart (-?\d+(?:\.\d+)?)$/;

/** The close as a cash-book entry of no amount; its figures are written out in its notes. */
export function closeRecord(figures: ShiftCloseFigures, shift: Shift, now: Date, op: string) {
  const cashModule = findModuleById('module5')!;
  const numberField = cashModule.champs.find((f) => f.cle === 'numero_piece')!;
  const notes = [
    `${HEADER}${figures.shiftLabel}`,
    `Gardien : ${figures.guard}`,
    `Fond de caisse : ${figures.openingFloat}`,
    ...figures.methods.map(
      (m) => `${m.method} : attendu ${m.expected} ; compté ${m.counted} ; écart ${m.difference}`,
    ),
  ];
  return compute(cashModule, {
    id: shift.closeId,
    op_uuid: op,
    numero_piece: autoValue(numberField, now),
    date_operation: frenchDate(now),
    type_operation: 'Recette tickets journaliers',
    libelle_operation: `Clôture de caisse — ${figures.shiftLabel.replace(/^Relève/, 'relève')}`,
    mode_paiement: CASH,
    montant_entree: 0,
    montant_sortie: 0,
    statut: figures.difference === 0 ? 'Validé' : 'À pointer',
    observations: notes.join('\n'),
    est_exemple: false,
  });
}

/** A close read back from its cash-book entry, or null when the entry is not one. */
export function readClose(record: RecordValues | undefined): ShiftCloseFigures | null {
  if (!record || !isShiftClose(record)) return null;
  const lines = text(record['observations']).split('\n');
  if (!lines[0]?.startsWith(HEADER)) return null;
  const guard = /^Gardien : (.*)$/.exec(lines[1] ?? '')?.[1] ?? '';
  const float = Number(/^Fond de caisse : (-?\d+(?:\.\d+)?)$/.exec(lines[2] ?? '')?.[1] ?? 0);
  const methods: ClosedMethod[] = [];
  for (const line of lines.slice(3)) {
    const m = LINE.exec(line);
    if (m) {
      methods.push({
        method: m[1]!,
        expected: Number(m[2]),
        counted: Number(m[3]),
        difference: Number(m[4]),
      });
    }
  }
  return {
    shiftLabel: lines[0].slice(HEADER.length),
    guard,
    openingFloat: float,
    methods,
    difference: methods.reduce((n, m) => n + m.difference, 0),
    closedAt: text(record['cree_le']),
  };
}

/** The close's figures as its journal entry says them, one method after another. */
export function closeJournalDetails(figures: ShiftCloseFigures): string {
  return [
    `releve=${figures.shiftLabel}`,
    `fond=${figures.openingFloat}`,
    ...figures.methods.map(
      (m) => `${m.method}: attendu=${m.expected}, compte=${m.counted}, ecart=${m.difference}`,
    ),
    `ecart_total=${figures.difference}`,
  ].join('; ');
}
