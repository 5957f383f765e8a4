// Whether this page runs on a secondary device (a phone or a computer that opened the LAN
// server's address), and the label it gives itself when it signs in.
import type { LanApi } from './api';

export interface HostInformation {
  app_nom: string;
  app_version: string;
  structure_nom: string;
  revision: number;
  /** The invitation code read from the page address (trimmed, as typed in the link). */
  invite: string;
}

export interface PageFacts {
  /** The page address. */
  href: string;
  /** The document carries `<meta name="kavori-wifi-host" content="1">`, added by the LAN server. */
  hostMarker: boolean;
  /** The desktop window's command object is present. */
  hostBridge: boolean;
  /** This tab keeps a LAN session token (it signed in from this address before). */
  sessionToken?: boolean;
}

export type Detection = { secondary: false } | { secondary: true; host: HostInformation };

export const JOIN_PATH = '/rejoindre-equipe';

export function readPageFacts(hostBridge: boolean, sessionToken = false): PageFacts {
  return {
    href: window.location.href,
    hostMarker: document.querySelector('meta[name="kavori-wifi-host"][content="1"]') !== null,
    hostBridge,
    sessionToken,
  };
}

const text = (value: unknown, fallback = '') => (typeof value === 'string' ? value : fallback);

export async function detectSecondary(
  facts: PageFacts,
  api: Pick<LanApi, 'info'>,
): Promise<Detection> {
  let invite = '';
  let joinPath = false;
  try {
    const address = new URL(facts.href);
    invite = (address.searchParams.get('invite') ?? '').trim();
    joinPath = address.pathname.includes(JOIN_PATH);
  } catch {
    // An address that does not parse names neither the path nor the code.
  }
  const named = joinPath || invite !== '';
  if (facts.hostBridge && !named) return { secondary: false };
  if (!facts.hostMarker && !named) return { secondary: false };

  const withHost = (body: Record<string, unknown> = {}): Detection => ({
    secondary: true,
    host: {
      app_nom: text(body['app_nom']),
      app_version: text(body['app_version']),
      structure_nom: text(body['structure_nom']),
      revision: typeof body['revision'] === 'number' ? body['revision'] : 0,
      invite,
    },
  });
  const info = await api.info();
  if (info.reached && !info.json) return { secondary: false };
  if (info.reached && info.body?.['mode_principal'] === true) return withHost(info.body);
  // A page the LAN server served to a tab that holds a session is a secondary device even when
  // the server does not answer now: a Wi-Fi blip must not turn the phone into a principal device.
  return named || (facts.hostMarker && facts.sessionToken === true)
    ? withHost()
    : { secondary: false };
}

/** The label a device gives itself, from the browser's user-agent text; first match wins. */
export function deviceLabel(userAgent: string): string {
  if (/android/i.test(userAgent)) return 'Téléphone / Tablette Android';
  if (/iPhone|iPad|iOS/.test(userAgent)) return 'iPhone / iPad';
  if (userAgent.includes('Windows')) return 'Ordinateur Windows';
  if (userAgent.includes('Mac')) return 'Ordinateur Mac';
  return 'Navigateur collaborateur';
}
