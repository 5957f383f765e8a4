import type { AuditEntry, ChainVerification, VerificationProgress } from '../core/journal';

export function verificationMessage(result: ChainVerification): string {
  return result.intact
    ? `Chaîne SHA-256 intacte (${result.total} entrées).`
    : `Anomalie détectée à l'index ${result.anomalieIndex}.`;
}

const count = (n: number) => n.toLocaleString('fr-FR');

/** What the verification is doing, e.g. "Contrôle des empreintes : 12 000 / 50 000 entrées". */
export function verificationProgressText(p: VerificationProgress): string {
  const step = p.etape === 'lecture' ? 'Lecture du journal' : 'Contrôle des empreintes';
  return `${step} : ${count(p.done)} / ${count(p.total)} entrées`;
}

/** Reading counts for the first half of the bar, checking for the second. */
function progressShare(p: VerificationProgress): number {
  const part = p.total > 0 ? Math.min(1, p.done / p.total) : 1;
  return Math.round((p.etape === 'lecture' ? part / 2 : 0.5 + part / 2) * 100);
}

const utcText = (horodatage: string) => String(horodatage).replace('T', ' ').slice(0, 19);

export function AuditScreen(props: {
  entries: AuditEntry[];
  verification: string;
  verifying: boolean;
  /** Where the running verification stands; shown while `verifying`. */
  progress?: VerificationProgress;
  onVerify: () => void;
}) {
  const progress = props.verifying ? props.progress : undefined;
  return (
    <section class="kavori-audit">
      <div class="kavori-entete-ecran">
        <h2>Journal d'audit chaîné (SHA-256)</h2>
        <button
          type="button"
          class="kavori-primaire"
          onClick={props.onVerify}
          disabled={props.verifying}
          aria-busy={props.verifying}
        >
          {props.verifying ? 'Vérification en cours…' : "Vérifier l'intégrité SHA-256"}
        </button>
      </div>
      {progress && (
        <div class="kavori-info" role="status" style={{ margin: '0.75rem 0' }}>
          <p style={{ margin: '0 0 0.5rem' }}>{verificationProgressText(progress)}</p>
          <progress
            style={{ width: '100%' }}
            max={100}
            value={progressShare(progress)}
            aria-label="Progression de la vérification"
          />
        </div>
      )}
      {props.verification && !progress && (
        <p class="kavori-info" role="status">
          {props.verification}
        </p>
      )}
      <div
        class="kavori-table-defilante"
        tabIndex={0}
        role="region"
        aria-label="Dernières entrées du journal"
      >
        <table class="kavori-table">
          <thead>
            <tr>
              <th>Horodatage UTC</th>
              <th>Utilisateur</th>
              <th>Action</th>
              <th>Cible</th>
              <th>Empreinte</th>
            </tr>
          </thead>
          <tbody>
            {props.entries.map((e) => (
              <tr key={e.id}>
                <td>{utcText(e.horodatage)}</td>
                <td>{e.utilisateur}</td>
                <td>{e.action}</td>
                <td>{e.cible}</td>
                <td>
                  <code>{String(e.hash_courant).slice(0, 12)}</code>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}
