// The organisation record in memory, its saving with the settings screen's message.
import { useState } from 'preact/hooks';
import { databaseFailureText, type KavoriDatabase } from '../core/database';
import { DEFAULT_SAVE_MESSAGE } from '../security/views/SettingsScreen';
import { saveStructure, type Structure } from '../core/organisation';

export const ORGANISATION_SAVE_FAILED = 'Enregistrement impossible.';

/**
 * Stores the organisation record and answers the settings screen's message: `done` once stored,
 * else what failed and why (a full disk, read-only storage), in French.
 */
export async function saveOrganisation(
  db: KavoriDatabase,
  structure: Structure,
  actor: string,
  done: string,
): Promise<string> {
  try {
    await saveStructure(db, structure, actor);
    return done;
  } catch (error) {
    return databaseFailureText(ORGANISATION_SAVE_FAILED, error);
  }
}

export function useOrganisation(db: KavoriDatabase, initial: Structure, actor: string) {
  const [structure, setStructure] = useState(initial);
  const [message, setMessage] = useState('');

  /** Typing changes the record at once (dashboard, documents); only a save stores it. */
  const save = async (next: Structure, text = DEFAULT_SAVE_MESSAGE) => {
    setStructure(next);
    setMessage(await saveOrganisation(db, next, actor, text));
  };

  return { structure, setStructure, save, message, setMessage };
}
