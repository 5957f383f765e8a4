// The workspace's records on a secondary device: read from the tables of the last snapshot (the
// offline queue laid over them), written as mutations to the principal device.
import type { RecordValues } from '../../core/catalogue';
import type { RecordGateway } from '../../workspace/record-gateway';
import type { SecondaryClient } from './client';

/**
 * The record as the device shows it until the server's stamped copy arrives: the next version of
 * the one the form opened, stamped now, its creation instant kept.
 */
export function displayStamp(
  values: RecordValues,
  existing: RecordValues | undefined,
  baseVersion: number | undefined,
  nowIso: string,
): RecordValues {
  const created = existing?.['cree_le'];
  return {
    ...values,
    version_enregistrement: (baseVersion ?? 0) + 1,
    cree_le: typeof created === 'string' ? created : nowIso,
    modifie_le: nowIso,
    est_formation: false,
  };
}

export function secondaryGateway(
  client: SecondaryClient,
  store: string,
  now: () => Date = () => new Date(),
): RecordGateway {
  const records = () => client.getState().tables[store] ?? [];
  const gateway: RecordGateway = {
    load: () => Promise.resolve(records()),
    async save(values, baseVersion) {
      const existing = records().find((r) => r['id'] === values['id']);
      const record = displayStamp(values, existing, baseVersion, now().toISOString());
      const result = await client.send({
        type: 'upsert',
        table: store,
        record,
        ...(baseVersion === undefined ? {} : { base_version: baseVersion }),
      });
      if (!result.ok) {
        return {
          ok: false,
          message: result.message,
          ...(result.conflit ? { conflict: true } : {}),
        };
      }
      return {
        ok: true,
        record: result.record,
        ...(result.horsLigne ? { message: result.message } : {}),
      };
    },
    async saveWith(values, baseVersion, companion) {
      const saved = await gateway.save(values, baseVersion);
      if (!saved.ok) return saved;
      // Sent only once the first is accepted (or queued behind it while offline).
      const companionStore = companion.store;
      const existing = (client.getState().tables[companionStore] ?? []).find(
        (r) => r['id'] === companion.values['id'],
      );
      const record = displayStamp(companion.values, existing, undefined, now().toISOString());
      // Named after the first: should the first be refused later (queued offline), this one is
      // never sent.
      const leader = typeof values['op_uuid'] === 'string' ? values['op_uuid'] : undefined;
      const result = await client.send({ type: 'upsert', table: companionStore, record }, leader);
      if (!result.ok) return { ok: false, message: result.message };
      return {
        ...saved,
        companion: result.record,
        ...(result.horsLigne ? { message: result.message } : {}),
      };
    },
    async remove(ids) {
      let offlineMessage: string | undefined;
      for (const id of ids) {
        const result = await client.send({ type: 'delete', table: store, id });
        if (!result.ok) return { ok: false, message: result.message };
        if (result.horsLigne) offlineMessage = result.message;
      }
      return offlineMessage ? { ok: true, message: offlineMessage } : { ok: true };
    },
    watch(onChange) {
      return client.watchStore(store, () => onChange(null));
    },
  };
  return gateway;
}
