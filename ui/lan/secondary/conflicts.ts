// The secondary device's version conflicts: a change the server found based on an older version
// goes to the conflict dialog; a replayed change it refuses or finds in conflict stays in the
// queue, marked, until the user drops or settles it.
import type { StoredRecord } from '../../core/record-engine/stored-record';
import type { PendingConflict } from '../../security/sync-package';
import type { Json, MutateAnswer, Mutation } from './api';
import { text, versionOf } from './protocol';
import { blockOperation, withoutOperation, type QueuedMutation } from './queue';

export function conflictOf(table: string, local: Json, distant: Json): PendingConflict {
  return {
    id: text(local['id']),
    table,
    local: local as StoredRecord,
    distant: distant as StoredRecord,
    source: 'wifi',
  };
}

/**
 * The queue once the server has answered a replayed change (neither revoked nor offline): an
 * accepted change leaves it, a conflicting or refused one stays, marked; a conflict is also added
 * to `conflicts` for the dialog.
 */
export function settleReplayed(
  queue: readonly QueuedMutation[],
  entry: QueuedMutation,
  answer: MutateAnswer,
  conflicts: PendingConflict[],
): QueuedMutation[] {
  if (answer.kind === 'accepted') return withoutOperation(queue, entry.op_uuid);
  if (answer.kind === 'conflict' && entry.type === 'upsert' && entry.record && answer.current) {
    conflicts.push(conflictOf(entry.table, entry.record, answer.current));
    return blockOperation(queue, entry.op_uuid, {
      motif: 'conflit',
      message: answer.message,
      distant: answer.current,
    });
  }
  return blockOperation(queue, entry.op_uuid, { motif: 'refus', message: answer.message });
}

/** The change that keeps this device's version over the distant one it was in conflict with. */
export function keepLocalMutation(
  conflict: PendingConflict,
  opUuid: string,
  createdAt: string,
): Mutation {
  return {
    op_uuid: opUuid,
    type: 'upsert',
    table: conflict.table,
    record: conflict.local,
    base_version: versionOf(conflict.distant),
    cree_le: createdAt,
  };
}
