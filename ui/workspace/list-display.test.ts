import { describe, expect, it } from 'vitest';
import { findModuleById } from '../core/catalogue';
import { defaultListContext, nextSort, normaliseSearch, toggleAll } from './list-display';

const mod = (id: string) => findModuleById(id)!;

const ctx = (id: string, over: Record<string, unknown> = {}) => ({
  ...defaultListContext(mod(id)),
  ...over,
});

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
    expect(nextSort({ ...ctx('module1'), ...from }, column)).toEqual(to);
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
