import { describe, expect, it } from 'vitest';
import { listContextOf } from '../test-support/module-samples';
import { nextSort, normaliseSearch, toggleAll } from './list-display';

describe('search text', () => {
  it.each([
    ['  Nuitée PROLONGÉE ', 'nuitee prolongee'],
    ['Ça', 'ca'],
    ['', ''],
  ])('normalises %j', (text, normalised) => {
    expect(normaliseSearch(text)).toBe(normalised);
  });
});

describe('sort column', () => {
  it.each([
    [{ triColonne: 'x', triSens: 'asc' }, 'x', { triColonne: 'x', triSens: 'desc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'x', { triColonne: 'x', triSens: 'asc' }],
    [{ triColonne: 'x', triSens: 'desc' }, 'y', { triColonne: 'y', triSens: 'asc' }],
  ] as const)('title click from %j on %s', (from, column, to) => {
    expect(nextSort({ ...listContextOf('module1'), ...from }, column)).toEqual(to);
  });
});

describe('selection', () => {
  it.each([
    [[], ['a', 'b'], ['a', 'b']],
    [['a'], ['a', 'b'], ['a', 'b']],
    [['a', 'b'], ['a', 'b'], []],
    [['z'], ['a'], ['a']],
  ])('select all from %j over %j', (selected, shown, result) => {
    expect([...toggleAll(new Set(selected), shown)]).toEqual(result);
  });
});
