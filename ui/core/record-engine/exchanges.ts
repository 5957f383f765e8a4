// What this installation last exchanged by sync package, record by record: the `op_uuid` of the
// version both sides held after the exchange. A version counts edits, not who saw whom, so two
// versions are weighed against this mark instead: a stored record still at its mark has not
// changed here since, an incoming one still at it has not changed there since. Kept in `meta`
// under one key, as an object from "table|id" to `op_uuid`.
import type { KavoriDatabase, WriteTransaction } from '../database';

export type ExchangeMarks = Map<string, string>;

const MARKS_KEY = 'sync_echanges';

export const markKey = (table: string, id: string) => `${table}|${id}`;

function asMarks(value: unknown): ExchangeMarks {
  const marks: ExchangeMarks = new Map();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return marks;
  for (const [key, op] of Object.entries(value as Record<string, unknown>)) {
    if (typeof op === 'string' && op !== '') marks.set(key, op);
  }
  return marks;
}

export async function readExchangeMarksIn(tx: WriteTransaction): Promise<ExchangeMarks> {
  return asMarks((await tx.objectStore('meta').get(MARKS_KEY))?.valeur);
}

export async function readExchangeMarks(db: KavoriDatabase): Promise<ExchangeMarks> {
  return asMarks((await db.get('meta', MARKS_KEY))?.valeur);
}

export async function writeExchangeMarksIn(
  tx: WriteTransaction,
  marks: ExchangeMarks,
): Promise<void> {
  await tx.objectStore('meta').put({ cle: MARKS_KEY, valeur: Object.fromEntries(marks) });
}

/** The marks of one table, by record id: what a package tells the other side. */
export function marksOfTable(marks: ExchangeMarks, table: string): Record<string, string> {
  const prefix = `${table}|`;
  const out: Record<string, string> = {};
  for (const [key, op] of marks) if (key.startsWith(prefix)) out[key.slice(prefix.length)] = op;
  return out;
}
