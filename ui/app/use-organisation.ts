// The organisation record in memory, its saving with the settings screen's message.
import { useState } from 'preact/hooks';
import type { KavoriDatabase } from '../core/database';
import { failureMessage } from '../core/text';
import { DEFAULT_SAVE_MESSAGE } from '../security/SettingsScreen';
import { saveStructure, type Structure } from '../security/structure';

export function useOrganisation(db: KavoriDatabase, initial: Structure, actor: string) {
  const [structure, setStructure] = useState(initial);
  const [message, setMessage] = useState('');

  /** Typing changes the record at once (dashboard, documents); only a save stores it. */
  const save = async (next: Structure, text = DEFAULT_SAVE_MESSAGE) => {
    setStructure(next);
    try {
      await saveStructure(db, next, actor);
      setMessage(text);
    } catch (error) {
      setMessage(failureMessage('Enregistrement impossible. Veuillez réessayer.', error));
    }
  };

  return { structure, setStructure, save, message, setMessage };
}
