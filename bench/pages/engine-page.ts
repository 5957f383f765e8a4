// Exposes the record engine to the benchmark driver, next to bare IndexedDB calls to compare with.
import { openDatabase } from '../../ui/core/database';
import { chainEntry, verifyChain, type AuditEntry } from '../../ui/core/journal';
import { loadModuleRecords } from '../../ui/core/record-engine/reads';
import { saveRecord, saveRecords } from '../../ui/core/record-engine/records';
import { mergeTombstones } from '../../ui/core/record-engine/tombstones';

import { TICKETS_STORE as STORE, ticketValues } from './stored-tickets';

function rawOpen(name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function rawPut(db: IDBDatabase, value: object): Promise<void> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, 'readwrite');
    tx.objectStore(STORE).put(value);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

function rawPutAll(db: IDBDatabase, values: readonly object[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    for (const value of values) store.put(value);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

function rawGetAll(db: IDBDatabase): Promise<number> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(STORE).objectStore(STORE).getAll();
    request.onsuccess = () => resolve(request.result.length);
    request.onerror = () => reject(request.error);
  });
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
};

async function timeEach(count: number, step: (i: number) => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    await step(i);
    times.push(performance.now() - start);
  }
  return median(times);
}

async function saveLatency(name: string, count: number, tombstones: number) {
  const db = await openDatabase(name);
  if (tombstones > 0) {
    await mergeTombstones(
      db,
      Array.from({ length: tombstones }, (_, i) => ({
        table: STORE,
        id: `gone-${i}`,
        deleted_at: new Date().toISOString(),
        deleted_by: 'bench',
      })),
    );
  }
  const raw = await rawOpen(name);
  // Warm both paths up before measuring.
  for (let i = 0; i < 20; i += 1) {
    await saveRecord(db, STORE, ticketValues(i), 'bench');
    await rawPut(raw, { id: `warm-${i}`, ...ticketValues(i) });
  }
  const ids: string[] = [];
  const engine = await timeEach(count, async (i) => {
    ids.push((await saveRecord(db, STORE, ticketValues(i), 'bench')).id);
  });
  // Editing passes the record's id, so the engine must also look for a tombstone to clear.
  const edit = await timeEach(count, (i) =>
    saveRecord(db, STORE, { id: ids[i], quantite: 5 }, 'bench'),
  );
  const bare = await timeEach(count, (i) => rawPut(raw, { id: `bare-${i}`, ...ticketValues(i) }));
  db.close();
  raw.close();
  return { engine, edit, bare };
}

async function readLatency(name: string, records: number, runs: number) {
  const db = await openDatabase(name);
  const batch = 5000;
  const now = new Date().toISOString();
  for (let start = 0; start < records; start += batch) {
    const tx = db.transaction(STORE, 'readwrite');
    for (let i = start; i < Math.min(records, start + batch); i += 1) {
      void tx.store.put({
        ...ticketValues(i),
        id: `r-${i}`,
        op_uuid: `op-${i}`,
        version_enregistrement: 1,
        cree_le: now,
        modifie_le: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString(),
        est_exemple: false,
        est_formation: false,
      });
    }
    await tx.done;
  }
  const raw = await rawOpen(name);
  await rawGetAll(raw);
  await loadModuleRecords(db, STORE);
  const engineTimes: number[] = [];
  const bareTimes: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    let start = performance.now();
    const loaded = await loadModuleRecords(db, STORE);
    engineTimes.push(performance.now() - start);
    if (loaded.length !== records) throw new Error(`lecture incomplète : ${loaded.length}`);
    start = performance.now();
    await rawGetAll(raw);
    bareTimes.push(performance.now() - start);
  }
  db.close();
  raw.close();
  return { engine: median(engineTimes), bare: median(bareTimes) };
}

/**
 * An import of `count` records through the engine's batch save, against one bare transaction
 * putting the same records. `named` records carry their id (the engine then reads each one and
 * the tombstone list); the others are new.
 */
async function importLatency(name: string, count: number, named: boolean, runs: number) {
  const db = await openDatabase(name);
  const raw = await rawOpen(name);
  const engineTimes: number[] = [];
  const bareTimes: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const rows = Array.from({ length: count }, (_, i) => ticketValues(i));
    let start = performance.now();
    await rawPutAll(
      raw,
      rows.map((r, i) => ({ ...r, id: `bare-${run}-${i}` })),
    );
    bareTimes.push(performance.now() - start);
    const list = named ? rows.map((r, i) => ({ ...r, id: `imp-${run}-${i}` })) : rows;
    let done = 0;
    start = performance.now();
    await saveRecords(db, STORE, list, 'bench', { onProgress: (n) => (done = n) });
    engineTimes.push(performance.now() - start);
    if (done !== count) throw new Error(`import incomplet : ${done}`);
  }
  db.close();
  raw.close();
  return { engine: median(engineTimes), bare: median(bareTimes) };
}

/**
 * Verifies a journal of `count` entries while watching the page: the longest gap between two
 * animation frames and the longest task the browser reports.
 */
async function verifyResponsiveness(name: string, count: number) {
  const db = await openDatabase(name);
  const chunk = 5000;
  let previous: AuditEntry | undefined;
  for (let start = 0; start < count; start += chunk) {
    const tx = db.transaction('journal', 'readwrite');
    for (let i = start; i < Math.min(count, start + chunk); i += 1) {
      const head = previous && { hash_courant: previous.hash_courant, sequence: i };
      previous = chainEntry(head, 'proprietaire', 'CREATION', `entrees_parking:${i}`, 'version=1');
      void tx.store.put(previous);
    }
    await tx.done;
  }
  const longTasks: number[] = [];
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push(entry.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  let watching = true;
  let maxGap = 0;
  let last = performance.now();
  const frame = (now: number) => {
    maxGap = Math.max(maxGap, now - last);
    last = now;
    if (watching) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  await new Promise((resolve) => setTimeout(resolve, 100));
  maxGap = 0;
  const start = performance.now();
  const result = await verifyChain(db);
  const total = performance.now() - start;
  watching = false;
  await new Promise((resolve) => setTimeout(resolve, 50));
  observer.disconnect();
  db.close();
  if (!result.intact || result.total !== count) throw new Error('vérification fausse');
  return { total, maxGap, maxLongTask: Math.max(0, ...longTasks), longTasks: longTasks.length };
}

const kavoriBench = { saveLatency, readLatency, importLatency, verifyResponsiveness };

/** The page's window as the benchmark driver sees it. */
export type EngineBenchWindow = Window & { kavoriBench: typeof kavoriBench };

Object.assign(window, { kavoriBench });
