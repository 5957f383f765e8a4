// Paging and zoom of the A4 preview: plain functions over numbers.
import type { Orientation } from './preferences';

export const PAGE_PX: Record<Orientation, { width: number; height: number }> = {
  portrait: { width: 794, height: 1123 },
  landscape: { width: 1123, height: 794 },
};

export const ROWS_PER_PAGE: Record<Orientation, number> = { portrait: 16, landscape: 10 };

export function pageCount(rowCount: number, orientation: Orientation): number {
  return Math.max(1, Math.ceil(rowCount / ROWS_PER_PAGE[orientation]));
}

/** Indexes [start, end) of the body rows drawn on `page` (1-based). */
export function pageSlice(page: number, orientation: Orientation): [number, number] {
  const size = ROWS_PER_PAGE[orientation];
  return [(page - 1) * size, page * size];
}

export type ZoomMode = 'width' | 'page' | 'manual';

const clamp = (value: number) => Math.min(2, Math.max(0.2, value));
const round = (value: number, digits: number) => {
  const scale = 10 ** digits;
  return Math.round(value * scale) / scale;
};

/** "−" and "+": a step of 0.12, three decimals, between 0.2 and 2. */
export function stepZoom(factor: number, direction: 1 | -1): number {
  return clamp(round(factor + direction * 0.12, 3));
}

export interface FitInput {
  mode: ZoomMode;
  factor: number;
  stageWidth: number;
  stageHeight: number;
  orientation: Orientation;
  /** Drawn height of the sheet in pixels (at least the page height). */
  sheetHeight: number;
}

/** The zoom factor after a fit: the fit modes replace it when it moved by more than 0.004. */
export function fitZoom(input: FitInput): number {
  if (input.mode === 'manual') return clamp(input.factor);
  const page = PAGE_PX[input.orientation];
  const width = Math.max(240, input.stageWidth - 20);
  const height = Math.max(240, input.stageHeight - 20);
  const content = Math.max(page.height, input.sheetHeight);
  const byWidth = width / page.width;
  const fit =
    input.mode === 'width' ? Math.min(1, byWidth) : Math.min(1, byWidth, height / content);
  const next = clamp(round(fit, 4));
  return Math.abs(next - input.factor) > 0.004 ? next : input.factor;
}

export function frameSize(factor: number, orientation: Orientation, sheetHeight: number) {
  const page = PAGE_PX[orientation];
  return {
    width: Math.ceil(page.width * factor),
    height: Math.ceil(Math.max(page.height, sheetHeight) * factor),
  };
}
