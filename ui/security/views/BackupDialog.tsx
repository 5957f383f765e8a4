import { useState } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import { PHRASE_TOO_SHORT, BACKUP_PHRASE_MIN_LENGTH } from '../backup';
import '../../assets/protection.css';

export type BackupMode = 'export' | 'restore';

export interface ProgressState {
  step: string;
  fraction?: number;
}

/** The step of a long operation, with a bar when its share is known. */
export function ProgressLine({ progress }: { progress: ProgressState }) {
  return (
    <div class="kavori-progression" role="status" aria-live="polite">
      {progress.fraction === undefined ? (
        <progress aria-label={progress.step} />
      ) : (
        <progress aria-label={progress.step} max={1} value={progress.fraction} />
      )}
      <p>
        {progress.step}
        {progress.fraction === undefined ? '' : ` ${Math.round(progress.fraction * 100)} %`}
      </p>
    </div>
  );
}

/**
 * The pass phrase sheet of the encrypted backup, in export or restore mode. `onSubmit` does the
 * work and answers the error to show, or nothing when the dialog is to close.
 */
export function BackupDialog(props: {
  mode: BackupMode;
  progress?: ProgressState | undefined;
  /** While the work runs: whether "Annuler" may still stop it (nothing is then kept). */
  cancellable?: boolean;
  onCancel: () => void;
  onSubmit: (phrase: string) => Promise<string | undefined>;
}) {
  const [phrase, setPhrase] = useState('');
  const [error, setError] = useState('');
  const [running, setRunning] = useState(false);
  const exporting = props.mode === 'export';

  const submit = async (event: Event) => {
    event.preventDefault();
    if (running) return;
    if ([...phrase].length < BACKUP_PHRASE_MIN_LENGTH) {
      setError(PHRASE_TOO_SHORT);
      return;
    }
    setRunning(true);
    setError('');
    try {
      const failure = await props.onSubmit(phrase);
      if (failure) setError(failure);
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog
      label="Sauvegarde chiffrée AES-256-GCM"
      title={exporting ? 'Exporter une sauvegarde chiffrée' : 'Restaurer une sauvegarde chiffrée'}
      className="kavori-dialog-sauvegarde"
      onClose={() => {
        if (!running || props.cancellable !== false) props.onCancel();
      }}
    >
      <form onSubmit={(e) => void submit(e)}>
        <p class="kavori-dialog-texte">
          Chiffrement local AES-256-GCM (PBKDF2 600 000 itérations). Conservez soigneusement cette
          phrase secrète.
        </p>
        <label>
          Phrase secrète *
          <input
            type="password"
            autoComplete={exporting ? 'new-password' : 'current-password'}
            placeholder="6 caractères minimum"
            value={phrase}
            readOnly={running}
            onInput={(e) => {
              setPhrase((e.currentTarget as HTMLInputElement).value);
              setError('');
            }}
          />
        </label>
        {error && (
          <p class="kavori-erreur" role="alert">
            {error}
          </p>
        )}
        {running && props.progress && <ProgressLine progress={props.progress} />}
        <div class="kavori-actions">
          <button
            type="button"
            class="kavori-secondaire"
            disabled={running && props.cancellable === false}
            onClick={props.onCancel}
          >
            Annuler
          </button>
          <button type="submit" class="kavori-primaire" disabled={running}>
            {exporting ? 'Chiffrer et enregistrer' : 'Déchiffrer et restaurer'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
