import { describe, expect, it } from 'vitest';
import { findModuleById, type RecordValues } from '../core/catalogue';
import {
  consumesBack,
  INVALID_FORM_MESSAGE,
  initialState,
  mergeChanges,
  workspaceReducer,
  type WorkspaceAction,
  type WorkspaceState,
} from './state';

const module1 = findModuleById('module1')!;
const record = (id: string, modifie_le: string, extra: RecordValues = {}): RecordValues => ({
  id,
  modifie_le,
  ...extra,
});

const run = (state: WorkspaceState, ...actions: WorkspaceAction[]) =>
  actions.reduce(workspaceReducer, state);

const loaded = () =>
  run(initialState(module1), {
    type: 'charge',
    records: [record('c', '2026-03'), record('b', '2026-02'), record('a', '2026-01')],
  });

const withForm = (state: WorkspaceState, editing: { id: string; version: number } | null = null) =>
  run(state, {
    type: 'ouvrir-formulaire',
    values: { quantite: 1, prix_unitaire: 1000 },
    editing,
    recordId: 'r-1',
    opUuid: 'op-1',
  });

describe('workspace reducer', () => {
  it('never mutates the state it is given', () => {
    const before = loaded();
    const frozen = JSON.stringify({ ...before, selection: [...before.selection] });
    run(
      before,
      { type: 'selection-bascule', id: 'a' },
      { type: 'contexte', change: { recherche: 'x' } },
      { type: 'fiches-changees', changed: [record('a', '2026-09')], removed: ['b'] },
    );
    expect(JSON.stringify({ ...before, selection: [...before.selection] })).toBe(frozen);
  });

  it('shows a failed load as an error, never as an empty register, until it loads again', () => {
    const failed = run(initialState(module1), {
      type: 'echec-chargement',
      message: 'Les données locales n’ont pas pu être lues.',
    });
    expect(failed.records).toBeNull();
    expect(failed.loadError).toBe('Les données locales n’ont pas pu être lues.');
    const retried = run(failed, { type: 'chargement' }, { type: 'charge', records: [] });
    expect(retried.loadError).toBeNull();
    expect(retried.records).toEqual([]);
  });

  it('merges changed records at the front and drops removed ones, refreshing the open record', () => {
    const state = run(loaded(), { type: 'ouvrir-fiche', record: record('a', '2026-01') });
    const next = run(state, {
      type: 'fiches-changees',
      changed: [record('a', '2026-05', { statut: 'Sorti & Réglé' }), record('d', '2026-06')],
      removed: ['b'],
    });
    expect(next.records!.map((r) => r['id'])).toEqual(['d', 'a', 'c']);
    expect(next.openRecord).toMatchObject({ id: 'a', statut: 'Sorti & Réglé' });
  });

  it('merging the same change twice gives the same list', () => {
    const once = mergeChanges([record('a', '1'), record('b', '0')], [record('b', '2')], []);
    expect(mergeChanges(once, [record('b', '2')], [])).toEqual(once);
  });

  it('keeps one record id and one operation id for the whole life of a form', () => {
    const state = run(
      withForm(loaded()),
      { type: 'champ', cle: 'quantite', value: 3, module: module1 },
      { type: 'enregistrement-debut' },
      {
        type: 'enregistrement',
        outcome: { kind: 'echec', message: 'Disque plein', conflict: false },
      },
    );
    expect(state.form).toMatchObject({
      recordId: 'r-1',
      opUuid: 'op-1',
      saving: false,
      dirty: true,
    });
    expect(state.form!.values['montant_total']).toBe(3000);
    expect(state.message).toBe('Disque plein');
    expect(state.view).toBe('formulaire');
  });

  it('a saved record goes to the list, becomes the open record and closes the form', () => {
    const saved = record('r-1', '2026-12', { immatriculation: 'BZ-1' });
    const state = run(withForm(loaded()), {
      type: 'enregistrement',
      outcome: { kind: 'enregistre', record: saved, message: 'Enregistrement créé avec succès.' },
    });
    expect(state).toMatchObject({ view: 'liste', form: null, openRecord: saved, dialog: null });
    expect(state.records!.map((r) => r['id'])).toEqual(['r-1', 'c', 'b', 'a']);
  });

  it('a refused save keeps the form with its errors and counts the attempt', () => {
    const errors = { immatriculation: 'Le champ « Immatriculation » est obligatoire.' };
    const state = run(
      withForm(loaded()),
      // The outcome of the save before: replaced, never left above the new errors.
      { type: 'message', message: 'Enregistrement créé avec succès.' },
      { type: 'champ', cle: 'quantite', value: 2, module: module1 },
      { type: 'quitter-vue' },
      { type: 'enregistrement', outcome: { kind: 'invalide', errors } },
    );
    expect(state.dialog).toBeNull();
    expect(state.form).toMatchObject({ errors, attempt: 1, saving: false });
    expect(state.message).toBe(INVALID_FORM_MESSAGE);
  });

  it('a version conflict leaves the form for the list', () => {
    const state = run(withForm(loaded(), { id: 'a', version: 2 }), {
      type: 'enregistrement',
      outcome: { kind: 'echec', message: 'Conflit', conflict: true },
    });
    expect(state).toMatchObject({ view: 'liste', form: null, message: 'Conflit' });
  });

  it.each<[string, WorkspaceAction[], string]>([
    ['the conflict message goes once its dialog is settled', [], ''],
    [
      'a later message stays',
      [{ type: 'message', message: 'Enregistrement créé avec succès.' }],
      'Enregistrement créé avec succès.',
    ],
  ])('%s', (_, meanwhile, left) => {
    const refused = run(withForm(loaded(), { id: 'a', version: 2 }), {
      type: 'enregistrement',
      outcome: { kind: 'echec', message: 'Conflit', conflict: true },
    });
    const settled = run(refused, ...meanwhile, { type: 'conflit-regle' });
    expect(settled.message).toBe(left);
    // A second settling, or one with no conflict message, changes nothing.
    expect(run(settled, { type: 'conflit-regle' })).toBe(settled);
    const plain = run(loaded(), { type: 'message', message: 'Conflit' });
    expect(run(plain, { type: 'conflit-regle' })).toBe(plain);
  });

  it('keeps a refused number text until the field reads as a number again', () => {
    const refused = run(withForm(loaded()), {
      type: 'champ-refuse',
      cle: 'prix_unitaire',
      text: '44 500,00',
    });
    expect(refused.form!.refused).toEqual({ prix_unitaire: '44 500,00' });
    expect(refused.form!.values['prix_unitaire']).toBe(1000);
    const corrected = run(refused, {
      type: 'champ',
      cle: 'prix_unitaire',
      value: 44500,
      module: module1,
    });
    expect(corrected.form!.refused).toEqual({});
  });

  it.each([
    ['a clean form', false, 'liste', null],
    ['a changed form', true, 'formulaire', 'non-enregistre'],
  ])('leaving %s', (_, change, view, dialog) => {
    let state = withForm(loaded());
    if (change) state = run(state, { type: 'champ', cle: 'quantite', value: 2, module: module1 });
    state = run(state, { type: 'quitter-vue' });
    expect(state.view).toBe(view);
    expect(state.dialog?.kind ?? null).toBe(dialog);
  });

  it('answers back requests in order: unsaved dialog, tools, other dialogs, view; then lets go', () => {
    let state = run(withForm(loaded()), {
      type: 'champ',
      cle: 'quantite',
      value: 2,
      module: module1,
    });
    state = run(state, { type: 'quitter-vue' }, { type: 'outils', open: true });
    const steps: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      state = run(state, { type: 'retour' });
      steps.push(`${state.dialog?.kind ?? '-'} ${state.toolsOpen ? 'outils' : '-'} ${state.view}`);
    }
    // The changed form asks again before it is left.
    expect(steps).toEqual(['- outils formulaire', '- - formulaire', 'non-enregistre - formulaire']);
    state = run(state, { type: 'abandonner' }, { type: 'ouvrir-fiche', record: record('a', '1') });
    state = run(state, { type: 'dialogue', dialog: { kind: 'actions', record: record('a', '1') } });
    state = run(state, { type: 'retour' });
    expect([state.dialog, state.view]).toEqual([null, 'fiche']);
    state = run(state, { type: 'retour' });
    expect(state.view).toBe('liste');
    expect(consumesBack(state)).toBe(false);
  });

  it('a deletion drops the records, their selection and the record view showing one', () => {
    const state = run(
      loaded(),
      { type: 'selection-bascule', id: 'a' },
      { type: 'selection-bascule', id: 'c' },
      { type: 'ouvrir-fiche', record: record('a', '2026-01') },
      { type: 'suppression-debut' },
      {
        type: 'suppression-fin',
        removed: ['a'],
        message: '1 élément(s) supprimé(s) définitivement.',
      },
    );
    expect(state).toMatchObject({ view: 'liste', openRecord: null, deleting: false });
    expect([...state.selection]).toEqual(['c']);
    expect(state.records!.map((r) => r['id'])).toEqual(['c', 'b']);
  });

  it('follows an import from its start to its end', () => {
    const state = run(
      loaded(),
      { type: 'outils', open: true },
      { type: 'import-debut', total: 10 },
    );
    expect(state).toMatchObject({ toolsOpen: false, importProgress: { done: 0, total: 10 } });
    const halfway = run(state, { type: 'import-progres', done: 5 });
    expect(halfway.importProgress).toEqual({ done: 5, total: 10 });
    const done = run(halfway, { type: 'import-fin', message: '10 ligne(s) importée(s).' });
    expect(done).toMatchObject({ importProgress: null, message: '10 ligne(s) importée(s).' });
  });
});
