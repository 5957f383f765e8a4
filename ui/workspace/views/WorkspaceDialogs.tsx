// The workspace's dialogs, drawn with the shell's dialog: unsaved changes, delete confirmation and
// the row action sheet of phones.
import type { RecordValues } from '../../core/catalogue';
import type { Rights } from '../../core/rights';
import { useContext } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import { RowActionContext } from './row-action';
import { displayName } from '../list-summary';
import { idOf, type DeleteRequest, type WorkspaceDialog } from '../state';

interface WorkspaceDialogsProps {
  dialog: WorkspaceDialog;
  rights: Rights;
  deleting: boolean;
  saving: boolean;
  onClose: () => void;
  onAbandon: () => void;
  onSave: () => void;
  onOpen: (record: RecordValues) => void;
  /** The phone row menu's record sheet in the A4 preview, and printed. */
  onPreview: (record: RecordValues) => void;
  onPrint: (record: RecordValues) => void;
  onEdit: (record: RecordValues) => void;
  onAskDelete: (request: DeleteRequest) => void;
  onConfirmDelete: (request: DeleteRequest) => void;
}

export function WorkspaceDialogs(props: WorkspaceDialogsProps) {
  const { dialog, rights } = props;
  const rowAction = useContext(RowActionContext);
  if (dialog === null) return null;
  if (dialog.kind === 'non-enregistre') {
    return (
      <Dialog
        label="Modifications non enregistrées"
        title="Modifications non enregistrées"
        onClose={props.onClose}
      >
        <p>
          Vous avez commencé à renseigner ce formulaire. Souhaitez-vous enregistrer avant de quitter
          ou abandonner vos modifications ?
        </p>
        <div class="kavori-dialogue-actions">
          <button type="button" class="kavori-bouton-secondaire" onClick={props.onClose}>
            Continuer la saisie
          </button>
          <button type="button" class="kavori-bouton-secondaire" onClick={props.onAbandon}>
            Abandonner
          </button>
          <button
            type="button"
            class="kavori-bouton-principal"
            disabled={props.saving}
            onClick={props.onSave}
          >
            Enregistrer
          </button>
        </div>
      </Dialog>
    );
  }
  if (dialog.kind === 'suppression') {
    const request = dialog.request;
    return (
      <Dialog
        label="Confirmer la suppression"
        title="Confirmer la suppression"
        onClose={props.onClose}
      >
        <p>
          Voulez-vous supprimer définitivement <strong>{request.label}</strong> ? Cette opération
          est enregistrée dans le journal d'audit SHA-256.
        </p>
        <div class="kavori-dialogue-actions">
          <button type="button" class="kavori-bouton-secondaire" onClick={props.onClose}>
            Annuler
          </button>
          <button
            type="button"
            class="kavori-bouton-danger"
            disabled={props.deleting}
            onClick={() => props.onConfirmDelete(request)}
          >
            Confirmer la suppression
          </button>
        </div>
      </Dialog>
    );
  }
  const record = dialog.record;
  const name = displayName(record);
  return (
    // A tap on the backdrop, outside the sheet, closes it.
    <div
      class="kavori-feuille-actions"
      onClick={(e) => {
        if ((e.target as HTMLElement).classList.contains('kavori-dialog-fond')) props.onClose();
      }}
    >
      <Dialog label={`Actions pour ${name}`} title={name} onClose={props.onClose}>
        <div class="kavori-feuille-barre">
          <button type="button" onClick={props.onClose}>
            Retour
          </button>
          <button type="button" onClick={props.onClose}>
            Fermer
          </button>
        </div>
        <div class="kavori-feuille-liste">
          {rowAction?.offered(record) && (
            <button
              type="button"
              class="kavori-action-module"
              onClick={() => {
                props.onClose();
                rowAction.run(record);
              }}
            >
              {rowAction.label}
            </button>
          )}
          <button type="button" onClick={() => props.onOpen(record)}>
            Ouvrir la fiche détaillée
          </button>
          <button type="button" onClick={() => props.onPreview(record)}>
            Consulter / PDF A4 interne
          </button>
          <button type="button" onClick={() => props.onPrint(record)}>
            Imprimer A4
          </button>
          {rights.peutEcrire && (
            <button type="button" onClick={() => props.onEdit(record)}>
              Modifier l'enregistrement
            </button>
          )}
          {rights.peutSupprimer && (
            <button
              type="button"
              class="kavori-danger-texte"
              onClick={() => props.onAskDelete({ ids: [idOf(record)], label: name })}
            >
              Supprimer
            </button>
          )}
        </div>
      </Dialog>
    </div>
  );
}
