// Encrypts and decrypts backups off the page's thread: the key derivation, AES-GCM over the whole
// document, writing the file's hundreds of megabytes of byte lines and reading them back all run
// here, so that the page keeps drawing and answering while a large database is saved or restored.
import {
  backupFailureMessage,
  encryptBytes,
  envelopeBlob,
  joinChunks,
  openBackupFile,
  restoreFailureMessage,
} from './backup-envelope';

export type BackupWorkerRequest =
  | { kind: 'bonjour' }
  | { kind: 'sceller'; chunks: Uint8Array[]; phrase: string; iterations: number }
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
    case 'sceller':
      try {
        const plain = joinChunks(request.chunks);
        request.chunks.length = 0;
        const envelope = await encryptBytes(plain, request.phrase, request.iterations);
        progress('Préparation du fichier…');
        scope.postMessage({ kind: 'fichier', blob: await envelopeBlob(envelope) });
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
