// Exposes the record engine to the benchmark driver, next to bare IndexedDB calls to compare with.
import { openDatabase } from '../../ui/core/database';
import { loadModuleRecords, mergeTombstones, saveRecord } from '../../ui/core/record-engine';

const STORE = 'entrees_parking';

function ticket(i: number) {
  return {
    numero_ticket: `ENT-2026-${String(i % 10000).padStart(4, '0')}`,
    date_entree: `${String((i % 28) + 1).padStart(2, '0')}/11/2026`,
    immatriculation: `BZ-${1000 + (i % 9000)}-CG`,
    type_vehicule: 'Voiture tourisme',
    conducteur: `Conducteur ${i}`,
    zone_place: 'Zone C — Passage journalier',
    quantite: 1 + (i % 3),
    prix_unitaire: 1000,
    montant_total: 1000 * (1 + (i % 3)),
    montant_verse: 1000,
    reste_a_payer: 1000 * (i % 3),
    mode_paiement: 'Espèces',
    statut: 'Sorti & Réglé',
    observations: 'Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière.',
  };
}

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
    await saveRecord(db, STORE, ticket(i), 'bench');
    await rawPut(raw, { id: `warm-${i}`, ...ticket(i) });
  }
  const ids: string[] = [];
  const engine = await timeEach(count, async (i) => {
    ids.push((await saveRecord(db, STORE, ticket(i), 'bench')).id);
  });
  // Editing passes the record's id, so the engine must also look for a tombstone to clear.
  const edit = await timeEach(count, (i) =>
    saveRecord(db, STORE, { id: ids[i], quantite: 5 }, 'bench'),
  );
  const bare = await timeEach(count, (i) => rawPut(raw, { id: `bare-${i}`, ...ticket(i) }));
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
        ...ticket(i),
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

Object.assign(window, { kavoriBench: { saveLatency, readLatency } });
