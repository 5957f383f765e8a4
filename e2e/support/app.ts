import { pbkdf2Sync, randomBytes, randomUUID } from 'node:crypto';
import type { Page } from 'playwright-core';

export const OWNER_PIN = '246810';

/** Completes the first-run assistant from step 1 and waits for the dashboard. */
export async function createOwner(
  page: Page,
  identifiant = 'proprietaire',
  pin = OWNER_PIN,
): Promise<void> {
  await page.getByText("Initialisation de l'appareil maître").waitFor();
  await page.getByLabel('Identifiant du Propriétaire *').fill(identifiant);
  await page.getByLabel('Code PIN personnel (6 chiffres) *').fill(pin);
  await page.getByLabel('Confirmer le code PIN *').fill(pin);
  await page.getByRole('button', { name: 'Créer le compte et démarrer' }).click();
  await page.getByRole('heading', { name: /^Tableau de bord — / }).waitFor();
}

/** Reads a whole store with the page's own IndexedDB, as the application stored it. */
export function readStore(page: Page, store: string, index?: string): Promise<unknown[]> {
  return page.evaluate(
    ([storeName, indexName]) =>
      new Promise<unknown[]>((resolve, reject) => {
        const open = indexedDB.open('kavori_com_kavori_morvane');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const source = open.result.transaction(storeName!).objectStore(storeName!);
          const request = indexName ? source.index(indexName).getAll() : source.getAll();
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(request.error);
        };
      }),
    [store, index],
  );
}

/** Writes one record straight into a store, as another installation or a tamperer would. */
export function putRecord(page: Page, store: string, value: object): Promise<void> {
  return page.evaluate(
    ([storeName, record]) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('kavori_com_kavori_morvane');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction(storeName as string, 'readwrite');
          tx.objectStore(storeName as string).put(record);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [store, value] as const,
  );
}

/** Stores an active collaborator account with its PIN hashed as the application does. */
export function putAccount(
  page: Page,
  account: { identifiant: string; nomComplet: string; role: string; pin: string },
): Promise<void> {
  const sel = randomBytes(16);
  return putRecord(page, 'comptes', {
    id: randomUUID(),
    identifiant: account.identifiant,
    nom_affiche: account.identifiant,
    nom_complet: account.nomComplet,
    role: account.role,
    sel_hex: sel.toString('hex'),
    pin_hash_hex: pbkdf2Sync(account.pin, sel, 600_000, 32, 'sha256').toString('hex'),
    mot_de_passe_hash_hex: '0'.repeat(64),
    actif: true,
    premier_acces: false,
    cree_le: new Date().toISOString(),
  });
}
