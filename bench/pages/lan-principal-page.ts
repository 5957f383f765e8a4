// Exposes the principal device's pull-and-publish step to the benchmark driver: a database of many
// tickets, a host that answers at once (so that what is measured is the page's own time), the first
// full publication with the page's longest freeze while it runs, then steps with nothing changed.
// The host does on the page what the desktop window's bridge does there: it turns the command and
// its arguments into one JSON text.
import { openDatabase, type KavoriDatabase } from '../../ui/core/database';
import { defaultStructure } from '../../ui/core/organisation';
import { lanCommands, defaultLanStatus, type LanStatus } from '../../ui/lan/principal/host-lan';
import { LanPublisher } from '../../ui/lan/principal/publisher';
import { seedTickets } from './stored-tickets';

// What a running server answers to a pull when nothing happened: three phones polling.
const idlePull = JSON.stringify({
  mutations: [],
  comptes_maj: null,
  invitations_maj: null,
  sessions: [1, 2, 3].map((n) => ({
    token: String(n).repeat(64),
    compte_id: `c-${n}`,
    identifiant: `gardien${n}`,
    nom_complet: `Gardien ${n}`,
    role: 'operateur',
    device_label: 'Android · Chrome',
    cree_le_ms: 1_764_000_000_000,
    derniere_activite_ms: 1_764_000_100_000,
    expire_le_ms: 1_764_086_400_000,
    revoquee: false,
  })),
  revision: 120,
  comptes_generation: 2,
  invitations_generation: 4,
});

let db: KavoriDatabase;
let status: LanStatus = { ...defaultLanStatus('http://192.168.1.23:47820'), actif: true };
const published = { full: 0, fullBytes: 0, partial: 0, bridgeMs: 0 };

const publisher = () =>
  new LanPublisher({
    db,
    lan: lanCommands({
      hasHost: () => true,
      invokeHost: async (cmd, args) => {
        const t0 = performance.now();
        const message = JSON.stringify({ cmd, args: args ?? {} });
        const bridgeMs = performance.now() - t0;
        if (cmd === 'tirer_mutations_wifi') return idlePull;
        // A whole snapshot goes at once or in pieces: the longest of its messages is counted.
        if (cmd === 'ajouter_au_snapshot_wifi' || cmd === 'maj_snapshot_wifi') {
          published.fullBytes += message.length;
          published.bridgeMs = Math.max(published.bridgeMs, bridgeMs);
        }
        if (cmd === 'maj_snapshot_wifi' || cmd === 'maj_snapshot_wifi_envoye') published.full += 1;
        if (cmd === 'maj_partielle_snapshot_wifi') published.partial += 1;
        return '{"ok":true,"revision":121}';
      },
    }),
    sources: () => ({ structure: defaultStructure(), invitations: [] }),
    status: () => status,
    onStatus: (next) => {
      status = next;
    },
    onAccounts: () => undefined,
    onInvitations: () => undefined,
    onApplied: () => undefined,
    onFailures: () => undefined,
  });

async function seed(n: number): Promise<void> {
  db = await openDatabase('bench-lan-principal');
  await seedTickets(db, n);
}

/**
 * Runs `work` while a 10 ms heartbeat and the long-task observer watch the page's thread: the
 * longest gap between beats (input and drawing wait that long) and the longest task reported.
 */
async function watched<T>(work: () => Promise<T>) {
  let longestGap = 0;
  let last = performance.now();
  const beat = setInterval(() => {
    const now = performance.now();
    longestGap = Math.max(longestGap, now - last);
    last = now;
  }, 10);
  let longestTask = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  const result = await work();
  // The last task's report arrives after it: one more turn of the loop.
  await new Promise((resolve) => setTimeout(resolve, 50));
  clearInterval(beat);
  observer.disconnect();
  return { result, longestGap, longestTask };
}

/** The first (full) publication, then `steps` steps with nothing changed, each timed. */
async function idleSteps(steps: number) {
  const p = publisher();
  const stop = p.watchChanges();
  const t0 = performance.now();
  const { result: first, longestGap, longestTask } = await watched(() => p.step());
  const fullMs = performance.now() - t0 - 50;
  const times: number[] = [];
  const outcomes = new Set<string>();
  for (let i = 0; i < steps; i += 1) {
    const start = performance.now();
    const report = await p.step();
    times.push(performance.now() - start);
    outcomes.add(report.published);
  }
  stop();
  times.sort((a, b) => a - b);
  return {
    first: first.published,
    fullMs,
    fullBytes: published.fullBytes,
    fullLongestGap: longestGap,
    fullLongestTask: longestTask,
    bridgeMs: published.bridgeMs,
    mean: times.reduce((a, b) => a + b, 0) / times.length,
    median: times[Math.floor(times.length / 2)]!,
    max: times[times.length - 1]!,
    outcomes: [...outcomes],
    fullPublications: published.full,
    partialPublications: published.partial,
  };
}

(window as unknown as { kavoriLanBench: unknown }).kavoriLanBench = { seed, idleSteps };
