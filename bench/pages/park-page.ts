// The dashboard's park cards on a year of records (tickets, subscriptions, a tariff grid) in a
// real database: how long until the cards show after they are mounted, as after unlock, and how a
// change written through the engine reaches them.
// Query: base=<name>, tickets=<n>, abonnements=<n>.
import { h, render } from '../../ui/node_modules/preact';
import type { RecordValues } from '../../ui/core/catalogue';
import { openDatabase, type KavoriDatabase } from '../../ui/core/database';
import { saveRecord } from '../../ui/core/record-engine/records';
import { principalParkSource, type ParkSource } from '../../ui/workspace/park-registers';
import { ParkCards } from '../../ui/workspace/views/ParkCards';
import '../../ui/assets/style.css';

const query = new URLSearchParams(location.search);
const STATUSES = ['Stationné (en cours)', 'Sorti & Réglé', 'Nuitée prolongée', 'Impayé / Incident'];
const ZONES = [
  'Zone A — Commerçants',
  'Zone B — Résidents',
  'Zone C — Passage journalier',
  'Zone D — Utilitaires & 4x4',
];
const two = (n: number) => String(n).padStart(2, '0');

function ticket(i: number): RecordValues {
  const quantite = 1 + (i % 3);
  return {
    numero_ticket: `ENT-2026-${String(i).padStart(6, '0')}`,
    date_entree: `${two((i % 28) + 1)}/${two((i % 12) + 1)}/2026`,
    immatriculation: `BZ-${1000 + (i % 9000)}-CG`,
    type_vehicule: 'Voiture tourisme',
    conducteur: `Conducteur ${i}`,
    zone_place: ZONES[i % 4],
    quantite,
    prix_unitaire: 1000,
    montant_total: 1000 * quantite,
    montant_verse: 1000,
    reste_a_payer: 1000 * (quantite - 1),
    mode_paiement: 'Espèces',
    // Most of a year's tickets have left; one in fifty is still inside.
    statut: i % 50 === 0 ? STATUSES[i % 4 === 0 ? 0 : 2] : STATUSES[1 + (i % 2) * 2],
  };
}

function subscription(i: number): RecordValues {
  const day = new Date(Date.UTC(2026, 0, 1 + (i % 365)));
  return {
    code_abonnement: `ABO-2026-${String(i).padStart(5, '0')}`,
    date_debut: '01/01/2026',
    date_echeance: `${two(day.getUTCDate())}/${two(day.getUTCMonth() + 1)}/${day.getUTCFullYear()}`,
    nom_abonne: `Abonné ${i}`,
    telephone: `+242 06 ${String(1000000 + i).slice(1)}`,
    immatriculation: `BZ-${2000 + i}-CG`,
    formule: 'Mensuel 24h/24 Résident',
    quantite: 1,
    prix_unitaire: 20000,
    montant_total: 20000,
    montant_verse: i % 10 === 0 ? 10000 : 20000,
    reste_a_payer: i % 10 === 0 ? 10000 : 0,
    statut: 'Actif à jour',
  };
}

const tariff = (i: number): RecordValues => ({
  code_zone: `TAR-${i}`,
  designation: `${ZONES[i % 4]!.slice(0, 6)} — tarif ${i}`,
  categorie: 'Passage journalier',
  cout_revient: 250,
  prix_unitaire: 1000,
  capacite_places: 120,
  statut: i === 7 ? 'En entretien' : 'Active',
});

async function fill(
  db: KavoriDatabase,
  store: string,
  count: number,
  make: (i: number) => RecordValues,
) {
  if ((await db.count(store as 'entrees_parking')) >= count) return;
  const batch = 5000;
  for (let start = 0; start < count; start += batch) {
    const tx = db.transaction(store as 'entrees_parking', 'readwrite');
    for (let i = start; i < Math.min(count, start + batch); i += 1) {
      void tx.store.put({
        ...make(i),
        id: `${store}-${i}`,
        op_uuid: `op-${store}-${i}`,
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

const afterPaint = () =>
  new Promise<void>((done) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(0);
    }),
  );

async function until(check: () => boolean) {
  while (!check()) await new Promise((r) => setTimeout(r, 1));
}

async function start() {
  const db = await openDatabase(query.get('base') ?? 'banc-parc');
  await fill(db, 'entrees_parking', Number(query.get('tickets') ?? 100_000), ticket);
  await fill(db, 'abonnements_parking', Number(query.get('abonnements') ?? 2000), subscription);
  await fill(db, 'tarifs_places', 8, tariff);
  const root = document.getElementById('root')!;
  /** The page work of each change notice the cards received: the figures, then the repaint. */
  const noticeWork: number[] = [];
  const inner = principalParkSource(db);
  const source: ParkSource = {
    load: (store) => inner.load(store),
    watch: (store, onChange) =>
      inner.watch(store, (change) => {
        const begin = performance.now();
        onChange(change);
        noticeWork.push(performance.now() - begin);
      }),
  };
  const zoneText = () => document.querySelector('[data-testid=zone-c]')?.textContent ?? '';
  Object.assign(window, {
    kavoriPark: {
      /** Mounts the cards afresh: milliseconds until their figures are painted. */
      async ready(): Promise<number> {
        render(null, root);
        await afterPaint();
        const begin = performance.now();
        render(h(ParkCards, { source, devise: 'FCFA', organisation: 'Banc' }), root);
        await until(() => document.querySelector('.kavori-zones') !== null);
        await afterPaint();
        return performance.now() - begin;
      },
      /**
       * One car more in zone C, saved through the engine: the notice's own work and the time from
       * the write's end to the repainted count.
       */
      async change(n: number): Promise<{ work: number; shown: number }> {
        const before = zoneText();
        await saveRecord(
          db,
          'entrees_parking',
          {
            ...ticket(4 * n + 2),
            statut: 'Stationné (en cours)',
            id: `nouveau-${n}`,
            op_uuid: `op-nouveau-${n}`,
          },
          'banc',
        );
        const saved = performance.now();
        const from = noticeWork.length;
        await until(() => zoneText() !== before);
        await afterPaint();
        const shown = performance.now() - saved;
        return { work: noticeWork.slice(from).reduce((a, b) => a + b, 0), shown };
      },
    },
  });
}

void start();
