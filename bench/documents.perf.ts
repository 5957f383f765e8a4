// List reports in real Chromium: a month of tickets (2 000 rows) and beyond, rendered in the PDF
// worker as the application does, next to rendering in the page; with the page's longest stall.
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import { machineLoad, openBenchPage, type BenchPage } from './support';

let bench: BenchPage | undefined;
let page: Page;

beforeAll(async () => {
  bench = await openBenchPage('documents.html', 'kavoriDocs');
  page = bench.page;
});

afterAll(async () => {
  await bench?.close();
});

interface Figures {
  total: number;
  longestStall: number;
  bytes: number;
  progressEvents: number;
}

const line = (label: string, f: Figures) =>
  `${label}: ${(f.total / 1000).toFixed(2)} s, longest page stall ${f.longestStall.toFixed(0)} ms, ` +
  `${(f.bytes / 1024).toFixed(0)} KiB, ${f.progressEvents} progress events`;

const run = (where: 'inWorker' | 'inPage', rows: number, orientation: string) =>
  page.evaluate(
    ([w, n, o]) =>
      (
        window as unknown as {
          kavoriDocs: Record<string, (n: number, o: string) => Promise<Figures>>;
        }
      ).kavoriDocs[w as string]!(n as number, o as string),
    [where, rows, orientation] as const,
  );

it('list report of module 1', async () => {
  // The first call loads the renderer and its fonts in the worker; it is timed on its own.
  console.log(
    line('first document (renderer load), 20 rows, worker', await run('inWorker', 20, 'landscape')),
  );
  for (const rows of [2000, 5000]) {
    console.log(line(`${rows} rows landscape, worker`, await run('inWorker', rows, 'landscape')));
  }
  console.log(line('2000 rows portrait, worker', await run('inWorker', 2000, 'portrait')));
  console.log(line('2000 rows landscape, in the page', await run('inPage', 2000, 'landscape')));
});

it('print page of module 1', async () => {
  for (const orientation of ['landscape', 'portrait']) {
    const print = await page.evaluate(
      (o) =>
        (
          window as unknown as {
            kavoriDocs: {
              printPage: (
                n: number,
                o: string,
              ) => Promise<{ total: number; pages: number; longestTask: number; reports: number }>;
            };
          }
        ).kavoriDocs.printPage(2000, o),
      orientation,
    );
    console.log(
      `print page, 2000 rows ${orientation}: ${(print.total / 1000).toFixed(2)} s to write and measure, ` +
        `${print.pages} pages, longest task ${print.longestTask.toFixed(0)} ms (goal ≤ 200 ms), ` +
        `${print.reports} progress steps · ${machineLoad()}`,
    );
  }
});

it('refusal of a list too long for A4', async () => {
  const refusal = await page.evaluate(() =>
    (
      window as unknown as {
        kavoriDocs: {
          refuseList: (
            n: number,
          ) => Promise<{ total: number; longestTask: number; message: string }>;
        };
      }
    ).kavoriDocs.refuseList(20_000),
  );
  console.log(
    `refusal of 20 000 rows: ${refusal.total.toFixed(0)} ms to decide, longest task ` +
      `${refusal.longestTask.toFixed(0)} ms (goal ≤ 200 ms) · « ${refusal.message} » · ${machineLoad()}`,
  );
});

it('A4 preview of a year of tickets', async () => {
  interface Timing {
    total: number;
    longestTask: number;
  }
  const preview = await page.evaluate(() =>
    (
      window as unknown as {
        kavoriDocs: {
          previewList: (n: number) => Promise<{ open: Timing; whole: Timing; shownRows: string }>;
        };
      }
    ).kavoriDocs.previewList(20_000),
  );
  console.log(
    `A4 preview of 20 000 tickets over a year: first page shown in ${preview.open.total.toFixed(0)} ms, ` +
      `longest task ${preview.open.longestTask.toFixed(0)} ms (goal ≤ 200 ms), opened on « ${preview.shownRows} »; ` +
      `period emptied (whole list): ${preview.whole.total.toFixed(0)} ms, longest task ` +
      `${preview.whole.longestTask.toFixed(0)} ms · ${machineLoad()}`,
  );
});
