/**
 * Requests issued together and awaited together. Each is marked as handled when issued: if the
 * code issuing them throws before awaiting (the transaction is then aborted), the requests that
 * were already under way fail quietly instead of as unhandled rejections.
 */
export class PendingWrites {
  private readonly pending: Promise<unknown>[] = [];

  add(request: Promise<unknown>): void {
    request.catch(() => undefined);
    this.pending.push(request);
  }

  async settled(): Promise<void> {
    await Promise.all(this.pending);
  }
}
