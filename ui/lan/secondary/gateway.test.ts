import { describe, expect, it } from 'vitest';
import type { SecondaryClient, SendResult } from './client';
import { secondaryGateway } from './gateway';

/** A client that answers each mutation from a list and keeps what was sent, in order. */
function fakeClient(answers: SendResult[]) {
  const sent: {
    type: string;
    table: string;
    record?: Record<string, unknown>;
    after?: string | undefined;
  }[] = [];
  const client = {
    getState: () => ({ tables: { entrees_parking: [], caisse_parking: [] } }),
    send: (
      op: { type: string; table: string; record?: Record<string, unknown> },
      after?: string,
    ) => {
      sent.push({ ...op, after });
      return Promise.resolve(answers.shift()!);
    },
  } as unknown as SecondaryClient;
  return { client, sent };
}

describe("a ticket's exit sent from a phone", () => {
  const ticket = { id: 't-1', op_uuid: 'op-t', statut: 'Sorti & Réglé' };
  const receipt = { id: 'r-1', op_uuid: 'op-r', montant_entree: 1000 };
  const companion = { store: 'caisse_parking', values: receipt };
  const now = () => new Date('2026-12-14T18:00:00.000Z');

  it.each<[string, SendResult[], string[], boolean]>([
    [
      'accepted: the receipt follows the ticket',
      [
        { ok: true, record: { ...ticket, version_enregistrement: 4 } },
        { ok: true, record: { ...receipt, version_enregistrement: 1 } },
      ],
      ['entrees_parking:op-t', 'caisse_parking:op-r'],
      true,
    ],
    [
      'refused (changed elsewhere): no receipt is sent',
      [{ ok: false, message: 'Conflit', conflit: true }],
      ['entrees_parking:op-t'],
      false,
    ],
    [
      'offline: both wait in the queue, in order',
      [
        { ok: true, record: ticket, horsLigne: true, message: 'Hors ligne' },
        { ok: true, record: receipt, horsLigne: true, message: 'Hors ligne' },
      ],
      ['entrees_parking:op-t', 'caisse_parking:op-r'],
      true,
    ],
  ])('%s', async (_, answers, expected, ok) => {
    const { client, sent } = fakeClient(answers);
    const result = await secondaryGateway(client, 'entrees_parking', now).saveWith!(
      ticket,
      3,
      companion,
    );
    expect(sent.map((m) => `${m.table}:${String(m.record?.['op_uuid'])}`)).toEqual(expected);
    expect(result.ok).toBe(ok);
    if (!ok) expect(result).toMatchObject({ conflict: true });
    if (sent[1]) expect(sent[1].record).toMatchObject({ ...receipt, version_enregistrement: 1 });
    // The receipt names the exit it follows: the queue never sends it if the exit is refused.
    expect(sent.map((m) => m.after)).toEqual(sent.length === 2 ? [undefined, 'op-t'] : [undefined]);
  });
});
