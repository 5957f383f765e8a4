// The draft of a new record's form, kept in local storage so that a reload does not lose it, with
// beside it when it was written and what the form proposed; and the edit of an existing record,
// kept when a lock closes its form. A full or blocked storage only loses the draft
// (platform/storage's guards); typing goes on.
import { autoValue, frenchDate, type ModuleDefinition, type RecordValues } from '../core/catalogue';
import { text } from '../platform/text';
import { readKey, removeKey, writeKey, type KeyValueStore } from '../platform/storage';

export const draftKey = (module: ModuleDefinition, training: boolean) =>
  `kavori-draft-${module.id}-${training ? 'form' : 'op'}`;

export function readDraft(storage: KeyValueStore | undefined, key: string): RecordValues {
  const text = readKey(storage, key);
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as RecordValues)
      : {};
  } catch {
    return {};
  }
}

export function writeDraft(
  storage: KeyValueStore | undefined,
  key: string,
  values: RecordValues,
): void {
  writeKey(storage, key, JSON.stringify(values));
}

export function removeDraft(storage: KeyValueStore | undefined, key: string): void {
  removeKey(storage, key);
}

/**
 * What is kept beside a new record's draft, under its own key so that the draft itself stays the
 * form's values alone.
 */
export interface DraftInfo {
  /** When the draft was last written (ISO instant). */
  at: string;
  /** The automatic values the form proposed (a generated number, the day's date). */
  proposed: RecordValues;
}

/**
 * The edit of an existing record, kept for its window (session storage) when a lock or a reload
 * closes its form: another window never finds it.
 */
export interface EditDraft {
  id: string;
  /** The record's version when the edit began: a change made meanwhile is a conflict at save. */
  version: number;
  values: RecordValues;
  at: string;
}

export const draftInfoKey = (module: ModuleDefinition, training: boolean) =>
  `${draftKey(module, training)}-info`;
export const editDraftKey = (module: ModuleDefinition, training: boolean) =>
  `${draftKey(module, training)}-modification`;
/** Marks, for one window, a new record's form that a lock closed: it opens again at the unlock. */
export const interruptedKey = (module: ModuleDefinition, training: boolean) =>
  `${draftKey(module, training)}-interrompu`;

function readObject(storage: KeyValueStore | undefined, key: string): Record<string, unknown> {
  const read = readDraft(storage, key);
  return read as Record<string, unknown>;
}

const isValues = (value: unknown): value is RecordValues =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function readDraftInfo(storage: KeyValueStore | undefined, key: string): DraftInfo | null {
  const info = readObject(storage, key);
  if (typeof info['at'] !== 'string' || !isValues(info['proposed'])) return null;
  return { at: info['at'], proposed: info['proposed'] };
}

export function writeDraftInfo(
  storage: KeyValueStore | undefined,
  key: string,
  info: DraftInfo,
): void {
  writeKey(storage, key, JSON.stringify(info));
}

export function readEditDraft(storage: KeyValueStore | undefined, key: string): EditDraft | null {
  const draft = readObject(storage, key);
  const { id, version, values, at } = draft;
  if (typeof id !== 'string' || id === '' || typeof at !== 'string' || !isValues(values))
    return null;
  if (typeof version !== 'number' || !Number.isSafeInteger(version) || version < 1) return null;
  return { id, version, values, at };
}

export function writeEditDraft(
  storage: KeyValueStore | undefined,
  key: string,
  draft: EditDraft,
): void {
  writeKey(storage, key, JSON.stringify(draft));
}

/**
 * The automatic values a new record's form proposes at `now`: each generated number and each date
 * of the day. A draft that still holds them when it comes back gets today's instead.
 */
export function proposedValues(module: ModuleDefinition, now: Date): RecordValues {
  const values: RecordValues = {};
  for (const field of module.champs) {
    const auto = autoValue(field, now);
    if (auto !== undefined) values[field.cle] = auto;
    else if (field.type === 'date') values[field.cle] = frenchDate(now);
  }
  return values;
}

/**
 * A kept draft as the next new-record form starts from it: what the person typed stays, an
 * automatic value still as it was proposed is left out, so that the form proposes it afresh.
 */
export function draftToRestore(draft: RecordValues, info: DraftInfo | null): RecordValues {
  const kept = { ...draft };
  for (const [cle, proposed] of Object.entries(info?.proposed ?? {})) {
    if (cle in kept && text(kept[cle]) === text(proposed)) delete kept[cle];
  }
  return kept;
}

/** "13/12/2026": the day a draft was written, for the line that says it was restored. */
export function draftDay(at: string): string | null {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? null : frenchDate(date);
}
