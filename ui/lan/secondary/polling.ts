// The exchanges with the LAN server run one after the other, so the queue is replayed in order
// and a change typed meanwhile is sent after it. The poll skips its turn while one runs, and
// waits longer after each exchange that found the server silent.
export const POLL_INTERVAL_MS = 4000;
/** The longest wait between two tries while the server does not answer. */
export const POLL_BACKOFF_MAX_MS = 12_000;

export class Exchanges {
  private chain: Promise<unknown> = Promise.resolve();
  private running = 0;
  /** Exchanges in a row that found the server silent: the poll waits longer after each. */
  private silent = 0;

  /** `connected` tells, once an exchange ends, whether the server answered it. */
  constructor(private readonly connected: () => boolean) {}

  get busy() {
    return this.running > 0;
  }

  /** Runs `work` after every exchange started before it. */
  run<T>(work: () => Promise<T>): Promise<T> {
    this.running += 1;
    const next = this.chain.then(work, work);
    this.chain = next.then(
      () => undefined,
      () => undefined,
    );
    return next.finally(() => {
      this.running -= 1;
      this.silent = this.connected() ? 0 : this.silent + 1;
    });
  }

  /** A page opened offline counts as one silent exchange. */
  openedOffline() {
    this.silent = 1;
  }

  /** The wait before the next poll: 4 s, doubled after each silent exchange in a row, to 12 s. */
  delay(): number {
    if (this.silent <= 1) return POLL_INTERVAL_MS;
    return Math.min(POLL_INTERVAL_MS * 2 ** (this.silent - 1), POLL_BACKOFF_MAX_MS);
  }
}
