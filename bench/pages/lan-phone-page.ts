// A phone of the team on the ticket list at a year of tickets: the real client of a secondary
// device, its snapshot answered by a stand-in for the principal's server (the page's own fetch),
// and the module workspace mounted on its records as the phone shows it. Each received change is
// one partial answer with one ticket changed by someone else; the driver times it from the poll to
// the repainted list, with the page's longest task meanwhile.
// Preact lives in ui/node_modules, out of reach of a bare import from this folder.
import { h, render } from '../../ui/node_modules/preact';
import { MODULES } from '../../ui/core/catalogue';
import { defaultStructure } from '../../ui/core/organisation';
import { openDatabase } from '../../ui/core/database';
import { rightsOf } from '../../ui/security/accounts';
import { createLanApi } from '../../ui/lan/secondary/api';
import { SecondaryClient } from '../../ui/lan/secondary/client';
import { secondaryGateway } from '../../ui/lan/secondary/gateway';
import { Workspace } from '../../ui/workspace/views/Workspace';
import { ListIndex } from '../../ui/workspace/list-index';
import { useWorkspaceDocuments } from '../../ui/documents/views/workspace-documents';
import { storedTicket, TICKETS_STORE } from './stored-tickets';
import '../../ui/assets/style.css';

const ACCOUNT = {
  id: 'c-amine',
  identifiant: 'amine',
  nom_complet: 'Amine Okemba',
  role: 'operateur',
};

// Whether the list's latest index has built every search text: a change is timed from a list at
// rest, as a phone's list is between two changes seconds apart.
let indexReady = false;
const prepare = ListIndex.prototype.prepareInBackground;
ListIndex.prototype.prepareInBackground = function (onReady) {
  indexReady = false;
  return prepare.call(this, () => {
    indexReady = true;
    onReady();
  });
};
const untilIndexReady = async () => {
  while (!indexReady) await new Promise((r) => setTimeout(r, 5));
};

let revision = 1;
let answer: () => unknown = () => ({ ok: true, revision, tables: {}, tombstones: [] });

/** The server's snapshot route, on the page: whatever answer is set next. */
const fetchFn = async (): Promise<Response> =>
  new Response(JSON.stringify(answer()), {
    status: 200,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
  });

const client = new SecondaryClient(
  { app_nom: 'banc', app_version: '1', structure_nom: 'Parking', revision: 1, invite: '' },
  { api: createLanApi(fetchFn), session: undefined, local: undefined },
);

/** Signs in and takes the full snapshot of `n` tickets, then shows the ticket list. */
async function open(n: number): Promise<void> {
  const tickets = Array.from({ length: n }, (_, i) => storedTicket(i));
  answer = () => ({
    ok: true,
    revision,
    compte: ACCOUNT,
    structure: { nomOrganisme: 'Parking du Rond-Point' },
    tables: { [TICKETS_STORE]: tickets },
    tombstones: [],
  });
  await client.signedIn('t'.repeat(64), ACCOUNT);
  const module = MODULES[0]!;
  // Documents read the local database; the list does not.
  const db = await openDatabase('bench-lan-phone');
  render(
    h(Workspace, {
      module,
      db,
      account: { identifiant: ACCOUNT.identifiant, role: ACCOUNT.role },
      rights: rightsOf(ACCOUNT.role),
      devise: 'FCFA',
      organisation: { ...defaultStructure(), nomOrganisme: 'Parking du Rond-Point' },
      useDocuments: useWorkspaceDocuments,
      training: false,
      phone: true,
      gateway: secondaryGateway(client, module.table),
      readStore: (store: string) => secondaryGateway(client, store).load(),
      onListContext: () => undefined,
      onDirtyChange: () => undefined,
      onViewChange: () => undefined,
      onDataChanged: () => undefined,
      onTrainRequest: () => undefined,
    }),
    document.getElementById('root')!,
  );
}

/** The id and plate of the first row shown. */
function firstRow(): { id: string; plate: string } | undefined {
  const row = document.querySelector<HTMLElement>('.kavori-table tbody tr[data-id]');
  if (!row) return undefined;
  const ticket = client
    .getState()
    .tables[TICKETS_STORE]!.find((r) => r['id'] === row.dataset['id']);
  return ticket
    ? { id: String(ticket['id']), plate: String(ticket['immatriculation']) }
    : undefined;
}

const afterPaint = () =>
  new Promise<void>((done) =>
    requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = () => done();
      c.port2.postMessage(0);
    }),
  );

/**
 * Receives one change from another device: the first ticket shown gets a new plate. Answers the
 * time from the poll to the list repainted with it, and the page's longest task meanwhile.
 */
async function receiveChange(k: number): Promise<{ ms: number; longestTask: number }> {
  await untilIndexReady();
  const shown = firstRow();
  if (!shown) throw new Error('Liste non affichée');
  const current = client.getState().tables[TICKETS_STORE]!.find((r) => r['id'] === shown.id)!;
  const plate = `RC-${String(k + 1).padStart(4, '0')}-CG`;
  const changed = {
    ...current,
    immatriculation: plate,
    op_uuid: `op-recu-${k}`,
    version_enregistrement: Number(current['version_enregistrement']) + 1,
  };
  revision += 1;
  answer = () => ({ ok: true, partiel: true, revision, tables: { [TICKETS_STORE]: [changed] } });
  let longestTask = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  const start = performance.now();
  await client.refresh();
  while (!document.body.textContent!.includes(plate)) {
    await new Promise((r) => setTimeout(r, 1));
  }
  await afterPaint();
  const ms = performance.now() - start;
  // The index's search texts follow in the background: their tasks count too.
  await untilIndexReady();
  await new Promise((r) => setTimeout(r, 50));
  observer.disconnect();
  return { ms, longestTask };
}

(window as unknown as { kavoriPhoneBench: unknown }).kavoriPhoneBench = {
  open,
  shown: () => firstRow() !== undefined,
  receiveChange,
};
