// The draft of a new record's form, kept in local storage so that a reload does not lose it. A
// full or blocked storage only loses the draft (platform/storage's guards); typing goes on.
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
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
