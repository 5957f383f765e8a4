// CSV import from the list's tools: the file chooser, one import at a time, saved in batches with
// the progress shown and the import controls disabled while it runs.
import { useRef } from 'preact/hooks';
import { useSubmitOnce } from '../../components/use-submit-once';
import type { Dispatch } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { CSV_UNREADABLE_MESSAGE, importCsv, type SaveOutcome } from '../../core/csv';
import type { RecordGateway } from '../record-gateway';
import type { WorkspaceAction } from '../state';

interface CsvImportOptions {
  module: ModuleDefinition;
  rights: Rights;
  gateway: RecordGateway;
  dispatch: Dispatch<WorkspaceAction>;
  onImported: () => Promise<void>;
}

/** Saves one batch: whole through the gateway's batch save, else record by record. */
export async function saveImportBatch(
  gateway: RecordGateway,
  records: RecordValues[],
): Promise<SaveOutcome> {
  if (gateway.saveBatch) return gateway.saveBatch(records);
  for (const record of records) {
    const result = await gateway.save(record);
    if (!result.ok) return { ok: false, message: result.message };
  }
  return { ok: true };
}

export function useCsvImport(options: CsvImportOptions) {
  const { module, rights, gateway, dispatch } = options;
  const fileInput = useRef<HTMLInputElement>(null);
  // A second start while one runs is ignored: the same lines would be saved twice.
  const { run: once } = useSubmitOnce();

  const run = async (file: File | undefined) => {
    if (!file) return;
    const outcome = await once(async () => {
      dispatch({ type: 'import-debut', total: 0 });
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const result = await importCsv(
          module,
          bytes,
          rights.peutEcrire,
          (records) => saveImportBatch(gateway, records),
          {
            onStart: (total) => dispatch({ type: 'import-debut', total }),
            onProgress: (done) => dispatch({ type: 'import-progres', done }),
          },
        );
        return { message: result.message, saved: result.imported };
      } catch {
        return { message: CSV_UNREADABLE_MESSAGE, saved: 0 };
      } finally {
        if (fileInput.current) fileInput.current.value = '';
      }
    });
    if (!outcome) return;
    if (outcome.saved > 0) await options.onImported();
    dispatch({ type: 'import-fin', message: outcome.message });
  };

  /** The "Importer CSV" button and its hidden file chooser. */
  const controls = (importing: boolean) => (
    <>
      <button
        type="button"
        class="kavori-bouton-secondaire"
        disabled={importing}
        onClick={() => fileInput.current?.click()}
      >
        Importer CSV
      </button>
      <input
        ref={fileInput}
        type="file"
        accept=".csv,text/csv"
        class="kavori-cache"
        aria-label="Fichier CSV à importer"
        disabled={importing}
        onChange={(e) => void run(e.currentTarget.files?.[0])}
      />
    </>
  );

  return { controls, run };
}
