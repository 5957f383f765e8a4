import { describe, expect, it } from 'vitest';
import { memoryStore } from '../platform/storage';
import {
  adjustmentCount,
  defaultAlignment,
  defaultLayout,
  layoutOf,
  normaliseLayout,
  ORIENTATION_KEY,
  readLayouts,
  readOrientations,
  rememberOrientation,
  resetLayout,
  resetOrientations,
  resolveAlignment,
  saveLayout,
  TABLE_LAYOUT_KEY,
  withCell,
  withColumn,
  withDensity,
} from './preferences';

const defaults = {
  fiche: 'portrait',
  liste: 'landscape',
  vierge: 'landscape',
  contrat: 'portrait',
  derniere: 'portrait',
};

describe('orientation preferences', () => {
  it.each([
    ['nothing stored', undefined, defaults],
    ['not JSON', '{oops', defaults],
    ['not an object', '["portrait"]', defaults],
    [
      'invalid value keeps the others',
      '{"liste":"horizontal","fiche":"landscape"}',
      { ...defaults, fiche: 'landscape' },
    ],
    [
      'all stored',
      JSON.stringify({
        fiche: 'landscape',
        liste: 'portrait',
        vierge: 'portrait',
        contrat: 'landscape',
        derniere: 'landscape',
      }),
      {
        fiche: 'landscape',
        liste: 'portrait',
        vierge: 'portrait',
        contrat: 'landscape',
        derniere: 'landscape',
      },
    ],
  ])('%s', (_label, text, expected) => {
    const store = memoryStore(text === undefined ? {} : { [ORIENTATION_KEY]: text });
    expect(readOrientations(store)).toEqual(expected);
  });

  it('gives the defaults when storage itself fails', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {},
    };
    expect(readOrientations(broken)).toEqual(defaults);
    expect(rememberOrientation('fiche', 'landscape', broken)).toEqual({
      ...defaults,
      fiche: 'landscape',
      derniere: 'landscape',
    });
  });

  it('remembering a kind sets it and the last choice, and leaves the others', () => {
    const store = memoryStore();
    rememberOrientation('fiche', 'landscape', store);
    expect(readOrientations(store)).toEqual({
      ...defaults,
      fiche: 'landscape',
      derniere: 'landscape',
    });
    rememberOrientation('liste', 'portrait', store);
    expect(readOrientations(store)).toEqual({
      ...defaults,
      fiche: 'landscape',
      liste: 'portrait',
      derniere: 'portrait',
    });
  });

  it('reset removes the key', () => {
    const store = memoryStore();
    rememberOrientation('vierge', 'portrait', store);
    expect(resetOrientations(store)).toEqual(defaults);
    expect(store.data.has(ORIENTATION_KEY)).toBe(false);
  });
});

describe('table layout preferences', () => {
  it.each([
    ['not an object', 'x', defaultLayout()],
    ['invalid density', { densiteGlobale: 'large' }, defaultLayout()],
    [
      'invalid keys dropped, empty entries dropped',
      {
        densiteGlobale: 'confort',
        colonnes: { a: { h: 'right', v: 'haut', pad: 'x' }, b: { h: 'milieu' } },
        cellules: { 'r::a': { v: 'top', extra: 1 }, 'r::b': 3 },
      },
      {
        densiteGlobale: 'confort',
        colonnes: { a: { h: 'right' } },
        cellules: { 'r::a': { v: 'top' } },
      },
    ],
  ])('normalise: %s', (_label, value, expected) => {
    expect(normaliseLayout(value)).toEqual(expected);
  });

  it('reads and saves per module, normalising what it writes', () => {
    const store = memoryStore({ [TABLE_LAYOUT_KEY]: '{"module2":{"densiteGlobale":"compact"}}' });
    saveLayout(
      'module1',
      { densiteGlobale: 'confort', colonnes: { x: { h: 'left' } }, cellules: { y: {} } },
      store,
    );
    expect(readLayouts(store)).toEqual({
      module2: { densiteGlobale: 'compact', colonnes: {}, cellules: {} },
      module1: { densiteGlobale: 'confort', colonnes: { x: { h: 'left' } }, cellules: {} },
    });
    expect(layoutOf('module5', store)).toEqual(defaultLayout());
    expect(layoutOf('module1', memoryStore({ [TABLE_LAYOUT_KEY]: 'nope' }))).toEqual(
      defaultLayout(),
    );
  });

  it('set cell and set column merge into the old entry', () => {
    let layout = withColumn(defaultLayout(), 'montant_total', { h: 'right' });
    layout = withColumn(layout, 'montant_total', { v: 'bottom' });
    layout = withCell(layout, 'r1', 'montant_total', { v: 'top' });
    layout = withCell(layout, 'r1', 'montant_total', { pad: 'compact' });
    expect(layout.colonnes).toEqual({ montant_total: { h: 'right', v: 'bottom' } });
    expect(layout.cellules).toEqual({ 'r1::montant_total': { v: 'top', pad: 'compact' } });
  });

  it('a cell entry overrides the column only for the keys it holds', () => {
    let layout = withColumn(defaultLayout(), 'note', { h: 'right', pad: 'confort' });
    layout = withCell(layout, 'r1', 'note', { v: 'top' });
    expect(resolveAlignment(layout, 'r1', 'note', 'texte')).toEqual({
      h: 'right',
      v: 'top',
      pad: 'confort',
    });
    expect(resolveAlignment(layout, 'r2', 'note', 'texte')).toEqual({
      h: 'right',
      v: 'middle',
      pad: 'confort',
    });
    expect(resolveAlignment(withDensity(layout, 'compact'), 'r2', 'autre', 'texte')).toEqual({
      h: 'left',
      v: 'middle',
      pad: 'compact',
    });
  });

  it('counts adjustments and resets a module', () => {
    const store = memoryStore();
    let layout = withDensity(defaultLayout(), 'confort');
    expect(adjustmentCount(layout)).toBe(1);
    layout = withCell(withColumn(layout, 'a', { h: 'center' }), '__header__', 'a', { v: 'top' });
    expect(adjustmentCount(layout)).toBe(3);
    saveLayout('module1', layout, store);
    expect(resetLayout('module1', store)).toEqual(defaultLayout());
    expect(adjustmentCount(layoutOf('module1', store))).toBe(0);
  });
});

describe('defaultAlignment', () => {
  it.each([
    ['date_entree', 'date', 'center'],
    ['montant_total', 'calcule', 'right'],
    ['observations', 'textarea', 'left'],
    ['numero_ticket', 'texte', 'center'],
    ['quantite', 'entier', 'right'],
    ['taux_occupation', 'decimal', 'right'],
    ['nb_places', 'calcule', 'right'],
    ['nb_places', 'texte', 'left'],
    ['tarif_zone', 'select', 'right'],
    ['statut', 'STATUT', 'center'],
    ['etat_barriere', 'select', 'center'],
    ['id', 'texte', 'center'],
    ['id_client', 'texte', 'center'],
    ['idee', 'texte', 'left'],
    ['  ref_interne', 'texte', 'center'],
    ['conducteur', 'texte', 'left'],
  ])('%s (%s) → %s', (key, type, align) => {
    expect(defaultAlignment(key, type)).toBe(align);
  });
});
