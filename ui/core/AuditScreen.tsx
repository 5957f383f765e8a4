import type { AuditEntry, ChainVerification } from './journal';

export function verificationMessage(result: ChainVerification): string {
  return result.intact
    ? `Chaîne SHA-256 intacte (${result.total} entrées).`
    : `Anomalie détectée à l'index ${result.anomalieIndex}.`;
}

const utcText = (horodatage: string) => String(horodatage).replace('T', ' ').slice(0, 19);

export function AuditScreen(props: {
  entries: AuditEntry[];
  verification: string;
  verifying: boolean;
  onVerify: () => void;
}) {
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
      {props.verification && (
        <p class="kavori-info" role="status">
          {props.verification}
        </p>
      )}
      <div class="kavori-table-defilante">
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
