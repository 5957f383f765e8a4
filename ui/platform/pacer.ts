// Long work on the page's only thread is cut into slices: between two slices the page draws and
// answers the user. Never used inside an IndexedDB transaction, which would end at the pause.

const macrotask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class Pacer {
  private last = performance.now();

  constructor(private readonly budgetMs = 25) {}

  /** Pauses when the current slice has run longer than the budget. */
  async tick(): Promise<void> {
    if (performance.now() - this.last < this.budgetMs) return;
    await macrotask();
    this.last = performance.now();
  }

  /** Always pauses (before a step that cannot be cut). */
  async pause(): Promise<void> {
    await macrotask();
    this.last = performance.now();
  }
}

/** What a long operation tells the screen: the step in French and, when known, how far it is. */
export type Progress = (step: string, fraction?: number) => void;

export const noProgress: Progress = () => undefined;
