// The workspace's top: on a phone, the bar that leaves the form or record view; the module's name
// with its count line; the message line.
import type { ModuleDefinition } from '../../core/catalogue';
import type { WorkspaceView } from '../state';

export interface WorkspaceHeaderProps {
  module: ModuleDefinition;
  view: WorkspaceView;
  phone: boolean;
  /** True while the form edits an existing record. */
  editing: boolean;
  /** The count line, once the records are loaded. */
  count: string | null;
  searching: boolean;
  message: string;
  onLeaveView: () => void;
  onCloseMessage: () => void;
}

export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { module, view, phone } = props;
  const phoneTitle =
    view === 'formulaire'
      ? `${props.editing ? 'Modifier · ' : 'Nouveau · '}${module.objetCentral}`
      : `Fiche · ${module.objetCentral}`;
  return (
    <>
      {phone && view !== 'liste' && (
        <div class="kavori-barre-contexte-ws">
          <button type="button" onClick={props.onLeaveView}>
            Retour
          </button>
          <strong>{phoneTitle}</strong>
          <button type="button" onClick={props.onLeaveView}>
            {view === 'formulaire' ? 'Annuler' : 'Fermer'}
          </button>
        </div>
      )}
      <header class="kavori-ws-entete">
        <div>
          <h2>{module.nom}</h2>
          {props.count !== null && (
            <p class="kavori-ws-compte" data-testid="compte">
              {props.count}
            </p>
          )}
          {props.searching && <p class="kavori-ws-recherche">Recherche en cours…</p>}
        </div>
        {view !== 'liste' && !phone && (
          <button type="button" class="kavori-bouton-secondaire" onClick={props.onLeaveView}>
            Retour à la liste
          </button>
        )}
      </header>

      {props.message && (
        <div class="kavori-ws-message" role="status">
          <span>{props.message}</span>
          <button type="button" aria-label="Fermer le message" onClick={props.onCloseMessage}>
            Fermer
          </button>
        </div>
      )}
    </>
  );
}
