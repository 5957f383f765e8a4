// Exposes list-report rendering to the benchmark driver: in the rendering worker (as the
// application does) and in the page itself, with the page's longest stall while it runs.
import { findModuleById } from '../../ui/core/catalogue';
import { defaultStructure } from '../../ui/core/organisation';
import { buildDescription } from '../../ui/documents/description';
import { renderPdf } from '../../ui/documents/pdf';
import { defaultLayout, type Orientation } from '../../ui/documents/preferences';
import { renderDescriptionHere } from '../../ui/documents/renderer';
import { preparePrintFrame } from '../../ui/documents/print';
import { exportRequest } from '../../ui/documents/document-actions';
import { h, render } from '../../ui/node_modules/preact';
import { DocumentPreview } from '../../ui/documents/views/DocumentPreview';

const module1 = findModuleById('module1')!;

function tickets(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: `id-${i}`,
    numero_ticket: `ENT-2026-${String(i % 10000).padStart(4, '0')}`,
    date_entree: `${String((i % 28) + 1).padStart(2, '0')}/11/2026`,
    immatriculation: `BZ-${1000 + (i % 9000)}-CG`,
    type_vehicule: 'Voiture tourisme',
    conducteur: `Conducteur ${i}`,
    zone_place: 'Zone C — Passage journalier',
    quantite: 1 + (i % 3),
    prix_unitaire: 1000,
    montant_total: 1000 * (1 + (i % 3)),
  }));
}

/** `count` tickets spread evenly over the days of 2026. */
function yearOfTickets(count: number) {
  return tickets(count).map((ticket, i) => {
    const day = new Date(Date.UTC(2026, 0, 1 + Math.floor((i * 365) / count)));
    const dd = String(day.getUTCDate()).padStart(2, '0');
    const mm = String(day.getUTCMonth() + 1).padStart(2, '0');
    return { ...ticket, date_entree: `${dd}/${mm}/2026` };
  });
}

/** Resolves once `ready` holds, looking at each frame. */
function until(ready: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const look = () => (ready() ? resolve() : requestAnimationFrame(look));
    look();
  });
}

/** The longest task of the page while `work` runs (tasks ending with it are reported a little later). */
async function longestTaskOf(work: () => Promise<void>) {
  let longestTask = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  const start = performance.now();
  await work();
  const total = performance.now() - start;
  await new Promise((resolve) => setTimeout(resolve, 50));
  for (const entry of observer.takeRecords()) longestTask = Math.max(longestTask, entry.duration);
  observer.disconnect();
  return { total, longestTask };
}

function describe(count: number, orientation: Orientation) {
  return buildDescription({
    module: module1,
    records: tickets(count),
    titre: 'État — Tickets',
    orientation,
    kind: 'liste',
    structure: defaultStructure(),
    layout: defaultLayout(),
  });
}

/** Runs `work` while sampling the page's frames: total time, longest gap between frames. */
async function timed(work: () => Promise<string>) {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const start = performance.now();
  const base64 = await work();
  const end = performance.now();
  const total = end - start;
  running = false;
  // A page frozen until the end never ticked again: that last gap counts too.
  longest = Math.max(longest, end - last);
  return { total, longestStall: longest, bytes: (base64.length * 3) / 4, progressEvents: 0 };
}

const api = {
  /**
   * The print page written, measured and cut into pages, as printing does before its dialog: its
   * time, the longest task of the page meanwhile and how many progress steps it showed.
   */
  async printPage(count: number, orientation: Orientation) {
    const description = describe(count, orientation);
    let longestTask = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    let reports = 0;
    const start = performance.now();
    const prepared = await preparePrintFrame(description, () => (reports += 1));
    const total = performance.now() - start;
    // Tasks that ended with the preparation are reported a little later.
    await new Promise((resolve) => setTimeout(resolve, 50));
    for (const entry of observer.takeRecords()) {
      longestTask = Math.max(longestTask, entry.duration);
    }
    observer.disconnect();
    prepared?.frame.remove();
    return { total, pages: prepared?.pages ?? 0, longestTask, reports };
  },
  /** "Enregistrer PDF" of a list too long for A4: the answer and the page's longest task. */
  async refuseList(count: number) {
    const records = tickets(count);
    let longestTask = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    const start = performance.now();
    const message = await exportRequest({
      module: module1,
      organisation: defaultStructure(),
      records,
      kind: 'liste',
      orientation: 'landscape',
      titre: 'État — Tickets',
    });
    const total = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 50));
    for (const entry of observer.takeRecords()) {
      longestTask = Math.max(longestTask, entry.duration);
    }
    observer.disconnect();
    return { total, longestTask, message };
  },
  /**
   * "Aperçu" of a list of a year of tickets: the A4 preview drawn until its first page shows, then
   * its period emptied so that it holds the whole list; each with the page's longest task.
   */
  async previewList(count: number) {
    const host = document.createElement('div');
    document.body.append(host);
    const counted = () => host.querySelector('[data-testid="apercu-periode-compte"]')?.textContent;
    const open = await longestTaskOf(async () => {
      render(
        h(DocumentPreview, {
          request: {
            module: module1,
            organisation: defaultStructure(),
            records: yearOfTickets(count),
            kind: 'liste',
            orientation: 'landscape',
            titre: 'État — Tickets',
          },
          status: '',
          onMessage: () => undefined,
          onOrientation: () => undefined,
          onClose: () => undefined,
        }),
        host,
      );
      await until(() => host.querySelector('[data-testid="feuille-a4"] tbody tr') !== null);
    });
    const shownRows = counted() ?? '';
    const whole = await longestTaskOf(async () => {
      for (const id of ['apercu-periode-du', 'apercu-periode-au']) {
        const input = host.querySelector<HTMLInputElement>(`[data-testid="${id}"]`)!;
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await until(() => counted()?.startsWith(count.toLocaleString('fr-FR')) === true);
    });
    render(null, host);
    host.remove();
    return { open, whole, shownRows };
  },
  async inWorker(count: number, orientation: Orientation) {
    const description = describe(count, orientation);
    let events = 0;
    const result = await timed(() => renderPdf(description, () => (events += 1)));
    return { ...result, progressEvents: events };
  },
  async inPage(count: number, orientation: Orientation) {
    const description = describe(count, orientation);
    return timed(() => renderDescriptionHere(description));
  },
};

(window as unknown as { kavoriDocs: typeof api }).kavoriDocs = api;
