// The inactivity rule of a secondary session: five minutes without a key or pointer press, or
// five minutes hidden, end it.
export const INACTIVITY_TICK_MS = 15_000;
export const INACTIVITY_LIMIT_MS = 300_000;

export class Inactivity {
  private lastActivity = 0;
  private hiddenSince: number | undefined;

  constructor(private readonly now: () => number) {}

  /** A key or pointer press, or a session that starts. */
  touch() {
    this.lastActivity = this.now();
  }

  /** The session ended: a hidden page no longer counts. */
  forgetHidden() {
    this.hiddenSince = undefined;
  }

  /** Whether the last press is five minutes old. */
  idle(): boolean {
    return this.now() - this.lastActivity >= INACTIVITY_LIMIT_MS;
  }

  /** The page was hidden or shown again: true when it is shown after five minutes hidden. */
  shownAfterLimit(hidden: boolean): boolean {
    if (hidden) {
      this.hiddenSince = this.now();
      return false;
    }
    const since = this.hiddenSince;
    this.hiddenSince = undefined;
    return since !== undefined && this.now() - since >= INACTIVITY_LIMIT_MS;
  }
}
