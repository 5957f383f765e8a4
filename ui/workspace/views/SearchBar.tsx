// The list's search field, status filter and add button.
import type { ModuleDefinition } from '../../core/catalogue';
import {
  ALL_STATUSES,
  OWING_FILTER,
  OWING_FILTER_LABEL,
  hasOwingFilter,
  type ListContext,
} from '../list-display';

export interface SearchBarProps {
  module: ModuleDefinition;
  context: ListContext;
  canWrite: boolean;
  onContext: (change: Partial<ListContext>) => void;
  onNew: () => void;
}

export function SearchBar(props: SearchBarProps) {
  const { module, context, onContext } = props;
  const statusField = module.champs.find((f) => f.type === 'statut');
  return (
    <div class="kavori-barre-recherche">
      <input
        type="search"
        placeholder="Rechercher…"
        aria-label={`Rechercher dans ${module.nom}`}
        value={context.recherche}
        onInput={(e) => onContext({ recherche: e.currentTarget.value })}
      />
      <select
        aria-label="Filtrer par statut"
        value={context.filtreStatut}
        onChange={(e) => onContext({ filtreStatut: e.currentTarget.value })}
      >
        <option value={ALL_STATUSES}>Tous</option>
        {(statusField?.options ?? []).map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
        {hasOwingFilter(module) && <option value={OWING_FILTER}>{OWING_FILTER_LABEL}</option>}
      </select>
      {props.canWrite && (
        <button
          type="button"
          class="kavori-bouton-principal kavori-ajouter"
          aria-label={`Ajouter ${module.objetCentral}`}
          onClick={props.onNew}
        >
          +
        </button>
      )}
    </div>
  );
}
