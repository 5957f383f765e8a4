import { Dialog } from '../../components/Dialog';
import { Icon } from '../../components/Icon';
import {
  comparisonRows,
  conflictBadge,
  conflictSides,
  conflictTitle,
  distantHeading,
  localHeading,
  type ConflictQueue,
  conflictRecordName,
} from '../conflicts';
import { moduleNameOf, type ConflictChoice } from '../sync-package';
import '../../assets/protection.css';

/** The field-by-field comparison of the first conflict of the queue; nothing when it is empty. */
export function ConflictDialog(props: {
  queue: ConflictQueue;
  busy: boolean;
  onPostpone: () => void;
  onResolve: (choice: ConflictChoice) => void;
}) {
  const conflict = props.queue[0];
  if (!conflict) return null;
  const rows = comparisonRows(conflict);
  return (
    <Dialog
      label="Résolution de conflit de synchronisation"
      title={conflictTitle(props.queue.length)}
      className="kavori-dialog-conflit"
      onClose={() => {
        if (!props.busy) props.onPostpone();
      }}
      aside={
        <button
          type="button"
          class="kavori-secondaire"
          disabled={props.busy}
          onClick={props.onPostpone}
        >
          <Icon name="fermer" size={16} />
          Reporter
        </button>
      }
    >
      <p class="kavori-conflit-module">
        <span>
          {`Module : ${moduleNameOf(conflict.table)} · Fiche ${conflictRecordName(conflict)}`}
        </span>
        <span class="kavori-badge-orange">{conflictBadge(conflict)}</span>
      </p>
      {conflictSides(conflict) && <p class="kavori-conflit-cotes">{conflictSides(conflict)}</p>}
      <p class="kavori-dialog-texte">
        Cette fiche a été modifiée en parallèle sur deux appareils. Comparez les champs ci-dessous
        et choisissez la version à conserver : aucune donnée n'est écrasée silencieusement.
      </p>
      <div class="kavori-conflit-table-cadre">
        <table class="kavori-conflit-table">
          <thead>
            <tr>
              <th scope="col">Champ</th>
              <th scope="col">{localHeading(conflict)}</th>
              <th scope="col">{distantHeading(conflict)}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.key} class={row.differs ? 'kavori-conflit-difference' : undefined}>
                <th scope="row">{row.label}</th>
                <td>{row.local}</td>
                <td>{row.distant}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="kavori-actions">
        <button
          type="button"
          class="kavori-secondaire"
          disabled={props.busy}
          onClick={() => props.onResolve('distant')}
        >
          Prendre la version distante
        </button>
        <button
          type="button"
          class="kavori-primaire"
          disabled={props.busy}
          onClick={() => props.onResolve('local')}
        >
          Garder ma version locale
        </button>
      </div>
    </Dialog>
  );
}
