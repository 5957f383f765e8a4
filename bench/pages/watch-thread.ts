// What the page's thread went through while a benchmark's work ran: its longest freeze and longest
// task, step by step as the work reported them.
import type { Progress } from '../../ui/platform/pacer';

/**
 * Runs `work` while a 10 ms heartbeat and the long-task observer watch the page's thread; each
 * freeze is put down to the step shown when it ended.
 */
export async function watched<T>(work: (progress: Progress) => Promise<T>) {
  let step = 'début';
  const steps = new Map<string, { since: number; freeze: number }>();
  const note = (gap: number) => {
    const s = steps.get(step) ?? { since: performance.now(), freeze: 0 };
    s.freeze = Math.max(s.freeze, gap);
    steps.set(step, s);
  };
  let last = performance.now();
  const beat = setInterval(() => {
    const now = performance.now();
    note(now - last);
    last = now;
  }, 10);
  // The longest task of the page's own thread, apart from the gaps where it only waited for a
  // processor (on a loaded machine the heartbeat sees those too).
  let longestTask = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      note(entry.duration);
      longestTask = Math.max(longestTask, entry.duration);
    }
  });
  observer.observe({ type: 'longtask', buffered: false });
  const shown = document.getElementById('progression')!;
  let reports = 0;
  const start = performance.now();
  const result = await work((text, fraction) => {
    reports += 1;
    if (text !== step) {
      step = text;
      if (!steps.has(step)) steps.set(step, { since: performance.now() - start, freeze: 0 });
    }
    shown.textContent = fraction === undefined ? text : `${text} ${Math.round(fraction * 100)} %`;
  });
  const elapsed = performance.now() - start;
  clearInterval(beat);
  observer.disconnect();
  const freeze = Math.max(0, ...[...steps.values()].map((s) => s.freeze));
  const detail = [...steps.entries()]
    .map(
      ([name, s]) =>
        `${name} (dès ${(s.since / 1000).toFixed(1)} s, gel ${s.freeze.toFixed(0)} ms)`,
    )
    .join(' · ');
  return { result, elapsed, freeze, longestTask, reports, detail };
}
