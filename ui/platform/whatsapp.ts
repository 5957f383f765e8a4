/**
 * WhatsApp click-to-chat links: a prepared text opened in WhatsApp, which the user sends
 * themselves. Without a destination number the link carries no number, so WhatsApp lets the
 * user pick the contact; nothing is ever sent to a built-in number.
 */
import { hasHost, openExternalUrl, type HostBridge } from './host-bridge';

/** WhatsApp's public click-to-chat address; the host opens only links that start with it. */
export const WHATSAPP_LINK_PREFIX = 'https://wa.me/';

/**
 * The maker's support number, set at build time through VITE_KAVORI_NUMERO_SUPPORT in its display
 * form ("+242 06 000 00 00"); empty unless the build sets it. Nothing is ever sent to it on its
 * own: it is only shown, for the user to contact.
 */
export const SUPPORT_NUMBER_DISPLAY: string = String(
  import.meta.env?.['VITE_KAVORI_NUMERO_SUPPORT'] ?? '',
).trim();
export const SUPPORT_WHATSAPP_NUMBER: string = digitsOnly(SUPPORT_NUMBER_DISPLAY);

/** The help screen's line under its heading; without a support number it names none. */
export function helpSupportLine(display: string = SUPPORT_NUMBER_DISPLAY): string {
  const base = 'Guide pas-à-pas disponible sans Internet';
  return digitsOnly(display) === '' ? base : `${base} · Assistance WhatsApp : ${display.trim()}`;
}

export const WHATSAPP_OPENED_MESSAGE =
  "WhatsApp s'est ouvert avec votre message : appuyez sur Envoyer dans WhatsApp.";

export function digitsOnly(text: string): string {
  return text.replace(/\D/g, '');
}

/** The click-to-chat link for `text`, to `destination` when it holds digits, else to no one. */
export function whatsappLink(text: string, destination = ''): string {
  return `${WHATSAPP_LINK_PREFIX}${digitsOnly(destination)}?text=${encodeURIComponent(text)}`;
}

export interface WhatsAppResult {
  ok: true;
  url: string;
  message: string;
}

export type LinkBridge = Pick<HostBridge, 'hasHost' | 'openExternalUrl'>;

const defaultBridge: LinkBridge = { hasHost, openExternalUrl };

/** What opens a link when the host cannot: a new browser window. */
export type WindowOpener = (url: string) => void;

const openBrowserWindow: WindowOpener = (url) => {
  window.open(url, '_blank', 'noopener,noreferrer');
};

/**
 * Opens WhatsApp on the prepared text. Never fails: when the host refuses or is absent, the link
 * opens in a new browser window.
 */
export async function sendWhatsApp(
  text: string,
  destination = '',
  bridge: LinkBridge = defaultBridge,
  openWindow: WindowOpener = openBrowserWindow,
): Promise<WhatsAppResult> {
  const url = whatsappLink(text, destination);
  let opened = false;
  if (bridge.hasHost()) {
    try {
      await bridge.openExternalUrl(url);
      opened = true;
    } catch {
      // A refused or failed host call is not the user's concern: the browser window takes over.
    }
  }
  if (!opened) {
    try {
      openWindow(url);
    } catch {
      // A blocked pop-up leaves nothing more to try; the caller's message still stands.
    }
  }
  return { ok: true, url, message: WHATSAPP_OPENED_MESSAGE };
}

/** The same, for callers that show their own message. */
export function openWhatsApp(text: string, destination = ''): void {
  void sendWhatsApp(text, destination);
}
