// Encrypted backups, sync packages and the conflict queue as the screens use them: one hook holds
// their state, small components draw the buttons and the dialogs.
import { useCallback, useReducer, useRef, useState } from 'preact/hooks';
import type { KavoriDatabase } from '../../core/database';
import { saveBlobFile } from '../../platform/file-output';
import { readTombstones } from '../../core/record-engine/tombstones';
import { importSyncPackageFile, makeSyncPackageFile } from '../sync-transfer';
import { localStore } from '../../platform/storage';
import {
  BACKUP_CANCELLED,
  CancelledError,
  backupFailureMessage,
  backupSavedMessage,
  createBackupFile,
  restoreBackup,
} from '../backup';
import { RESTORING_STEP } from '../backup-restore';
import { BackupDialog, type ProgressState } from './BackupDialog';
import { ConflictDialog } from './ConflictDialog';
import { conflictQueueReducer, type ConflictQueue, type QueueAction } from '../conflicts';
import type { Progress } from '../../platform/pacer';
import {
  SYNC_MEDIA_TYPE,
  foreignDeclined,
  foreignQuestion,
  installationId,
  resolveFormConflict,
  resolvePackageConflict,
  syncExportMessage,
  syncFileName,
  type ConflictChoice,
  type ForeignOrigin,
  type PendingConflict,
  type ResolveOutcome,
} from '../sync-package';
import { Dialog } from '../../components/Dialog';
import { mergeStructure, type Structure } from '../../core/organisation';

type BackupDialogState = { mode: 'export' } | { mode: 'restore'; file: Blob };

/** A package of another organisation, waiting for the user's answer. */
interface ForeignImport {
  file: Blob;
  origin: ForeignOrigin;
}

export interface DataProtectionOptions {
  db: KavoriDatabase | undefined;
  /** The acting account's identifier ("proprietaire" when none). */
  actor: string;
  structure: Structure;
  onStructureRestored: (structure: Structure) => void;
  /** Records changed: the dashboard counts and open lists read again. */
  onDataChanged: () => void;
  /** A message for the settings screen (backups). */
  onBackupMessage: (text: string) => void;
  /** A message for the screen that holds the sync package buttons. */
  onSyncMessage: (text: string) => void;
  /**
   * Settles a LAN conflict: on a secondary device the refused change, on the principal device a
   * received change it kept. Without it such a conflict is only dropped.
   */
  resolveWifi?: (conflict: PendingConflict, choice: ConflictChoice) => Promise<ResolveOutcome>;
}

export interface DataProtection {
  backupDialog: BackupDialogState | undefined;
  progress: ProgressState | undefined;
  syncBusy: boolean;
  /** A package of another organisation, not imported until the user agrees. */
  foreignImport: ForeignImport | undefined;
  /** Imports the waiting package after all (true), or leaves it (false). */
  answerForeign: (importAnyway: boolean) => Promise<void>;
  queue: ConflictQueue;
  resolving: boolean;
  /** The outcome of the last form conflict, shown above any screen until closed. */
  notice: string;
  closeNotice: () => void;
  openExport: () => void;
  openRestore: (file: Blob) => void;
  closeBackup: () => void;
  submitBackup: (phrase: string) => Promise<string | undefined>;
  exportPackage: () => Promise<void>;
  importPackage: (file: Blob) => Promise<void>;
  /** Adds conflicts to the queue (sync import, LAN refusals). */
  dispatchConflicts: (action: QueueAction) => void;
  resolve: (choice: ConflictChoice) => Promise<void>;
  postpone: () => void;
}

/** Progress reports at most every 100 ms (or at a new step), so drawing never gets in the way. */
function throttledProgress(set: (p: ProgressState) => void): Progress {
  let last = 0;
  let lastStep = '';
  return (step, fraction) => {
    const now = performance.now();
    if (step === lastStep && now - last < 100 && fraction !== 1) return;
    last = now;
    lastStep = step;
    set(fraction === undefined ? { step } : { step, fraction });
  };
}

export function useDataProtection(o: DataProtectionOptions): DataProtection {
  const [backupDialog, setBackupDialog] = useState<BackupDialogState | undefined>();
  const [progress, setProgress] = useState<ProgressState | undefined>();
  const [syncBusy, setSyncBusy] = useState(false);
  const [foreignImport, setForeignImport] = useState<ForeignImport | undefined>();
  const [queue, dispatchConflicts] = useReducer(conflictQueueReducer, []);
  const [resolving, setResolving] = useState(false);
  const [notice, setNotice] = useState('');
  const options = useRef(o);
  options.current = o;

  const running = useRef<AbortController | undefined>(undefined);

  /** Closes the dialog; while its work runs, cancels it first (nothing is kept). */
  const closeBackup = useCallback(() => {
    if (running.current) running.current.abort();
    else setBackupDialog(undefined);
  }, []);

  const submitBackup = useCallback(
    async (phrase: string): Promise<string | undefined> => {
      const { db, actor, structure } = options.current;
      if (!db || !backupDialog) return undefined;
      const report = throttledProgress(setProgress);
      const controller = new AbortController();
      running.current = controller;
      const cancelled = (message: string) => {
        setBackupDialog(undefined);
        options.current.onBackupMessage(message);
        return undefined;
      };
      try {
        if (backupDialog.mode === 'export') {
          let file;
          try {
            file = await createBackupFile(
              db,
              structure,
              phrase,
              report,
              new Date(),
              controller.signal,
            );
          } catch (error) {
            if (error instanceof CancelledError) return cancelled(error.message);
            return backupFailureMessage(error);
          }
          if (controller.signal.aborted) return cancelled(BACKUP_CANCELLED);
          report('Enregistrement du fichier…');
          const output = await saveBlobFile({
            nomFichier: file.nomFichier,
            typeMedia: file.typeMime,
            contenu: file.contenu,
            progression: report,
            signal: controller.signal,
          });
          if (output.annule) return cancelled(BACKUP_CANCELLED);
          setBackupDialog(undefined);
          options.current.onBackupMessage(backupSavedMessage(output));
          return undefined;
        }
        const outcome = await restoreBackup(
          db,
          backupDialog.file,
          phrase,
          actor,
          report,
          controller.signal,
        );
        if (controller.signal.aborted && !outcome.ok) return cancelled(outcome.message);
        if (!outcome.ok) return outcome.message;
        if (outcome.result?.structure) {
          options.current.onStructureRestored(mergeStructure(outcome.result.structure));
        }
        options.current.onDataChanged();
        setBackupDialog(undefined);
        options.current.onBackupMessage(outcome.message);
        return undefined;
      } finally {
        running.current = undefined;
        setProgress(undefined);
      }
    },
    [backupDialog],
  );

  const exportPackage = useCallback(async () => {
    const { db } = options.current;
    if (!db || syncBusy) return;
    setSyncBusy(true);
    options.current.onSyncMessage('Préparation du paquet de synchronisation…');
    try {
      const now = new Date();
      const deletions = (await readTombstones(db)).length;
      const file = await makeSyncPackageFile(db, installationId(localStore()), now);
      const output = await saveBlobFile({
        nomFichier: syncFileName(now),
        typeMedia: SYNC_MEDIA_TYPE,
        contenu: file,
      });
      options.current.onSyncMessage(syncExportMessage(deletions, output));
    } catch {
      options.current.onSyncMessage("Échec de l'export du paquet de synchronisation.");
    } finally {
      setSyncBusy(false);
    }
  }, [syncBusy]);

  const runImport = useCallback(
    async (file: Blob, accepterOrganisation?: string) => {
      const { db, actor } = options.current;
      if (!db || syncBusy) return;
      setSyncBusy(true);
      options.current.onSyncMessage('Import du paquet de synchronisation…');
      try {
        const outcome = await importSyncPackageFile(
          db,
          file,
          actor,
          accepterOrganisation === undefined ? {} : { accepterOrganisation },
        );
        if (outcome.autreOrganisation) {
          setForeignImport({ file, origin: outcome.autreOrganisation });
          options.current.onSyncMessage('');
          return;
        }
        if (outcome.ok) options.current.onDataChanged();
        dispatchConflicts({ type: 'ajouter', conflicts: outcome.conflicts });
        options.current.onSyncMessage(outcome.message);
      } finally {
        setSyncBusy(false);
      }
    },
    [syncBusy],
  );

  const importPackage = useCallback((file: Blob) => runImport(file), [runImport]);

  const answerForeign = useCallback(
    async (importAnyway: boolean) => {
      const waiting = foreignImport;
      if (!waiting) return;
      setForeignImport(undefined);
      if (importAnyway) await runImport(waiting.file, waiting.origin.organisation.id);
      else options.current.onSyncMessage(foreignDeclined(waiting.origin));
    },
    [foreignImport, runImport],
  );

  const resolve = useCallback(
    async (choice: ConflictChoice) => {
      const { db, actor } = options.current;
      const first = queue[0];
      if (!db || !first || resolving) return;
      setResolving(true);
      try {
        const outcome = await resolveOne(db, first, choice, actor);
        if (outcome.ok) options.current.onDataChanged();
        if (first.source === 'paquet') options.current.onSyncMessage(outcome.message);
        else setNotice(outcome.message);
        dispatchConflicts(
          outcome.again
            ? { type: 'remplacerPremier', conflict: outcome.again }
            : { type: 'retirerPremier' },
        );
      } finally {
        setResolving(false);
      }
    },
    [queue, resolving],
  );

  const resolveOne = (
    db: KavoriDatabase,
    conflict: PendingConflict,
    choice: ConflictChoice,
    actor: string,
  ): Promise<ResolveOutcome> => {
    switch (conflict.source) {
      case 'paquet':
        return resolvePackageConflict(db, conflict, choice, actor);
      case 'fenetre':
        return resolveFormConflict(db, conflict, choice, actor);
      case 'wifi': {
        const wifi = options.current.resolveWifi;
        return wifi
          ? wifi(conflict, choice)
          : Promise.resolve({
              ok: false,
              message: 'Conflit Wi-Fi abandonné : aucune session active.',
            });
      }
    }
  };

  return {
    backupDialog,
    progress,
    syncBusy,
    foreignImport,
    answerForeign,
    queue,
    resolving,
    notice,
    closeNotice: () => setNotice(''),
    openExport: () => setBackupDialog({ mode: 'export' }),
    openRestore: (file) => setBackupDialog({ mode: 'restore', file }),
    closeBackup,
    submitBackup,
    exportPackage,
    importPackage,
    dispatchConflicts,
    resolve,
    postpone: () => dispatchConflicts({ type: 'vider' }),
  };
}

/**
 * Whether the running backup work may still be cancelled: always, but in the instant a restore
 * has written every record and its transaction commits.
 */
export const backupCancellable = (progress: ProgressState | undefined) =>
  !(progress?.step === RESTORING_STEP && (progress.fraction ?? 0) >= 1);

/** Whether a back request is taken by one of these dialogs (then nothing else moves). */
export function backTakenByDialogs(p: DataProtection): boolean {
  if (p.backupDialog) {
    if (backupCancellable(p.progress)) p.closeBackup();
    return true;
  }
  if (p.foreignImport) {
    void p.answerForeign(false);
    return true;
  }
  if (p.queue.length > 0) {
    if (!p.resolving) p.postpone();
    return true;
  }
  return false;
}

/** The backup and conflict dialogs, drawn above whatever screen is shown. */
export function DataProtectionDialogs({ protection: p }: { protection: DataProtection }) {
  return (
    <>
      {p.backupDialog && (
        <BackupDialog
          key={p.backupDialog.mode}
          mode={p.backupDialog.mode}
          progress={p.progress}
          cancellable={backupCancellable(p.progress)}
          onCancel={p.closeBackup}
          onSubmit={p.submitBackup}
        />
      )}
      {p.foreignImport && (
        <ForeignPackageDialog origin={p.foreignImport.origin} onAnswer={p.answerForeign} />
      )}
      {p.notice && (
        <div class="kavori-annonce" role="status">
          <p>{p.notice}</p>
          <button type="button" class="kavori-secondaire" onClick={p.closeNotice}>
            Fermer
          </button>
        </div>
      )}
      {!p.backupDialog && (
        <ConflictDialog
          queue={p.queue}
          busy={p.resolving}
          onPostpone={p.postpone}
          onResolve={(choice) => void p.resolve(choice)}
        />
      )}
    </>
  );
}

/** The question asked before a package of another organisation is merged here. */
function ForeignPackageDialog(props: {
  origin: ForeignOrigin;
  onAnswer: (importAnyway: boolean) => Promise<void>;
}) {
  return (
    <Dialog
      label="Paquet d'une autre organisation"
      title="Paquet d'une autre organisation"
      className="kavori-dialog-sauvegarde"
      onClose={() => void props.onAnswer(false)}
    >
      <p class="kavori-dialog-texte">{foreignQuestion(props.origin)}</p>
      <p class="kavori-dialog-texte">Importer ce paquet quand même ?</p>
      <div class="kavori-actions">
        <button type="button" class="kavori-secondaire" onClick={() => void props.onAnswer(false)}>
          Annuler
        </button>
        <button type="button" class="kavori-primaire" onClick={() => void props.onAnswer(true)}>
          Importer quand même
        </button>
      </div>
    </Dialog>
  );
}

/** A button that opens a file picker; the same file can be chosen twice in a row. */
function FilePickerButton(props: {
  label: string;
  accept: string;
  disabled: boolean;
  onFile: (file: Blob) => void;
}) {
  return (
    <label class={`kavori-bouton-fichier${props.disabled ? ' kavori-inactif' : ''}`}>
      {props.label}
      <input
        type="file"
        accept={props.accept}
        disabled={props.disabled}
        onChange={(e) => {
          const input = e.currentTarget as HTMLInputElement;
          const file = input.files?.[0];
          input.value = '';
          if (file) props.onFile(file);
        }}
      />
    </label>
  );
}

/** "Exporter sauvegarde AES-256-GCM" and "Restaurer sauvegarde", for the settings screen. */
export function BackupButtons({ protection: p }: { protection: DataProtection }) {
  return (
    <div class="kavori-actions">
      <button type="button" class="kavori-primaire" onClick={p.openExport}>
        Exporter sauvegarde AES-256-GCM
      </button>
      <FilePickerButton
        label="Restaurer sauvegarde"
        accept="application/json,.json"
        disabled={false}
        onFile={p.openRestore}
      />
    </div>
  );
}

/** "Exporter paquet sync (.json)" and "Importer paquet sync (.json)". */
export function SyncPackageButtons({ protection: p }: { protection: DataProtection }) {
  return (
    <div class="kavori-actions">
      <button
        type="button"
        class="kavori-secondaire"
        disabled={p.syncBusy}
        onClick={() => void p.exportPackage()}
      >
        Exporter paquet sync (.json)
      </button>
      <FilePickerButton
        label="Importer paquet sync (.json)"
        accept="application/json"
        disabled={p.syncBusy}
        onFile={(file) => void p.importPackage(file)}
      />
    </div>
  );
}
