import { describe, expect, it } from 'vitest';
import { mediaTypeForFileName } from './media-types';

describe('mediaTypeForFileName', () => {
  it.each([
    ['a.PDF', 'application/pdf'],
    ['export.csv', 'text/csv;charset=utf-8'],
    ['paquet.json', 'application/json'],
    ['sauvegarde.kvb', 'application/octet-stream'],
    ['sans-extension', 'application/octet-stream'],
    ['x.constructor', 'application/octet-stream'],
  ])('mediaTypeForFileName(%j)', (name, type) => {
    expect(mediaTypeForFileName(name)).toBe(type);
  });
});
