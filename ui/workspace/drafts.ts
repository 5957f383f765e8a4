// The draft of a new record's form, kept in local storage so that a reload does not lose it.
import type { ModuleDefinition, RecordValues } from '../core/catalogue';
import type { KeyValueStore } from '../platform/storage';

export const draftKey = (module: ModuleDefinition, training: boolean) =>
  `kavori-draft-${module.id}-${training ? 'form' : 'op'}`;

export function readDraft(storage: KeyValueStore | undefined, key: string): RecordValues {
  try {
    const text = storage?.getItem(key);
    if (!text) return {};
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
  try {
    storage?.setItem(key, JSON.stringify(values));
  } catch {
    // A full or blocked storage only loses the draft; typing goes on.
  }
}

export function removeDraft(storage: KeyValueStore | undefined, key: string): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Same as above.
  }
}
