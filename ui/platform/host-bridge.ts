/**
 * The one way the UI reaches the native host. At start it looks for the command-invocation
 * object that the desktop window injects, `window.__KAVORI_HOST__`, whose `invoke(cmd, args)`
 * answers a Promise of the result text (null for nothing) and rejects with the host's French
 * error text. Pages without it (a browser, a secondary device served over the LAN) get the
 * browser fallbacks: a download instead of a saved file, a new window instead of an external
 * opening.
 */

import { decodeBase64 } from './base64';
import { downloadBlob } from './download';
import { mediaTypeForFileName } from './media-types';
import { errorText } from './text';

export type HostArgs = Record<string, unknown>;

export interface HostInvoker {
  invoke(cmd: string, args?: HostArgs): Promise<string | null>;
}

/** What the fallbacks need from the browser; replaced in tests. */
export interface BrowserFacilities {
  /** Offers `bytes` to the user as a download named `fileName`. */
  download(fileName: string, bytes: Uint8Array, mediaType: string): void;
  /** Opens `url` in a new browser window or tab. */
  openWindow(url: string): void;
}

export const HOST_OBJECT_NAME = '__KAVORI_HOST__';
export const NO_HOST_MESSAGE = 'Hôte de bureau absent : commande indisponible dans le navigateur';

/** Finds the host's invocation object on `scope`, or null when there is none. */
export function findHost(scope: unknown): HostInvoker | null {
  if (typeof scope !== 'object' || scope === null) return null;
  const candidate = (scope as Record<string, unknown>)[HOST_OBJECT_NAME];
  if (typeof candidate !== 'object' || candidate === null) return null;
  const invoke = (candidate as Record<string, unknown>)['invoke'];
  if (typeof invoke !== 'function') return null;
  return {
    invoke: (cmd, args) =>
      Promise.resolve((invoke as HostInvoker['invoke']).call(candidate, cmd, args ?? {})),
  };
}

export { errorText };

export interface SaveLocalFileArgs {
  dossierApp: string;
  nomFichier: string;
  contenuBase64: string;
  ouvrirApres: boolean;
}

/** Where a file went: saved by the host (full path) or handed to the browser as a download. */
export type SaveOutcome = { mode: 'hote'; chemin: string } | { mode: 'navigateur'; chemin: string };

/**
 * WhatsApp links carry text encoded with encodeURIComponent, which leaves "'" as is; the host
 * refuses quotes in links, so the apostrophe travels in its equivalent percent form.
 */
export function normaliseExternalUrl(url: string): string {
  return url.replace(/'/g, '%27');
}

export interface HostBridge {
  hasHost(): boolean;
  invokeHost(cmd: string, args?: HostArgs): Promise<string | null>;
  saveLocalFile(args: SaveLocalFileArgs): Promise<SaveOutcome>;
  openExternalUrl(url: string): Promise<void>;
  /** The LAN server's status document, or null without a host or when it cannot be read. */
  lanServerState(): Promise<Record<string, unknown> | null>;
}

export function createHostBridge(host: HostInvoker | null, browser: BrowserFacilities): HostBridge {
  async function invokeHost(cmd: string, args: HostArgs = {}): Promise<string | null> {
    if (host === null) throw NO_HOST_MESSAGE;
    try {
      const result = await host.invoke(cmd, args);
      return typeof result === 'string' ? result : null;
    } catch (reason) {
      // Rejections stay plain French texts, whatever the transport threw.
      throw errorText(reason);
    }
  }

  return {
    hasHost: () => host !== null,
    invokeHost,

    async saveLocalFile(args) {
      if (host !== null) {
        const chemin = await invokeHost('enregistrer_fichier_local', { ...args });
        return { mode: 'hote', chemin: chemin ?? '' };
      }
      let bytes: Uint8Array;
      try {
        bytes = decodeBase64(args.contenuBase64);
      } catch (reason) {
        throw errorText(reason);
      }
      browser.download(args.nomFichier, bytes, mediaTypeForFileName(args.nomFichier));
      return { mode: 'navigateur', chemin: args.nomFichier };
    },

    async openExternalUrl(url) {
      if (host !== null) {
        await invokeHost('ouvrir_url_externe', { url: normaliseExternalUrl(url) });
        return;
      }
      browser.openWindow(url);
    },

    async lanServerState() {
      if (host === null) return null;
      try {
        const parsed: unknown = JSON.parse((await invokeHost('etat_serveur_wifi', {})) ?? 'null');
        return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
          ? (parsed as Record<string, unknown>)
          : null;
      } catch {
        return null;
      }
    },
  };
}

const realBrowser: BrowserFacilities = {
  download(fileName, bytes, mediaType) {
    // A copy backed by a plain ArrayBuffer, as Blob requires.
    downloadBlob(fileName, new Blob([new Uint8Array(bytes)], { type: mediaType }));
  },
  openWindow(url) {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
};

const defaultBridge = createHostBridge(findHost(globalThis), realBrowser);

export const hasHost = defaultBridge.hasHost;
export const invokeHost = defaultBridge.invokeHost;
export const saveLocalFile = defaultBridge.saveLocalFile;
export const openExternalUrl = defaultBridge.openExternalUrl;
export const lanServerState = defaultBridge.lanServerState;
