// Long work on the page's only thread is cut into slices: between two slices the page draws and
// answers the user. Never used inside an IndexedDB transaction, which would end at the pause.

/**
 * Resolves in a task of its own, once timers, input and drawing due before it have run. A message
 * to the page itself rather than a zero-delay timer, which browsers stretch to 4 ms once timers
 * nest.
 */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Longest wait for a frame: a page in the background draws none, and the work goes on anyway. */
const FRAME_WAIT_MS = 100;

/**
 * Resolves just after the next frame is drawn. A task break alone is not always enough: the
 * browser may run several of them back to back and put off drawing for about 100 ms.
 */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') {
      void nextTask().then(resolve);
      return;
    }
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      void nextTask().then(resolve);
    });
  });
}

/** What a pause waits for: the next task, or the next frame drawn (for work the user watches). */
export type PauseUntil = 'task' | 'frame';

/** Cuts work into slices of at most `budgetMs` between two pauses. */
export class Pacer {
  private last = performance.now();

  constructor(
    private readonly budgetMs = 25,
    private readonly until: PauseUntil = 'task',
  ) {}

  /** Whether the current slice may go on. */
  inBudget(): boolean {
    return performance.now() - this.last < this.budgetMs;
  }

  /** Pauses when the current slice has run longer than the budget. */
  async tick(): Promise<void> {
    if (!this.inBudget()) await this.pause();
  }

  /** Always pauses (before a step that cannot be cut); the next slice starts after it. */
  async pause(): Promise<void> {
    await (this.until === 'frame' ? nextFrame() : nextTask());
    this.last = performance.now();
  }
}

/** What a long operation tells the screen: the step in French and, when known, how far it is. */
export type Progress = (step: string, fraction?: number) => void;

export const noProgress: Progress = () => undefined;
