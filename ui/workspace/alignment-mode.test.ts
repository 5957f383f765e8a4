import { describe, expect, it } from 'vitest';
import { memoryStore } from '../platform/storage';
import {
  alignmentModeReducer,
  applyChoice,
  initialAlignmentMode,
  type AlignmentModeAction,
  type AlignmentModeState,
} from './alignment-mode';
import { alignmentButtonLabel } from './views/AlignmentToolbar';
import {
  defaultLayout,
  layoutOf,
  resetLayout,
  resolveAlignment,
  saveLayout,
  TABLE_LAYOUT_KEY,
} from '../documents/preferences';

const FIRST = { recordId: 'r1', fieldKey: 'numero_ticket', row: 1 };
const HEADING = { recordId: '__header__', fieldKey: 'montant_total' };
const BODY = { recordId: 'r7', fieldKey: 'montant_total', row: 3 };

const run = (actions: AlignmentModeAction[], start = initialAlignmentMode(defaultLayout())) =>
  actions.reduce(alignmentModeReducer, start);

describe('alignment mode', () => {
  it.each<[string, AlignmentModeAction[], Partial<AlignmentModeState>]>([
    [
      'turning it on selects the first displayed cell',
      [{ type: 'basculer', first: FIRST }],
      { on: true, target: FIRST, scope: 'cellule' },
    ],
    [
      'turning it on over an empty list selects nothing',
      [{ type: 'basculer', first: null }],
      { on: true, target: null },
    ],
    [
      'turning it off and on again keeps the selection',
      [
        { type: 'basculer', first: FIRST },
        { type: 'choisir-cellule', target: BODY, double: false },
        { type: 'basculer', first: FIRST },
        { type: 'basculer', first: FIRST },
      ],
      { on: true, target: BODY, scope: 'cellule' },
    ],
    [
      'a single click outside the mode selects nothing',
      [{ type: 'choisir-cellule', target: HEADING, double: false }],
      { on: false, target: null },
    ],
    [
      'a double click on a heading turns the mode on, scope column',
      [{ type: 'choisir-cellule', target: HEADING, double: true }],
      { on: true, target: HEADING, scope: 'colonne' },
    ],
    [
      'a click on a body cell in the mode selects it, scope cell',
      [
        { type: 'choisir-cellule', target: HEADING, double: true },
        { type: 'choisir-cellule', target: BODY, double: false },
      ],
      { on: true, target: BODY, scope: 'cellule' },
    ],
    [
      'the scope can be changed by hand',
      [
        { type: 'basculer', first: FIRST },
        { type: 'portee', scope: 'colonne' },
      ],
      { target: FIRST, scope: 'colonne' },
    ],
  ])('%s', (_label, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  const selected = (target: typeof BODY | typeof HEADING | null, scope: 'cellule' | 'colonne') => ({
    ...initialAlignmentMode(defaultLayout()),
    on: true,
    target,
    scope,
  });

  it.each([
    [
      'nothing selected, a margin sets the density',
      selected(null, 'cellule'),
      { pad: 'confort' },
      {
        densiteGlobale: 'confort',
        colonnes: {},
        cellules: {},
      },
    ],
    [
      'nothing selected, an alignment does nothing',
      selected(null, 'cellule'),
      { h: 'right' },
      defaultLayout(),
    ],
    [
      'a body cell, scope cell',
      selected(BODY, 'cellule'),
      { v: 'top' },
      {
        densiteGlobale: 'normal',
        colonnes: {},
        cellules: { 'r7::montant_total': { v: 'top' } },
      },
    ],
    [
      'a body cell, scope column',
      selected(BODY, 'colonne'),
      { h: 'center' },
      {
        densiteGlobale: 'normal',
        colonnes: { montant_total: { h: 'center' } },
        cellules: {},
      },
    ],
    [
      'a heading, scope cell: the heading cell',
      selected(HEADING, 'cellule'),
      { h: 'left' },
      {
        densiteGlobale: 'normal',
        colonnes: {},
        cellules: { '__header__::montant_total': { h: 'left' } },
      },
    ],
  ] as const)('%s', (_label, state, entry, expected) => {
    expect(applyChoice(state as AlignmentModeState, entry)).toEqual(expected);
  });

  it('merges choices, counts them on the button, keeps them on the device and resets', () => {
    const store = memoryStore();
    let state = selected(BODY, 'colonne') as AlignmentModeState;
    const choose = (entry: Parameters<typeof applyChoice>[1]) => {
      state = alignmentModeReducer(state, {
        type: 'mise-en-page',
        layout: saveLayout('module1', applyChoice(state, entry), store),
      });
    };
    choose({ h: 'right' });
    state = alignmentModeReducer(state, { type: 'portee', scope: 'cellule' });
    choose({ v: 'top' });
    choose({ pad: 'compact' });
    // The cell keeps the column's alignment for the keys it does not hold.
    expect(resolveAlignment(state.layout, 'r7', 'montant_total', 'calcule')).toEqual({
      h: 'right',
      v: 'top',
      pad: 'compact',
    });
    expect(resolveAlignment(state.layout, 'r8', 'montant_total', 'calcule')).toEqual({
      h: 'right',
      v: 'middle',
      pad: 'normal',
    });
    expect(alignmentButtonLabel(state.layout)).toBe('Alignement (2)');
    state = alignmentModeReducer({ ...state, target: null }, { type: 'basculer', first: null });
    state = alignmentModeReducer(state, { type: 'basculer', first: null });
    choose({ pad: 'confort' });
    expect(alignmentButtonLabel(state.layout)).toBe('Alignement (3)');
    // What a reopened module reads.
    expect(layoutOf('module1', store)).toEqual(state.layout);
    expect(JSON.parse(store.data.get(TABLE_LAYOUT_KEY)!)).toEqual({ module1: state.layout });
    const reset = resetLayout('module1', store);
    expect(alignmentButtonLabel(reset)).toBe('Alignement');
    expect(layoutOf('module1', store)).toEqual(defaultLayout());
  });
});
