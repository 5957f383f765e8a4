import { describe, expect, it } from 'vitest';
import { findModuleById } from '../core/catalogue';
import { openDatabase } from '../core/database';
import { rightsOf } from '../security/accounts';
import { DELETE_REFUSED, SAVE_REFUSED, deleteAction, saveFormAction } from './actions';
import { newFormValues } from './form-values';
import { WHOLE_NUMBER_HINT } from '../core/field-rules/numbers';
import { principalGateway, type RecordGateway } from './record-gateway';

const module1 = findModuleById('module1')!;
let databases = 0;

async function setUp(training = false) {
  databases += 1;
  const db = await openDatabase(`actions-${databases}`);
  return { db, gateway: principalGateway(db, module1.table, 'agent', training) };
}

const ticket = (plate: string) => ({
  ...newFormValues(module1, {}),
  immatriculation: plate,
  conducteur: 'M. Test',
  quantite: 2,
  prix_unitaire: 1000,
  montant_verse: 500,
});

describe('save action', () => {
  it('creates, then edits with a higher version and the right messages', async () => {
    const { db, gateway } = await setUp();
    const created = await saveFormAction(
      module1,
      rightsOf('operateur'),
      gateway,
      { ...ticket('BZ-1'), id: 'ignored' },
      null,
    );
    expect(created).toMatchObject({
      kind: 'enregistre',
      message: 'Enregistrement créé avec succès.',
    });
    if (created.kind !== 'enregistre') throw new Error('non enregistré');
    expect(created.record).toMatchObject({
      montant_total: 2000,
      reste_a_payer: 1500,
      version_enregistrement: 1,
      est_exemple: false,
    });
    expect(created.record['id']).not.toBe('ignored');
    const id = String(created.record['id']);
    const edited = await saveFormAction(
      module1,
      rightsOf('gestionnaire'),
      gateway,
      { ...created.record, quantite: 3 },
      { id, version: 1 },
    );
    expect(edited).toMatchObject({ kind: 'enregistre', message: 'Modifications enregistrées.' });
    const stored = await db.getAll(module1.table);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      id,
      version_enregistrement: 2,
      montant_total: 3000,
      reste_a_payer: 2500,
    });
    const actions = (await db.getAll('journal')).map((e) => (e as { action: string }).action);
    expect(actions).toEqual(expect.arrayContaining(['CREATION', 'MODIFICATION']));
  });

  it.each([
    ['lecteur', ticket('BZ-2'), { kind: 'refuse', message: SAVE_REFUSED }],
    [
      'proprietaire',
      ticket(''),
      {
        kind: 'invalide',
        errors: { immatriculation: 'Le champ « Immatriculation » est obligatoire.' },
      },
    ],
    [
      'proprietaire',
      { ...ticket('BZ-3'), montant_verse: -5 },
      {
        kind: 'invalide',
        errors: { montant_verse: 'Le champ « Montant encaissé » ne peut pas être négatif.' },
      },
    ],
  ])('a %s saving %j writes nothing', async (role, values, outcome) => {
    const { db, gateway } = await setUp();
    expect(await saveFormAction(module1, rightsOf(role), gateway, values, null)).toEqual(outcome);
    expect(await db.count(module1.table)).toBe(0);
  });

  it('reports a failed save with its message, or the default one', async () => {
    const failing = (message?: string, conflict?: boolean): RecordGateway => ({
      load: async () => [],
      save: async () => ({ ok: false, message, conflict }),
      remove: async () => ({ ok: true }),
    });
    expect(
      await saveFormAction(module1, rightsOf('proprietaire'), failing(), ticket('BZ-4'), null),
    ).toEqual({
      kind: 'echec',
      message: 'Enregistrement non appliqué.',
      conflict: false,
    });
    expect(
      await saveFormAction(
        module1,
        rightsOf('proprietaire'),
        failing('Conflit', true),
        ticket('BZ-4'),
        { id: 'x', version: 3 },
      ),
    ).toEqual({
      kind: 'echec',
      message: 'Conflit',
      conflict: true,
    });
  });

  it('a repeated submit of one form is a replay: one record, one creation entry', async () => {
    const { db, gateway } = await setUp();
    const operation = { recordId: crypto.randomUUID(), opUuid: crypto.randomUUID() };
    const values = ticket('BZ-DOUBLE');
    const [first, second] = await Promise.all([
      saveFormAction(module1, rightsOf('operateur'), gateway, values, null, operation),
      saveFormAction(module1, rightsOf('operateur'), gateway, values, null, operation),
    ]);
    expect(first).toMatchObject({ kind: 'enregistre' });
    expect(second).toMatchObject({ kind: 'enregistre' });
    const stored = await db.getAll(module1.table);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ id: operation.recordId, op_uuid: operation.opUuid });
    const creations = (await db.getAll('journal')).filter(
      (e) => (e as { action: string }).action === 'CREATION',
    );
    expect(creations).toHaveLength(1);
  });

  it('refuses to save while a number field shows a text it could not read', async () => {
    const { db, gateway } = await setUp();
    const outcome = await saveFormAction(
      module1,
      rightsOf('operateur'),
      gateway,
      ticket('BZ-COMMA'),
      null,
      { recordId: 'r', opUuid: 'o', refused: { prix_unitaire: '44 500,00' } },
    );
    expect(outcome).toEqual({ kind: 'invalide', errors: { prix_unitaire: WHOLE_NUMBER_HINT } });
    expect(await db.count(module1.table)).toBe(0);
  });

  it('keeps training records apart', async () => {
    const { db, gateway } = await setUp(true);
    await saveFormAction(module1, rightsOf('proprietaire'), gateway, ticket('BZ-5'), null);
    const [stored] = await db.getAll(module1.table);
    expect(stored).toMatchObject({ est_formation: true });
    expect(await db.count('journal')).toBe(0);
  });

  it.each([
    ['lecteur', 'a new training record', false, { kind: 'refuse', message: SAVE_REFUSED }],
    ['lecteur', 'a change to a training record', true, { kind: 'refuse', message: SAVE_REFUSED }],
    ['operateur', 'a new training record', false, { kind: 'enregistre' }],
    ['operateur', 'a change to a training record', true, { kind: 'enregistre' }],
  ])('in training mode a %s saving %s: %j', async (role, _what, editing, outcome) => {
    const { db, gateway } = await setUp(true);
    const first = await saveFormAction(
      module1,
      rightsOf('proprietaire'),
      gateway,
      ticket('BZ-ECOLE'),
      null,
    );
    if (first.kind !== 'enregistre') throw new Error('non enregistré');
    const before = await db.getAll(module1.table);
    const values = editing ? { ...first.record, conducteur: 'Changé' } : ticket('BZ-ECOLE-2');
    const target = editing ? { id: String(first.record['id']), version: 1 } : null;
    const result = await saveFormAction(module1, rightsOf(role), gateway, values, target);
    expect(result).toMatchObject(outcome);
    const after = await db.getAll(module1.table);
    if (outcome.kind === 'refuse') expect(after).toEqual(before);
    else {
      expect(after).not.toEqual(before);
      expect(
        after.every((r) => (r as unknown as Record<string, unknown>)['est_formation'] === true),
      ).toBe(true);
    }
  });
});

describe('delete action', () => {
  it('deletes the identifiers with one audit entry', async () => {
    const { db, gateway } = await setUp();
    const ids: string[] = [];
    for (const plate of ['BZ-6', 'BZ-7', 'BZ-8']) {
      const outcome = await saveFormAction(
        module1,
        rightsOf('proprietaire'),
        gateway,
        ticket(plate),
        null,
      );
      if (outcome.kind === 'enregistre') ids.push(String(outcome.record['id']));
    }
    const outcome = await deleteAction(rightsOf('gestionnaire'), gateway, ids.slice(0, 2));
    expect(outcome).toEqual({
      kind: 'supprime',
      ids: ids.slice(0, 2),
      message: '2 élément(s) supprimé(s) définitivement.',
    });
    expect((await db.getAll(module1.table)).map((r) => (r as { id: string }).id)).toEqual([ids[2]]);
    const deletions = (await db.getAll('journal')).filter(
      (e) => (e as { action: string }).action === 'SUPPRESSION_GROUPEE',
    );
    expect(deletions).toHaveLength(1);
    expect(deletions[0]).toMatchObject({ details: 'nb=2', utilisateur: 'agent' });
  });

  it.each(['operateur', 'lecteur'])('refuses a %s', async (role) => {
    const { db, gateway } = await setUp();
    const saved = await saveFormAction(
      module1,
      rightsOf('proprietaire'),
      gateway,
      ticket('BZ-9'),
      null,
    );
    const id = saved.kind === 'enregistre' ? String(saved.record['id']) : '';
    expect(await deleteAction(rightsOf(role), gateway, [id])).toEqual({
      kind: 'refuse',
      message: DELETE_REFUSED,
    });
    expect(await db.count(module1.table)).toBe(1);
  });
});
