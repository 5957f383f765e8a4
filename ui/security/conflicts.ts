// The conflict queue (in memory, for the session) and what the conflict dialog shows of one item.
import { findModuleByTable } from '../core/catalogue';
import { SYSTEM_MEMBERS, valueText, versionOf, type PendingConflict } from './sync-package';

export { conflictRecordName, valueText } from './sync-package';

export type ConflictQueue = readonly PendingConflict[];

/** Changes of the queue: each returns the new queue. */
export type QueueAction =
  | { type: 'ajouter'; conflicts: readonly PendingConflict[] }
  | { type: 'retirerPremier' }
  | { type: 'remplacerPremier'; conflict: PendingConflict }
  | { type: 'vider' };

export function conflictQueueReducer(queue: ConflictQueue, action: QueueAction): ConflictQueue {
  switch (action.type) {
    case 'ajouter':
      return action.conflicts.length === 0 ? queue : [...queue, ...action.conflicts];
    case 'retirerPremier':
      return queue.slice(1);
    case 'remplacerPremier':
      return queue.length === 0 ? queue : [action.conflict, ...queue.slice(1)];
    case 'vider':
      return queue.length === 0 ? queue : [];
  }
}

export const conflictTitle = (remaining: number) =>
  `Conflit de synchronisation (${remaining} restant${remaining > 1 ? 's' : ''})`;

const BADGES = {
  wifi: 'Conflit Wi-Fi (HTTP 409)',
  paquet: 'Conflit paquet local (.json)',
  fenetre: 'Modifiée dans une autre fenêtre',
} as const;

export const conflictBadge = (conflict: PendingConflict) => BADGES[conflict.source];

export interface ComparisonRow {
  key: string;
  label: string;
  local: string;
  distant: string;
  differs: boolean;
}

/** One row per member of either side (local order first), system members left out. */
export function comparisonRows(conflict: PendingConflict): ComparisonRow[] {
  const module = findModuleByTable(conflict.table);
  const keys = [...Object.keys(conflict.local), ...Object.keys(conflict.distant)];
  const seen = new Set<string>();
  const rows: ComparisonRow[] = [];
  for (const key of keys) {
    if (seen.has(key) || SYSTEM_MEMBERS.has(key)) continue;
    seen.add(key);
    const local = valueText(conflict.local[key]);
    const distant = valueText(conflict.distant[key]);
    rows.push({
      key,
      label: module?.champs.find((f) => f.cle === key)?.libelle ?? key,
      local,
      distant,
      differs: local !== distant,
    });
  }
  return rows;
}

export const localHeading = (c: PendingConflict) => `Ma version locale (v${versionOf(c.local)})`;
export const distantHeading = (c: PendingConflict) =>
  `Version distante / Maître (v${versionOf(c.distant)})`;

/** What the dialog says of a conflict's sides beyond the table: a deletion, a sender. */
export function conflictSides(c: PendingConflict): string | undefined {
  const sender = c.recu?.utilisateur;
  if (c.suppression === 'distante') {
    return `Version distante : suppression de la fiche${sender ? ` demandée par ${sender}` : ''}.`;
  }
  if (c.suppression === 'locale') return 'Ma version locale : fiche supprimée sur cet appareil.';
  return sender
    ? `Version distante envoyée par ${sender} depuis un appareil secondaire.`
    : undefined;
}
