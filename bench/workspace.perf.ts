// The module workspace at a year of tickets (100 000 records in module 1), in real Chromium:
// opening the list next to a bare getAll of the store, and search keystroke → repainted list.
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

const RECORDS = 100_000;
let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage(
    `workspace-harness.html?base=bench-workspace&seed=${RECORDS}&defer=1`,
    'kavoriHarness',
    { timeout: 600_000 },
  );
  page = bench.page;
});

afterAll(async () => {
  await bench?.close();
});

const ms = (n: number) => `${n.toFixed(2)} ms`;
const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

// Runs in the page: resolves after the next frame has been painted.
const AFTER_PAINT = `() => new Promise((done) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => done(); c.port2.postMessage(0); }))`;

it('opening module 1 with 100 000 tickets', async () => {
  const bare: number[] = [];
  const open: number[] = [];
  const firstKey: number[] = [];
  for (let attempt = 0; attempt < 5; attempt += 1) {
    bare.push(
      await page.evaluate(async () => {
        const start = performance.now();
        await (window as any).kavoriHarness.bareGetAll(); // eslint-disable-line
        return performance.now() - start;
      }),
    );
    const run = await page.evaluate(async (afterPaint) => {
      const paint = eval(afterPaint) as () => Promise<void>;
      const harness = (window as any).kavoriHarness; // eslint-disable-line
      harness.unmount();
      await paint();
      const start = performance.now();
      harness.mount();
      while (!document.querySelector('.kavori-table tbody tr[data-id]')) {
        await new Promise((r) => setTimeout(r, 5));
      }
      await paint();
      const opened = performance.now() - start;
      // The first keystroke, typed as soon as the list shows: answered at once, while the
      // search texts are still being built in the background.
      const input = document.querySelector('.kavori-barre-recherche input') as HTMLInputElement;
      const typedAt = performance.now();
      input.value = 'b';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await paint();
      const keystroke = performance.now() - typedAt;
      // Let the background work end before the next bare read, so that the two never share the
      // processor; then clear the search for the next run.
      while (document.querySelector('.kavori-ws-recherche')) {
        await new Promise((r) => setTimeout(r, 20));
      }
      await new Promise((r) => setTimeout(r, 1500));
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await paint();
      return { opened, keystroke };
    }, AFTER_PAINT);
    open.push(run.opened);
    firstKey.push(run.keystroke);
  }
  const rows = await page.locator('.kavori-table tbody tr[data-id]').count();
  // Figures depend on what else runs on the machine: the load is printed with them.
  console.log(machineLoad());
  const b = median(bare);
  const o = median(open);
  console.log(
    `Ouverture de la liste (${RECORDS} fiches, médiane de 5) : ${ms(o)} · getAll nu ${ms(b)} · rapport ${(o / b).toFixed(2)}× (objectif ≤ 1.5×) · ${rows} lignes dessinées`,
  );
  console.log(
    `Première frappe dès l'ouverture → liste repeinte (médiane de 5) : ${ms(median(firstKey))} · max ${ms(Math.max(...firstKey))} (objectif ≤ 100 ms)`,
  );
});

it('search keystroke, filter and sort on 100 000 tickets', async () => {
  const figures = await page.evaluate(async (afterPaint) => {
    const paint = eval(afterPaint) as () => Promise<void>;
    const input = document.querySelector('.kavori-barre-recherche input') as HTMLInputElement;
    const select = document.querySelector('.kavori-barre-recherche select') as HTMLSelectElement;
    // Two figures per change: until the next frame is drawn, and the page's own work (script,
    // style and layout) before it. The first cannot go below the wait for the next frame, which
    // the floor below measures for a change that does nothing.
    const work: number[] = [];
    const timeOf = async (act: () => void) => {
      await paint();
      const start = performance.now();
      act();
      // The list renders in microtasks after the input (a render may ask for another); reading a
      // size then lays the page out.
      for (let turn = 0; turn < 4; turn += 1) await Promise.resolve();
      document.body.getBoundingClientRect();
      work.push(performance.now() - start);
      await paint();
      return performance.now() - start;
    };
    const floor: number[] = [];
    for (let i = 0; i < 20; i += 1) floor.push(await timeOf(() => undefined));
    work.length = 0;
    const type = (text: string) => () => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    // A word every ticket holds (each keystroke matches all 100 000 records until the digits),
    // then a plate, typed and erased letter by letter.
    const typing = async (typed: string) => {
      const times: number[] = [];
      for (let i = 1; i <= typed.length; i += 1) times.push(await timeOf(type(typed.slice(0, i))));
      for (let i = typed.length - 1; i >= 0; i -= 1)
        times.push(await timeOf(type(typed.slice(0, i))));
      return times;
    };
    const everyRecord = await typing('conducteur 4711');
    const plate = await typing('bz-4711-cg');
    const keystrokes = [...everyRecord, ...plate];
    const keyWork = work.splice(0);
    const shownAfter = document.querySelectorAll('.kavori-table tbody tr[data-id]').length;
    const filters: number[] = [];
    for (const value of ['Nuitée prolongée', 'TOUS', 'Sorti & Réglé', 'TOUS']) {
      filters.push(
        await timeOf(() => {
          select.value = value;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }),
      );
    }
    const sorts: number[] = [];
    const titles = [...document.querySelectorAll('.kavori-table thead th button')] as HTMLElement[];
    for (const index of [2, 2, 5, 0]) sorts.push(await timeOf(() => titles[index]!.click()));
    const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
    const med = (values: number[]) => sorted(values)[Math.floor(values.length / 2)]!;
    const p90 = (values: number[]) => sorted(values)[Math.floor(values.length * 0.9)]!;
    return {
      keyMedian: med(keystrokes),
      floorMedian: med(floor),
      workMedian: med(keyWork),
      workP90: p90(keyWork),
      workMax: Math.max(...keyWork),
      everyRecordMedian: med(everyRecord),
      plateMedian: med(plate),
      keyP90: p90(keystrokes),
      keyMax: Math.max(...keystrokes),
      count: keystrokes.length,
      shownAfter,
      filterMedian: med(filters),
      sortMedian: med(sorts),
      sortMax: Math.max(...sorts),
    };
  }, AFTER_PAINT);
  console.log(machineLoad());
  console.log(
    `Frappe dans la recherche → liste repeinte (${figures.count} frappes) : médiane ${ms(figures.keyMedian)} · p90 ${ms(figures.keyP90)} · max ${ms(figures.keyMax)} (objectif médiane ≤ 16 ms)`,
  );
  console.log(
    `  travail de la page par frappe (script, style, mise en page ; sans l'attente de l'image suivante) : médiane ${ms(figures.workMedian)} · p90 ${ms(figures.workP90)} · max ${ms(figures.workMax)} (tient dans une image de 16 ms si ≤ 16 ms)`,
  );
  console.log(
    `  plancher : un changement sans effet → image suivante, médiane ${ms(figures.floorMedian)} (la mesure « liste repeinte » ne descend pas en dessous)`,
  );
  console.log(
    `  dont « conducteur 4711 » (toutes les fiches répondent aux premières lettres) : médiane ${ms(figures.everyRecordMedian)} · plaque « bz-4711-cg » : médiane ${ms(figures.plateMedian)}`,
  );
  console.log(`Changement de filtre de statut : médiane ${ms(figures.filterMedian)}`);
  console.log(
    `Tri par une colonne : médiane ${ms(figures.sortMedian)} · max ${ms(figures.sortMax)}`,
  );
});

// Keystrokes as a person types them: real key events through the browser's input pipeline, at
// irregular moments (so they fall anywhere within a frame, as typing does), each timed from the
// event's own time stamp to just after the frame that shows its list has been painted. The
// browser's Event Timing entries (to the frame's display, reported from 16 ms and rounded to 8 ms)
// are counted beside it.
it('search keystrokes typed on the keyboard', async () => {
  const input = page.locator('.kavori-barre-recherche input');
  await input.click();
  await page.evaluate(() => {
    const box = document.querySelector('.kavori-barre-recherche input') as HTMLInputElement;
    const count = () => document.querySelector('[data-testid="compte"]')?.textContent ?? '';
    const w = window as unknown as Record<string, unknown>;
    const times: { latency: number; value: string; count: string }[] = [];
    const slow: number[] = [];
    w['kavoriKeys'] = { times, slow };
    // From the key's own time stamp (its keydown), not the later input event's.
    let keyAt = 0;
    box.addEventListener('keydown', (event) => {
      keyAt = event.timeStamp;
    });
    box.addEventListener('input', () => {
      const start = keyAt;
      const value = box.value;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () =>
          times.push({ latency: performance.now() - start, value, count: count() });
        channel.port2.postMessage(0);
      });
    });
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.name === 'keydown') slow.push(entry.duration);
      }
    }).observe({
      type: 'event',
      durationThreshold: 16,
      buffered: false,
    } as PerformanceObserverInit);
  });
  // A fixed pseudo-random rhythm between 70 and 230 ms, the same on every run.
  let seed = 4711;
  const pause = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return 70 + (seed % 160);
  };
  const done = () =>
    page.evaluate(
      () => (window as unknown as { kavoriKeys: { times: unknown[] } }).kavoriKeys.times.length,
    );
  let typed = 0;
  const countsSeen: { atPaint: string; settled: string }[] = [];
  const press = async (key: string) => {
    await page.keyboard.press(key);
    typed += 1;
    await page.waitForFunction((n) => {
      const keys = (window as unknown as { kavoriKeys: { times: unknown[] } }).kavoriKeys;
      return keys.times.length >= n;
    }, typed);
    await new Promise((resolve) => setTimeout(resolve, pause()));
    const last = await page.evaluate(() => {
      const keys = (window as unknown as { kavoriKeys: { times: { count: string }[] } }).kavoriKeys;
      return {
        atPaint: keys.times[keys.times.length - 1]!.count,
        settled: document.querySelector('[data-testid="compte"]')?.textContent ?? '',
      };
    });
    countsSeen.push(last);
  };
  for (const word of ['conducteur 4711', 'bz-4711-cg']) {
    for (const char of word) await press(char === ' ' ? 'Space' : char);
    for (let i = 0; i < word.length; i += 1) await press('Backspace');
  }
  const total = await done();
  const figures = await page.evaluate(() => {
    const keys = (
      window as unknown as { kavoriKeys: { times: { latency: number }[]; slow: number[] } }
    ).kavoriKeys;
    return { latencies: keys.times.map((t) => t.latency), slow: keys.slow };
  });
  const sorted = [...figures.latencies].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))]!;
  // A paint that showed a count other than the settled one would mean the list was drawn late.
  const stale = countsSeen.filter((c) => c.atPaint !== c.settled).length;
  console.log(
    `Frappe au clavier → liste repeinte (${total} frappes réelles, rythme irrégulier) : médiane ${ms(at(0.5))} · p90 ${ms(at(0.9))} · max ${ms(sorted[sorted.length - 1]!)} (objectif médiane ≤ 16 ms) · liste en retard sur la frappe : ${stale} · ${machineLoad()}`,
  );
  console.log(
    `  Event Timing du navigateur (jusqu'à l'affichage, arrondi à 8 ms : « 16 ms » couvre 12 à 20 ms) : ${figures.slow.filter((d) => d < 20).length} à 16 ms · ${figures.slow.filter((d) => d >= 20 && d < 28).length} à 24 ms · ${figures.slow.filter((d) => d >= 28).length} à 32 ms ou plus · les ${total - figures.slow.length} autres sous 12 ms`,
  );
});
