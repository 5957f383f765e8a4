import { describe, expect, it } from 'vitest';
import { fitZoom, frameSize, pageCount, pageSlice, stepZoom, type FitInput } from './preview-model';

describe('preview paging', () => {
  it.each([
    [0, 'portrait', 1],
    [16, 'portrait', 1],
    [17, 'portrait', 2],
    [10, 'landscape', 1],
    [2000, 'landscape', 200],
  ] as const)('%i rows in %s → %i pages', (rows, orientation, pages) => {
    expect(pageCount(rows, orientation)).toBe(pages);
  });

  it('page 2 of a portrait list holds the 17th row', () => {
    expect(pageSlice(2, 'portrait')).toEqual([16, 32]);
    expect(pageSlice(1, 'landscape')).toEqual([0, 10]);
  });
});

describe('preview zoom', () => {
  it.each([
    [1, 1, 1.12],
    [1.95, 1, 2],
    [0.25, -1, 0.2],
    [0.7, -1, 0.58],
  ] as const)('step from %d by %d → %d', (factor, direction, expected) => {
    expect(stepZoom(factor, direction)).toBe(expected);
  });

  it('a 700 px stage in portrait fits the width at 0.8564, a frame 680 px wide', () => {
    const factor = fitZoom({
      mode: 'width',
      factor: 1,
      stageWidth: 700,
      stageHeight: 600,
      orientation: 'portrait',
      sheetHeight: 1123,
    });
    expect(factor).toBe(0.8564);
    expect(frameSize(factor, 'portrait', 1123).width).toBe(680);
  });

  it.each([
    ['page mode takes the smaller ratio', { mode: 'page', stageHeight: 600 }, 0.5165],
    ['wide stage: never above 1', { mode: 'width', stageWidth: 3000 }, 1],
    ['tiny stage: at least 240 px available', { mode: 'width', stageWidth: 100 }, 0.3023],
    ['manual keeps the factor', { mode: 'manual', factor: 1.36 }, 1.36],
    ['a change within 0.004 is ignored', { mode: 'width', factor: 0.855 }, 0.855],
  ] as const)('%s', (_label, over, expected) => {
    const base: FitInput = {
      mode: 'width',
      factor: 1,
      stageWidth: 700,
      stageHeight: 900,
      orientation: 'portrait',
      sheetHeight: 1123,
    };
    expect(fitZoom({ ...base, ...over })).toBe(expected);
  });
});
