// The record view: every field of one record as a label above its value, and its actions.
import { useContext } from 'preact/hooks';
import type { ModuleDefinition, RecordValues } from '../../core/catalogue';
import { RowActionContext } from './row-action';
import type { Rights } from '../../core/rights';
import { presentField } from '../../core/field-rules/labels';
import { fieldDisplay } from '../../core/field-rules/numbers';
import { StatusBadge } from './ListTable';
import { idOf } from '../state';
import { text } from '../../platform/text';

export function RecordSheet(props: {
  module: ModuleDefinition;
  record: RecordValues;
  devise: string;
  rights: Rights;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const { module, record, devise, rights } = props;
  const rowAction = useContext(RowActionContext);
  const firstColumn = text(record[module.colonnes[0] ?? '']);
  const title = firstColumn || idOf(record).slice(0, 8);
  return (
    <article class="kavori-fiche">
      <h3>
        Fiche {module.objetCentral} — {title}
      </h3>
      <p class="kavori-fiche-version">Version {text(record['version_enregistrement'])}</p>
      {text(record['statut']) && <StatusBadge status={record['statut']} />}
      <dl class="kavori-fiche-champs">
        {module.champs.map((field) => {
          const present =
            field.cle in record && record[field.cle] !== undefined && record[field.cle] !== null;
          const shown = present ? fieldDisplay(field, record[field.cle], devise) : '—';
          const full = field.type === 'textarea' || shown.length > 26;
          return (
            <div key={field.cle} class={full ? 'kavori-fiche-champ plein' : 'kavori-fiche-champ'}>
              <dt>{presentField(field, devise).label}</dt>
              <dd>{shown}</dd>
            </div>
          );
        })}
      </dl>
      <div class="kavori-fiche-actions">
        {rights.peutSupprimer && (
          <button type="button" class="kavori-bouton-danger" onClick={props.onDelete}>
            Supprimer
          </button>
        )}
        {rowAction?.offered(record) && (
          <button
            type="button"
            class="kavori-bouton-principal kavori-action-module"
            onClick={() => rowAction.run(record)}
          >
            {rowAction.label}
          </button>
        )}
        {rights.peutEcrire && (
          <button type="button" class="kavori-bouton-principal" onClick={props.onEdit}>
            Modifier
          </button>
        )}
      </div>
    </article>
  );
}
