// What the LAN server's answers mean to the secondary device: the account it returns (secrets
// stripped), the snapshot held (a full answer replaces it, a partial one brings only the records
// changed since the revision held), and the mutations sent from the offline queue.
import type { Account } from '../../security/accounts';
import type { Json, Mutation } from './api';
import type { QueuedMutation } from './queue';
import {
  applyPartialAnswer,
  fromFullAnswer,
  isPartial,
  storeRecords,
  type SnapshotData,
} from './tables';

export const text = (value: unknown) => (typeof value === 'string' ? value : '');

export const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The account the server returned (secrets stripped) in the shape the shell uses. */
export function toAccount(compte: Json): Account {
  return {
    id: text(compte['id']),
    identifiant: text(compte['identifiant']),
    nom_affiche: text(compte['nom_affiche']),
    nom_complet: text(compte['nom_complet']) || text(compte['identifiant']),
    role: text(compte['role']) || 'lecteur',
    sel_hex: '',
    pin_hash_hex: '',
    actif: compte['actif'] !== false,
    cree_le: text(compte['cree_le']),
  };
}

export const versionOf = (record: Json | undefined) => {
  const v = record?.['version_enregistrement'];
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 1;
};

/** The members the server reads, without the queue's own marks. */
export function mutationOf(entry: QueuedMutation): Mutation {
  const { compte_id: _owner, bloquee: _blocked, apres: _after, ...mutation } = entry;
  return mutation;
}

/** The records of the last snapshot answers, per module store. */
export class HeldSnapshot {
  private data: SnapshotData | undefined;
  /** Module store → records of the snapshot, before this account's pending changes. */
  records: Record<string, Json[]> = {};

  /** Sent as `depuis`, so that the server answers only what changed since. */
  get revision(): number | undefined {
    return this.data?.revision;
  }

  /** Takes a snapshot answer: a partial one changes what is held, a full one replaces it. */
  take(body: Json) {
    if (this.data && isPartial(body)) {
      const changes = applyPartialAnswer(this.data, body);
      for (const store of changes.keys()) this.records[store] = storeRecords(this.data, store);
    } else {
      this.data = fromFullAnswer(body);
      this.records = {};
      for (const store of this.data.tables.keys())
        this.records[store] = storeRecords(this.data, store);
    }
  }

  clear() {
    this.data = undefined;
    this.records = {};
  }
}
