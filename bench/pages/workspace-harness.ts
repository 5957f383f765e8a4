// Mounts the module workspace alone on a real database, for the browser tests and the benchmark.
// Query: module, role, phone=1, training=1, exemples=1 (generate the samples first),
// seed=<n> (fill module 1 with n tickets first), defer=1 (wait for kavoriHarness.mount()),
// base=<name> (database name, so that each test starts from its own empty database).
// Preact lives in ui/node_modules, out of reach of a bare import from this folder.
import { h, render } from '../../ui/node_modules/preact';
import { findModuleById, MODULES } from '../../ui/core/catalogue';
import { openDatabase, type KavoriDatabase } from '../../ui/core/database';
import { generateSamples } from '../../ui/core/record-engine/samples';
import { readCsvImport } from '../../ui/core/csv';
import { rightsOf } from '../../ui/security/accounts';
import { Workspace, type ListContext } from '../../ui/workspace/views/Workspace';
import { useWorkspaceDocuments } from '../../ui/documents/views/workspace-documents';
import { defaultStructure } from '../../ui/core/organisation';
import '../../ui/assets/style.css';

const query = new URLSearchParams(location.search);
const events: unknown[][] = [];
let listContext: Partial<ListContext> = {};

export function ticket(i: number) {
  const quantite = 1 + (i % 3);
  const statuts = [
    'Stationné (en cours)',
    'Sorti & Réglé',
    'Nuitée prolongée',
    'Impayé / Incident',
  ];
  const zones = [
    'Zone A — Commerçants',
    'Zone B — Résidents',
    'Zone C — Passage journalier',
    'Zone D — Utilitaires & 4x4',
  ];
  return {
    numero_ticket: `ENT-2026-${String(i).padStart(6, '0')}`,
    date_entree: `${String((i % 28) + 1).padStart(2, '0')}/${String((i % 12) + 1).padStart(2, '0')}/2026`,
    immatriculation: `BZ-${1000 + (i % 9000)}-CG`,
    type_vehicule: 'Voiture tourisme',
    conducteur: `Conducteur ${i}`,
    zone_place: zones[i % 4],
    quantite,
    prix_unitaire: 1000,
    montant_total: 1000 * quantite,
    montant_verse: 1000,
    reste_a_payer: 1000 * (quantite - 1),
    mode_paiement: 'Espèces',
    statut: statuts[i % 4],
    observations: 'Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière.',
  };
}

async function seed(db: KavoriDatabase, count: number) {
  if ((await db.count('entrees_parking')) >= count) return;
  const batch = 5000;
  for (let start = 0; start < count; start += batch) {
    const tx = db.transaction('entrees_parking', 'readwrite');
    for (let i = start; i < Math.min(count, start + batch); i += 1) {
      void tx.store.put({
        ...ticket(i),
        id: `t-${i}`,
        op_uuid: `op-${i}`,
        version_enregistrement: 1,
        cree_le: '2026-01-01T00:00:00.000Z',
        modifie_le: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString(),
        est_exemple: false,
        est_formation: false,
      });
    }
    await tx.done;
  }
}

function bareGetAll(db: KavoriDatabase): Promise<number> {
  return db.getAll('entrees_parking').then((all) => all.length);
}

/**
 * The yardstick of an import: the records a CSV text gives, stamped and written with one bare
 * put each in one transaction of a database of their own, without the engine. Answers the time.
 */
async function barePut(base: string, text: string): Promise<number> {
  const reading = readCsvImport(MODULES[0]!, new TextEncoder().encode(text));
  if (!reading.ok) throw new Error(reading.message);
  const bare = await openDatabase(`${base}-nu-${Date.now()}`);
  const start = performance.now();
  const tx = bare.transaction('entrees_parking', 'readwrite');
  const now = new Date().toISOString();
  for (const values of reading.records) {
    void tx.store.put({
      ...values,
      id: crypto.randomUUID(),
      op_uuid: crypto.randomUUID(),
      version_enregistrement: 1,
      cree_le: now,
      modifie_le: now,
      est_formation: false,
    });
  }
  await tx.done;
  const elapsed = performance.now() - start;
  bare.close();
  return elapsed;
}

async function start() {
  const db = await openDatabase(query.get('base') ?? undefined);
  if (query.get('exemples') === '1' && (await db.count('entrees_parking')) === 0) {
    await generateSamples(db, 'proprietaire');
  }
  const seedCount = Number(query.get('seed') ?? 0);
  if (seedCount > 0) await seed(db, seedCount);
  const module = findModuleById(query.get('module') ?? 'module1') ?? MODULES[0]!;
  const role = query.get('role') ?? 'proprietaire';
  const phone = query.get('phone') === '1';
  const training = query.get('training') === '1';
  const root = document.getElementById('root')!;
  const mount = () =>
    render(
      h(Workspace, {
        module,
        db,
        account: { identifiant: role === 'proprietaire' ? 'proprietaire' : `agent-${role}`, role },
        rights: rightsOf(role),
        devise: 'FCFA',
        organisation: {
          ...defaultStructure(),
          nomOrganisme: 'Parking du Rond-Point',
          devise: 'FCFA',
        },
        useDocuments: useWorkspaceDocuments,
        training,
        phone,
        listContext,
        onListContext: (ctx: ListContext) => {
          listContext = ctx;
          events.push(['contexte', ctx]);
        },
        onDirtyChange: (dirty: boolean) => events.push(['modifie', dirty]),
        onViewChange: (view: string) => events.push(['vue', view]),
        onDataChanged: () => events.push(['donnees']),
        onTrainRequest: (id: string) => events.push(['formation', id]),
      }),
      root,
    );
  Object.assign(window, {
    kavoriHarness: {
      events,
      mount,
      bareGetAll: () => bareGetAll(db),
      barePut: (text: string) => barePut(query.get('base') ?? 'banc', text),
      // The connection closed under the workspace, as when the browser's storage process ends.
      closeDatabase: () => db.close(),
      unmount: () => render(null, root),
    },
  });
  if (query.get('defer') !== '1') mount();
}

void start();
