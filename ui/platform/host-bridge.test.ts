import { describe, expect, it } from 'vitest';
import {
  createHostBridge,
  findHost,
  NO_HOST_MESSAGE,
  normaliseExternalUrl,
  type BrowserFacilities,
  type HostArgs,
  type HostInvoker,
} from './host-bridge';

interface Call {
  cmd: string;
  args: HostArgs | undefined;
}

/** A host that records calls and answers from a table (a rejection when the answer is an Error). */
function recordingHost(answers: Record<string, string | null | Error | { notText: true }>) {
  const calls: Call[] = [];
  const host: HostInvoker = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(answer as string | null);
    },
  };
  return { host, calls };
}

function recordingBrowser() {
  const downloads: { fileName: string; bytes: number[]; mediaType: string }[] = [];
  const windows: string[] = [];
  const browser: BrowserFacilities = {
    download: (fileName, bytes, mediaType) =>
      downloads.push({ fileName, bytes: [...bytes], mediaType }),
    openWindow: (url) => windows.push(url),
  };
  return { browser, downloads, windows };
}

describe('findHost', () => {
  it.each([
    ['no scope', undefined, false],
    ['no object', {}, false],
    ['object without invoke', { __KAVORI_HOST__: {} }, false],
    ['invoke not a function', { __KAVORI_HOST__: { invoke: 'x' } }, false],
    ['another name', { __AUTRE_HOTE__: { invoke: () => Promise.resolve(null) } }, false],
    ['the host object', { __KAVORI_HOST__: { invoke: () => Promise.resolve('ok') } }, true],
  ])('%s', (_label, scope, found) => {
    expect(findHost(scope) !== null).toBe(found);
  });

  it('calls invoke on its own object with an arguments object', async () => {
    const seen: unknown[] = [];
    const hostObject = {
      tag: 'hote',
      invoke(this: { tag: string }, cmd: string, args: unknown) {
        seen.push(this.tag, cmd, args);
        return Promise.resolve('fait');
      },
    };
    const host = findHost({ __KAVORI_HOST__: hostObject });
    await expect(host!.invoke('etat_serveur_wifi')).resolves.toBe('fait');
    expect(seen).toEqual(['hote', 'etat_serveur_wifi', {}]);
  });
});

describe('with the host', () => {
  it('saveLocalFile sends the four arguments and returns the saved path', async () => {
    const { host, calls } = recordingHost({
      enregistrer_fichier_local: '/home/a/Documents/KAVORI/r.pdf',
    });
    const { browser, downloads } = recordingBrowser();
    const bridge = createHostBridge(host, browser);
    const args = {
      dossierApp: 'KAVORI',
      nomFichier: 'r.pdf',
      contenuBase64: 'QUJD',
      ouvrirApres: true,
    };
    await expect(bridge.saveLocalFile(args)).resolves.toEqual({
      mode: 'hote',
      chemin: '/home/a/Documents/KAVORI/r.pdf',
    });
    expect(calls).toEqual([{ cmd: 'enregistrer_fichier_local', args }]);
    expect(downloads).toEqual([]);
    expect(bridge.hasHost()).toBe(true);
  });

  it('a host failure reaches the caller as the French text itself, with no fallback', async () => {
    const { host } = recordingHost({
      enregistrer_fichier_local: new Error('Caractère base64 invalide'),
      ouvrir_url_externe: new Error('Ouverture refusée'),
    });
    const { browser, downloads, windows } = recordingBrowser();
    const bridge = createHostBridge(host, browser);
    await expect(
      bridge.saveLocalFile({
        dossierApp: 'K',
        nomFichier: 'x',
        contenuBase64: '*',
        ouvrirApres: false,
      }),
    ).rejects.toBe('Caractère base64 invalide');
    await expect(bridge.openExternalUrl('https://wa.me/1')).rejects.toBe('Ouverture refusée');
    expect(downloads).toEqual([]);
    expect(windows).toEqual([]);
  });

  it('openExternalUrl sends apostrophes percent-encoded and answers nothing', async () => {
    const { host, calls } = recordingHost({ ouvrir_url_externe: null });
    const bridge = createHostBridge(host, recordingBrowser().browser);
    await expect(
      bridge.openExternalUrl("https://wa.me/33600000000?text=l'entr%C3%A9e"),
    ).resolves.toBeUndefined();
    expect(calls).toEqual([
      {
        cmd: 'ouvrir_url_externe',
        args: { url: 'https://wa.me/33600000000?text=l%27entr%C3%A9e' },
      },
    ]);
  });

  it('invokeHost gives text results, null for nothing or non-text answers', async () => {
    const { host } = recordingHost({
      texte: '{"ok":true}',
      rien: null,
      bizarre: { notText: true },
    });
    const bridge = createHostBridge(host, recordingBrowser().browser);
    await expect(bridge.invokeHost('texte', {})).resolves.toBe('{"ok":true}');
    await expect(bridge.invokeHost('rien')).resolves.toBeNull();
    await expect(bridge.invokeHost('bizarre')).resolves.toBeNull();
  });

  it('a rejection that is not a string becomes its text', async () => {
    const host: HostInvoker = { invoke: () => Promise.reject(new TypeError('canal fermé')) };
    const bridge = createHostBridge(host, recordingBrowser().browser);
    await expect(bridge.invokeHost('x')).rejects.toBe('canal fermé');
  });
});

describe('lanServerState', () => {
  it.each([
    ['a status object', '{"actif":true,"port":47820}', { actif: true, port: 47820 }],
    ['nothing', null, null],
    ['a text that is not JSON', 'pas du JSON', null],
    ['a list', '[1]', null],
    ['a failure', new Error('Serveur indisponible'), null],
  ])('reads %s from the host', async (_case, answer, expected) => {
    const { host, calls } = recordingHost({ etat_serveur_wifi: answer });
    const bridge = createHostBridge(host, recordingBrowser().browser);
    expect(await bridge.lanServerState()).toEqual(expected);
    expect(calls).toEqual([{ cmd: 'etat_serveur_wifi', args: {} }]);
  });

  it('is null without a host, asking nothing', async () => {
    expect(await createHostBridge(null, recordingBrowser().browser).lanServerState()).toBeNull();
  });
});

describe('without the host', () => {
  it('saveLocalFile falls back to a download of the decoded bytes', async () => {
    const { browser, downloads } = recordingBrowser();
    const bridge = createHostBridge(null, browser);
    await expect(
      bridge.saveLocalFile({
        dossierApp: 'KAVORI',
        nomFichier: 'Reçu.pdf',
        contenuBase64: 'QUJD\n',
        ouvrirApres: true,
      }),
    ).resolves.toEqual({ mode: 'navigateur', chemin: 'Reçu.pdf' });
    expect(downloads).toEqual([
      { fileName: 'Reçu.pdf', bytes: [65, 66, 67], mediaType: 'application/pdf' },
    ]);
    expect(bridge.hasHost()).toBe(false);
  });

  it('a download of invalid base64 is refused with the host text', async () => {
    const { browser, downloads } = recordingBrowser();
    await expect(
      createHostBridge(null, browser).saveLocalFile({
        dossierApp: 'K',
        nomFichier: 'a.csv',
        contenuBase64: 'QUJ*',
        ouvrirApres: false,
      }),
    ).rejects.toBe('Caractère base64 invalide');
    expect(downloads).toEqual([]);
  });

  it('openExternalUrl opens a new window with the link unchanged', async () => {
    const { browser, windows } = recordingBrowser();
    await createHostBridge(null, browser).openExternalUrl("https://wa.me/1?text=l'a");
    expect(windows).toEqual(["https://wa.me/1?text=l'a"]);
  });

  it('invokeHost rejects with a French text', async () => {
    await expect(
      createHostBridge(null, recordingBrowser().browser).invokeHost('etat_serveur_wifi'),
    ).rejects.toBe(NO_HOST_MESSAGE);
  });
});

describe('helpers', () => {
  it('normaliseExternalUrl only touches apostrophes', () => {
    expect(normaliseExternalUrl("https://wa.me/1?text=C'est%20l'heure")).toBe(
      'https://wa.me/1?text=C%27est%20l%27heure',
    );
    expect(normaliseExternalUrl('https://wa.me/1')).toBe('https://wa.me/1');
  });
});
