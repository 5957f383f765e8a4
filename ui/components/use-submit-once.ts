// One submission at a time. The guard is read and set at the click itself: a second click in the
// same task comes before any state update is drawn (the button is not disabled yet), so only a
// value held outside the render can refuse it. The state copy is for drawing the button busy.
import { useRef, useState } from 'preact/hooks';

/** What is running: the kind of work given to `run`, if any. */
export interface Running<K extends string> {
  kind: K | undefined;
}

/** The guard itself, free of preact: runs one piece of work at a time and reports it. */
export class SubmitGuard<K extends string = never> {
  private running: Running<K> | null = null;

  constructor(private readonly report: (running: Running<K> | null) => void = () => undefined) {}

  /** Whether a piece of work is running, as of now. */
  readonly held = (): boolean => this.running !== null;

  /**
   * Runs `work` unless another runs: then answers undefined without calling it. The guard is
   * released when the work settles, whether it succeeds or fails; a failure reaches the caller.
   */
  readonly run = async <T>(work: () => Promise<T>, kind?: K): Promise<T | undefined> => {
    if (this.running) return undefined;
    const running = { kind };
    this.running = running;
    this.report(running);
    try {
      return await work();
    } finally {
      this.running = null;
      this.report(null);
    }
  };
}

export interface SubmitOnce<K extends string> {
  /** True from the start of a piece of work to its end, for drawing. */
  busy: boolean;
  /** The kind of the running work, when `run` was given one. */
  busyWith: K | undefined;
  /** Whether a piece of work is running, read at once (for checks before `run`). */
  held: () => boolean;
  run: <T>(work: () => Promise<T>, kind?: K) => Promise<T | undefined>;
}

/** A `SubmitGuard` kept for the component's life; `run` and `held` never change. */
export function useSubmitOnce<K extends string = never>(): SubmitOnce<K> {
  const [running, setRunning] = useState<Running<K> | null>(null);
  const guard = useRef<SubmitGuard<K> | null>(null);
  guard.current ??= new SubmitGuard<K>(setRunning);
  return {
    busy: running !== null,
    busyWith: running?.kind,
    held: guard.current.held,
    run: guard.current.run,
  };
}
