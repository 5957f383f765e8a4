// Makes and opens backups off the page's thread: reading the module stores and serialising them,
// the key derivation, AES-GCM over the whole document, writing the file's hundreds of megabytes of
// byte lines and reading them back all run here, so that the page keeps drawing and answering
// while a large database is saved or restored.
import { backupFileOf } from './backup-document';
import { backupFailureMessage, openBackupFile, restoreFailureMessage } from './backup-envelope';

export type BackupWorkerRequest =
  | { kind: 'bonjour' }
  | {
      kind: 'exporter';
      base: string;
      structure: Record<string, unknown>;
      phrase: string;
      exportedAt: Date;
    }
  | { kind: 'ouvrir'; source: Blob | string; phrase: string };

export type BackupWorkerReply =
  | { kind: 'pret' }
  | { kind: 'etape'; step: string; fraction?: number }
  | { kind: 'fichier'; blob: Blob }
  | { kind: 'clair'; plain: Uint8Array }
  | { kind: 'echec'; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<BackupWorkerRequest>) => void) | null;
  postMessage(reply: BackupWorkerReply, transfer?: Transferable[]): void;
};

const progress = (step: string, fraction?: number) =>
  scope.postMessage({ kind: 'etape', step, fraction });

async function handle(request: BackupWorkerRequest): Promise<void> {
  switch (request.kind) {
    case 'bonjour':
      scope.postMessage({ kind: 'pret' });
      return;
    case 'exporter':
      try {
        const blob = await backupFileOf(
          request.base,
          request.structure,
          request.phrase,
          request.exportedAt,
          progress,
        );
        scope.postMessage({ kind: 'fichier', blob });
      } catch (error) {
        scope.postMessage({ kind: 'echec', message: backupFailureMessage(error) });
      }
      return;
    case 'ouvrir':
      try {
        const plain = await openBackupFile(request.source, request.phrase, { progress });
        scope.postMessage({ kind: 'clair', plain }, [plain.buffer]);
      } catch (error) {
        scope.postMessage({ kind: 'echec', message: restoreFailureMessage(error) });
      }
      return;
  }
}

scope.onmessage = (event) => void handle(event.data);
