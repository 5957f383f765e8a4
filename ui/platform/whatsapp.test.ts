import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  helpSupportLine,
  sendWhatsApp,
  WHATSAPP_OPENED_MESSAGE,
  whatsappLink,
  type LinkBridge,
} from './whatsapp';

describe('whatsappLink', () => {
  it.each([
    [
      'digits kept from a typed number',
      'Bonjour',
      '+242 06.123-45 67',
      'https://wa.me/242061234567?text=Bonjour',
    ],
    ['no number: WhatsApp lets the user choose', 'Bonjour', '', 'https://wa.me/?text=Bonjour'],
    ['only signs and blanks: no number', 'Bonjour', ' + . - ', 'https://wa.me/?text=Bonjour'],
    [
      'message percent-encoded as UTF-8',
      '*Parc — Ticket*\n- Montant : 1\u00a0500 FCFA & plus?',
      '242',
      'https://wa.me/242?text=*Parc%20%E2%80%94%20Ticket*%0A-%20Montant%20%3A%201%C2%A0500%20FCFA%20%26%20plus%3F',
    ],
  ])('%s', (_label, text, destination, url) => {
    expect(whatsappLink(text, destination)).toBe(url);
  });

  it('a no-break space and an apostrophe stay inside the text', () => {
    const url = whatsappLink("l'équipe", '');
    expect(decodeURIComponent(url.slice('https://wa.me/?text='.length))).toBe("l'équipe");
  });

  it.each([
    ['', 'Guide pas-à-pas disponible sans Internet'],
    ['  ', 'Guide pas-à-pas disponible sans Internet'],
    [
      ' +242 06 000 00 00 ',
      'Guide pas-à-pas disponible sans Internet · Assistance WhatsApp : +242 06 000 00 00',
    ],
  ])('help line with support number %j', (display, line) => {
    expect(helpSupportLine(display)).toBe(line);
  });
});

describe('support number set by the build', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.resetModules();
  });

  const GUIDE = 'Guide pas-à-pas disponible sans Internet';

  // The module reads the build setting once, when it loads: each case loads it afresh.
  it.each([
    ['not set: empty', undefined, '', '', GUIDE],
    ['blank: empty', '  ', '', '', GUIDE],
    [
      'set in display form: shown trimmed, dialled as digits',
      ' +242 06 000 00 00 ',
      '+242 06 000 00 00',
      '242060000000',
      `${GUIDE} · Assistance WhatsApp : +242 06 000 00 00`,
    ],
  ])('%s', async (_label, built, display, digits, line) => {
    vi.stubEnv('VITE_KAVORI_NUMERO_SUPPORT', built);
    vi.resetModules();
    const loaded = await import('./whatsapp');
    expect(loaded.SUPPORT_NUMBER_DISPLAY).toBe(display);
    expect(loaded.SUPPORT_WHATSAPP_NUMBER).toBe(digits);
    expect(loaded.helpSupportLine()).toBe(line);
  });
});

describe('sendWhatsApp', () => {
  function setup(withHost: boolean, hostFails: boolean) {
    const hostUrls: string[] = [];
    const windowUrls: string[] = [];
    const bridge: LinkBridge = {
      hasHost: () => withHost,
      openExternalUrl: async (url) => {
        hostUrls.push(url);
        if (hostFails) throw 'Ouverture externe impossible : x';
      },
    };
    return { bridge, hostUrls, windowUrls, open: (url: string) => windowUrls.push(url) };
  }

  it.each([
    ['host opens it', true, false, 1, 0],
    ['host fails: a browser window instead', true, true, 1, 1],
    ['no host: a browser window', false, false, 0, 1],
  ])('%s', async (_label, withHost, hostFails, hostCalls, windows) => {
    const s = setup(withHost, hostFails);
    const result = await sendWhatsApp('Salut', '06 12', s.bridge, s.open);
    expect(result).toEqual({
      ok: true,
      url: 'https://wa.me/0612?text=Salut',
      message: WHATSAPP_OPENED_MESSAGE,
    });
    expect(s.hostUrls).toHaveLength(hostCalls);
    expect(s.windowUrls).toHaveLength(windows);
    for (const url of [...s.hostUrls, ...s.windowUrls]) expect(url).toBe(result.url);
  });
});
