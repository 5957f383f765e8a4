import { describe, expect, it } from 'vitest';
import { blobToBase64, bytesToBase64, decodeBase64 } from './base64';
import type { SaveLocalFileArgs, SaveOutcome } from './host-bridge';
import {
  applicationFolderName,
  hostSaveFailurePrefix,
  SAVE_CANCELLED,
  saveBlobFile,
  saveFile,
  shareFile,
  type FileBridge,
} from './file-output';

/** A bridge that records what it was asked and answers as told. */
function bridge(withHost: boolean, answer: (args: SaveLocalFileArgs) => Promise<SaveOutcome>) {
  const calls: SaveLocalFileArgs[] = [];
  const b: FileBridge = {
    hasHost: () => withHost,
    saveLocalFile: (args) => {
      calls.push(args);
      return answer(args);
    },
    invokeHost: () => Promise.reject(new Error('inutilisé')),
  };
  return { b, calls };
}

describe('applicationFolderName', () => {
  it.each([
    ['KAVORI Morvane Pro', 'KAVORI Morvane Pro'],
    ['Été à Brazzaville', 'Ete a Brazzaville'],
    ['  Parc/Nord: «2026»  ', 'ParcNord 2026'],
    ['@@@ ***', 'KAVORI'],
    ['', 'KAVORI'],
  ])('%s → %s', (name, folder) => {
    expect(applicationFolderName(name)).toBe(folder);
  });

  it('defaults to the product name', () => {
    expect(applicationFolderName()).toBe('KAVORI Morvane Pro');
  });
});

describe('saveFile', () => {
  it('passes the file to the host unchanged, under the application folder', async () => {
    const { b, calls } = bridge(true, async () => ({
      mode: 'hote',
      chemin: '/d/KAVORI Morvane Pro/x.pdf',
    }));
    const result = await saveFile(
      {
        nomFichier: '../ça°.pdf',
        typeMedia: 'application/pdf',
        contenuBase64: 'QUJD',
        ouvrirApres: true,
      },
      b,
    );
    expect(calls).toEqual([
      {
        dossierApp: 'KAVORI Morvane Pro',
        nomFichier: '../ça°.pdf',
        contenuBase64: 'QUJD',
        ouvrirApres: true,
      },
    ]);
    expect(result).toEqual({
      ok: true,
      chemin: '/d/KAVORI Morvane Pro/x.pdf',
      message: 'Fichier enregistré dans : /d/KAVORI Morvane Pro/x.pdf',
    });
  });

  it.each([
    [
      true,
      { mode: 'hote', chemin: '/h/a.csv' } as SaveOutcome,
      'Fichier enregistré dans : /h/a.csv',
      '/h/a.csv',
    ],
    [
      false,
      { mode: 'navigateur', chemin: 'a.csv' } as SaveOutcome,
      'Fichier « a.csv » téléchargé.',
      'a.csv',
    ],
  ])('success with host=%s', async (withHost, outcome, message, chemin) => {
    const { b, calls } = bridge(withHost, async () => outcome);
    const result = await saveFile(
      { nomFichier: 'a.csv', typeMedia: 'text/csv', contenuBase64: '' },
      b,
    );
    expect(result).toEqual({ ok: true, chemin, message });
    expect(calls[0]?.ouvrirApres).toBe(false);
  });

  it.each([
    [
      true,
      'Écriture fichier impossible : disque plein',
      "Échec d'enregistrement Linux : Écriture fichier impossible : disque plein",
    ],
    [
      true,
      new Error('Création dossier impossible : refusé'),
      "Échec d'enregistrement Linux : Création dossier impossible : refusé",
    ],
    [false, 'Caractère base64 invalide', 'Échec du téléchargement : Caractère base64 invalide'],
  ])('failure with host=%s is reported, not thrown', async (withHost, reason, message) => {
    const { b } = bridge(withHost, () => Promise.reject(reason));
    expect(
      await saveFile({ nomFichier: 'a.pdf', typeMedia: 'application/pdf', contenuBase64: 'x' }, b),
    ).toEqual({
      ok: false,
      message,
    });
  });
});

describe('shareFile', () => {
  it.each([
    [
      true,
      { mode: 'hote', chemin: '/h/module1-portrait.pdf' } as SaveOutcome,
      'Fichier prêt à partager : /h/module1-portrait.pdf',
    ],
    [
      false,
      { mode: 'navigateur', chemin: 'module1-portrait.pdf' } as SaveOutcome,
      'Fichier prêt à partager : module1-portrait.pdf',
    ],
    [
      true,
      { mode: 'hote', chemin: '' } as SaveOutcome,
      'Fichier prêt à partager : module1-portrait.pdf',
    ],
  ])('host=%s', async (withHost, outcome, message) => {
    const { b, calls } = bridge(withHost, async () => outcome);
    const result = await shareFile(
      { nomFichier: 'module1-portrait.pdf', typeMedia: 'application/pdf', contenuBase64: 'QUJD' },
      b,
    );
    expect(result.ok).toBe(true);
    expect(result.message).toBe(message);
    expect(calls[0]?.ouvrirApres).toBe(false);
  });

  it('keeps the file output message on failure', async () => {
    const { b } = bridge(true, () => Promise.reject('Écriture fichier impossible : x'));
    const result = await shareFile(
      { nomFichier: 'a.pdf', typeMedia: 'application/pdf', contenuBase64: '' },
      b,
    );
    expect(result).toEqual({
      ok: false,
      message: "Échec d'enregistrement Linux : Écriture fichier impossible : x",
    });
  });
});

describe('saveBlobFile', () => {
  const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 7) % 256);
  const blob = new Blob([bytes], { type: 'application/json' });

  it('gives the host the base64 of the whole Blob, read in slices', async () => {
    expect(await blobToBase64(blob, 3 * 7)).toBe(bytesToBase64(bytes));
    const { b, calls } = bridge(true, async (args) => ({
      mode: 'hote',
      chemin: `/d/${args.nomFichier}`,
    }));
    const result = await saveBlobFile(
      { nomFichier: 'f.json', typeMedia: 'application/json', contenu: blob },
      b,
    );
    expect(result).toEqual({
      ok: true,
      chemin: '/d/f.json',
      message: 'Fichier enregistré dans : /d/f.json',
    });
    expect(calls[0]?.contenuBase64).toBe(bytesToBase64(bytes));
    // Three megabytes encoded three times: seconds on a busy machine.
  }, 30_000);

  it('hands the Blob itself to a browser download, and reports a failed one', async () => {
    const { b, calls } = bridge(false, () => Promise.reject(new Error('inutilisé')));
    const seen: [string, Blob][] = [];
    const ok = await saveBlobFile(
      { nomFichier: 'f.json', typeMedia: 'x', contenu: blob },
      b,
      (n, d) => seen.push([n, d]),
    );
    expect(ok).toEqual({ ok: true, chemin: 'f.json', message: 'Fichier « f.json » téléchargé.' });
    expect(seen).toEqual([['f.json', blob]]);
    expect(calls).toEqual([]);
    const failed = await saveBlobFile(
      { nomFichier: 'f.json', typeMedia: 'x', contenu: blob },
      b,
      () => {
        throw new Error('bloqué');
      },
    );
    expect(failed).toEqual({ ok: false, message: 'Échec du téléchargement : bloqué' });
  });
});

/**
 * A host that keeps files sent in pieces as the real one does: pieces decoded one by one, the
 * file known only once finished, dropped on abandon. `failOn` makes one command fail.
 */
function piecesHost(failOn?: { cmd: string; nth: number; error: string }) {
  const files = new Map<string, Uint8Array>();
  const open = new Map<string, { name: string; parts: Uint8Array[]; padded?: boolean }>();
  const commands: string[] = [];
  const seen = new Map<string, number>();
  const b: FileBridge = {
    hasHost: () => true,
    saveLocalFile: () => Promise.reject(new Error('inutilisé')),
    invokeHost: async (cmd, args = {}) => {
      commands.push(cmd);
      const count = (seen.get(cmd) ?? 0) + 1;
      seen.set(cmd, count);
      if (failOn?.cmd === cmd && failOn.nth === count) throw failOn.error;
      const jeton = String(args['jeton'] ?? '');
      switch (cmd) {
        case 'commencer_fichier_local':
          open.set('j1', {
            name: `/d/${String(args['dossierApp'])}/${String(args['nomFichier'])}`,
            parts: [],
          });
          return 'j1';
        case 'ajouter_au_fichier_local': {
          // As the host checks them: numbered in order, padding only in the last piece.
          const file = open.get(jeton);
          const text = String(args['contenuBase64']);
          if (file?.padded === true) throw 'Morceau inattendu après le dernier';
          if (args['index'] !== file?.parts.length) throw 'Morceau inattendu';
          if (text.length % 4 !== 0 || /=[^=]/.test(text)) throw 'Morceau base64 invalide';
          file?.parts.push(decodeBase64(text));
          if (file) file.padded = text.endsWith('=');
          return null;
        }
        case 'terminer_fichier_local': {
          const file = open.get(jeton);
          if (!file) throw 'Enregistrement par morceaux inconnu ou déjà terminé';
          open.delete(jeton);
          const whole = new Uint8Array(file.parts.reduce((n, p) => n + p.length, 0));
          let at = 0;
          for (const part of file.parts) {
            whole.set(part, at);
            at += part.length;
          }
          files.set(file.name, whole);
          return file.name;
        }
        case 'abandonner_fichier_local':
          open.delete(jeton);
          return null;
        default:
          throw `Commande inconnue : ${cmd}`;
      }
    },
  };
  return { b, files, open, commands };
}

describe('saveBlobFile in pieces', () => {
  const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 13 + (i >> 8)) % 256);
  const blob = new Blob([bytes]);
  const pieces = { threshold: 999, bytes: 256 };
  const noDownload = () => {
    throw new Error('inutilisé');
  };

  it('sends a file above the threshold piece by piece, with its progress, and gets it whole', async () => {
    const host = piecesHost();
    const steps: [string, number | undefined][] = [];
    const result = await saveBlobFile(
      {
        nomFichier: 'sauvegarde.json',
        typeMedia: 'application/json',
        contenu: blob,
        progression: (step, fraction) => steps.push([step, fraction]),
      },
      host.b,
      noDownload,
      pieces,
    );
    const path = '/d/KAVORI Morvane Pro/sauvegarde.json';
    expect(result).toEqual({
      ok: true,
      chemin: path,
      message: `Fichier enregistré dans : ${path}`,
    });
    expect(host.files.get(path)).toEqual(bytes);
    expect(host.commands).toEqual([
      'commencer_fichier_local',
      ...Array<string>(4).fill('ajouter_au_fichier_local'),
      'terminer_fichier_local',
    ]);
    // Pieces of 255 bytes: the 256 asked, down to a multiple of 3.
    expect(steps).toEqual([0, 0.255, 0.51, 0.765, 1].map((f) => ['Enregistrement du fichier…', f]));

    // At the threshold or below, one call as before.
    const one = bridge(true, async (args) => ({ mode: 'hote', chemin: `/d/${args.nomFichier}` }));
    await saveBlobFile(
      { nomFichier: 'f.json', typeMedia: 'x', contenu: blob.slice(0, 999) },
      one.b,
      noDownload,
      pieces,
    );
    expect(one.calls.map((c) => decodeBase64(c.contenuBase64))).toEqual([bytes.slice(0, 999)]);
  });

  it.each([
    ['commencer_fichier_local', 1, ['commencer_fichier_local']],
    [
      'ajouter_au_fichier_local',
      2,
      [
        'commencer_fichier_local',
        'ajouter_au_fichier_local',
        'ajouter_au_fichier_local',
        'abandonner_fichier_local',
      ],
    ],
    [
      'terminer_fichier_local',
      1,
      [
        'commencer_fichier_local',
        ...Array<string>(4).fill('ajouter_au_fichier_local'),
        'terminer_fichier_local',
        'abandonner_fichier_local',
      ],
    ],
  ])('a failure of %s (call %i) is reported and leaves no file', async (cmd, nth, commands) => {
    const host = piecesHost({
      cmd,
      nth,
      error: "Écriture fichier impossible : Plus d'espace libre sur le disque",
    });
    const result = await saveBlobFile(
      { nomFichier: 's.json', typeMedia: 'x', contenu: blob },
      host.b,
      noDownload,
      pieces,
    );
    expect(result).toEqual({
      ok: false,
      message:
        "Échec d'enregistrement Linux : Écriture fichier impossible : Plus d'espace libre sur le disque",
    });
    expect(host.commands).toEqual(commands);
    expect(host.files.size).toBe(0);
    expect(host.open.size).toBe(0);
  });

  it('a save cancelled between two pieces is dropped by the host and says so', async () => {
    const host = piecesHost();
    const controller = new AbortController();
    const result = await saveBlobFile(
      {
        nomFichier: 's.json',
        typeMedia: 'x',
        contenu: blob,
        signal: controller.signal,
        progression: (_, fraction) => {
          if (fraction !== undefined && fraction >= 0.5) controller.abort();
        },
      },
      host.b,
      noDownload,
      pieces,
    );
    expect(result).toEqual({ ok: false, annule: true, message: SAVE_CANCELLED });
    expect(host.commands).toEqual([
      'commencer_fichier_local',
      'ajouter_au_fichier_local',
      'ajouter_au_fichier_local',
      'abandonner_fichier_local',
    ]);
    expect(host.files.size).toBe(0);
    expect(host.open.size).toBe(0);
  });
});

describe('the start of a host refusal', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'Windows'],
  ])('for %s names %s', (userAgent, system) => {
    expect(hostSaveFailurePrefix(userAgent)).toBe(`Échec d'enregistrement ${system} : `);
  });
});
