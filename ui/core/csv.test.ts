import { describe, expect, it } from 'vitest';
import { compute, findModuleById, frenchDate, type RecordValues } from './catalogue';
import {
  CSV_EMPTY_MESSAGE,
  CSV_IMPORT_REFUSED_MESSAGE,
  CSV_NO_COLUMN_MESSAGE,
  CSV_UNREADABLE_MESSAGE,
  buildCsv,
  csvCell,
  csvFileName,
  csvNumber,
  decodeUtf8,
  exportCsv,
  importCsv,
  matchHeader,
  parseCsv,
  saveGeneratedFile,
  splitCsvLine,
  utf8Base64,
  type SaveOutcome,
} from './csv';

const module1 = findModuleById('module1')!;
const samples = module1.exemples.map((e) => compute(module1, e));
const bytes = (text: string) => new TextEncoder().encode(text);

/** A save that keeps what it receives, optionally failing from a given line on. */
function collector(failFrom = Infinity) {
  const saved: RecordValues[] = [];
  const save = async (values: RecordValues): Promise<SaveOutcome> => {
    if (saved.length >= failFrom) return { ok: false, message: 'refusé' };
    saved.push(values);
    return { ok: true };
  };
  return { saved, save };
}

describe('writing', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [1500, '1500'],
    [12.5, '12.5'],
    [-1500, '-1500'],
    ['Zone A', 'Zone A'],
    ['a;b', '"a;b"'],
    ['dit "oui"', '"dit ""oui"""'],
    ['ligne 1\r\nligne 2', '"ligne 1\r\nligne 2"'],
    ['=SOMME(A1:A9)', "'=SOMME(A1:A9)"],
    ['+242 06', "'+242 06"],
    ['-5', "'-5"],
    ['@cmd', "'@cmd"],
    ['\tx', "'\tx"],
    ['=a;b', `"'=a;b"`],
  ])('cell %j is written %j', (value, written) => {
    expect(csvCell(value)).toBe(written);
  });

  it('writes the header of module 1 and one line per record', () => {
    const text = buildCsv(module1, samples);
    expect(text.startsWith('\uFEFF')).toBe(true);
    const lines = text.slice(1).split('\r\n');
    expect(lines).toHaveLength(4);
    expect(lines[0]).toBe(
      'N° ticket;Date entrée;Immatriculation;Catégorie véhicule;Conducteur / Propriétaire;Zone & place;Jours / Tranches;Tarif unitaire;Total ticket;Montant encaissé;Reste à payer;Paiement;État véhicule;Heure entrée, clés & état',
    );
    expect(lines[1]).toBe(
      'TKT-MRV-001;29/11/2026;BZ-4821-CG;Pick-up / 4x4;M. Hervé Tsiba (Grossiste marché Total);Zone D — Utilitaires & 4x4;1;1500;1500;1500;0;Espèces;Stationné (en cours);"Entrée 07h15 ; carrosserie intacte vérifiée avec le gardien de barrière."',
    );
    expect(text.endsWith('\r\n')).toBe(false);
  });

  it('reports a download that fails in a page without host', async () => {
    // Node has no document to click a download link in: the browser fallback fails.
    const result = await saveGeneratedFile('module1-01-01-2026.csv', utf8Base64('a'));
    expect(result.ok).toBe(false);
    expect(result.message).toMatch(/^Échec du téléchargement : /);
  });

  it('names the file after the module and today', () => {
    expect(csvFileName(module1, new Date(2026, 10, 29))).toBe('module1-29-11-2026.csv');
  });

  it('encodes UTF-8 then base64', () => {
    expect(atob(utf8Base64('é'))).toBe('\u00C3\u00A9');
  });

  it('reports the exported lines with the saver message, or the saver message alone', async () => {
    const ok = await exportCsv(module1, samples, async (name) => ({
      ok: true,
      message: `Fichier « ${name} » téléchargé.`,
    }));
    expect(ok.message).toMatch(
      /^3 ligne\(s\) CSV exportée\(s\)\. Fichier « module1-\d\d-\d\d-\d{4}\.csv » téléchargé\.$/,
    );
    const failed = await exportCsv(module1, samples, async () => ({
      ok: false,
      message: 'Échec du téléchargement : x',
    }));
    expect(failed).toEqual({ ok: false, message: 'Échec du téléchargement : x' });
  });
});

describe('splitting', () => {
  it.each([
    ['a;b;c', ';', ['a', 'b', 'c']],
    [' a ; b ', ';', ['a', 'b']],
    ['"a;b";c', ';', ['a;b', 'c']],
    ['"dit ""oui""";x', ';', ['dit "oui"', 'x']],
    ['a,b;c', ',', ['a', 'b;c']],
    ['ab"c;d"e;f', ';', ['abc;de', 'f']],
    ['a;;', ';', ['a', '', '']],
  ])('line %j with %j', (line, separator, cells) => {
    expect(splitCsvLine(line, separator)).toEqual(cells);
  });

  it.each([
    [
      'a;b\r\nc;d',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      'a;"l1\r\nl2"\nc;d\n',
      [
        ['a', 'l1\r\nl2'],
        ['c', 'd'],
      ],
    ],
    [
      'a;b\n\n   \nc;d',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    ['', []],
  ])('text %j into rows', (text, rows) => {
    expect(parseCsv(text, ';')).toEqual(rows);
  });

  it.each([
    ['1500', 1500],
    ['1 500,50', 1500.5],
    ['1\u00A0500', 1500],
    ['25\u202F000', 25000],
    ['abc', 0],
    ['', 0],
  ])('number cell %j reads %j', (cell, n) => {
    expect(csvNumber(cell)).toBe(n);
  });

  it('decodes UTF-8 strictly', () => {
    expect(decodeUtf8(bytes('Zone é'))).toBe('Zone é');
    expect(decodeUtf8(Uint8Array.from([0x5a, 0xe9, 0x3b]))).toBeNull();
  });

  it.each([
    [
      ['N° TICKET', 'DATE ENTRÉE'],
      ['numero_ticket', 'date_entree'],
    ],
    [
      ['numero_ticket', 'inconnu', 'date_entree'],
      ['numero_ticket', null, 'date_entree'],
    ],
    [
      ['immatriculation', 'Immatriculation'],
      [null, 'immatriculation'],
    ],
  ])('header %j names %j', (header, keys) => {
    expect(matchHeader(module1, header)).toEqual(keys);
  });
});

describe('import', () => {
  it('reads back an exported file with recomputed totals', async () => {
    const edited: RecordValues[] = samples.map((s, i) => ({
      ...s,
      montant_total: 999_999,
      observations: i === 0 ? 'Ligne 1\r\nLigne 2 ; "vue"' : '=1+1',
    }));
    const { saved, save } = collector();
    const result = await importCsv(module1, bytes(buildCsv(module1, edited)), true, save);
    expect(result).toEqual({
      ok: true,
      imported: 3,
      message: '3 ligne(s) importée(s) depuis le fichier CSV.',
    });
    saved.forEach((record, i) => {
      for (const field of module1.champs) {
        const expected =
          field.cle === 'montant_total' ? samples[i]!['montant_total'] : edited[i]![field.cle];
        expect(record[field.cle]).toEqual(expected);
      }
      expect(record['est_exemple']).toBe(false);
      expect(record['id']).toBeUndefined();
    });
  });

  it('fills missing cells with automatic values and reads comma files', async () => {
    const { saved, save } = collector();
    await importCsv(
      module1,
      bytes('immatriculation,prix_unitaire,quantite\nBZ-1,"1 500,50",2\n'),
      true,
      save,
    );
    expect(saved).toHaveLength(1);
    const record = saved[0]!;
    expect(record['numero_ticket']).toMatch(/^ENT-\d{4}-\d{4}$/);
    expect(record['date_entree']).toBe(frenchDate(new Date()));
    expect(record['prix_unitaire']).toBe(1500.5);
    expect(record['montant_total']).toBe(3001);
  });

  it.each([
    ['', CSV_EMPTY_MESSAGE],
    ['\uFEFFN° ticket;Date entrée\r\n', CSV_EMPTY_MESSAGE],
    ['Nom;Prénom\nMalonga;Didier\n', CSV_NO_COLUMN_MESSAGE],
  ])('refuses %j', async (text, message) => {
    const { saved, save } = collector();
    expect((await importCsv(module1, bytes(text), true, save)).message).toBe(message);
    expect(saved).toHaveLength(0);
  });

  it('refuses a reader and a file in another encoding, saving nothing', async () => {
    const { saved, save } = collector();
    expect((await importCsv(module1, bytes('a;b\n1;2'), false, save)).message).toBe(
      CSV_IMPORT_REFUSED_MESSAGE,
    );
    const latin1 = Uint8Array.from([...bytes('Immatriculation;Zone\nBZ;'), 0xc9, 0x74]);
    expect((await importCsv(module1, latin1, true, save)).message).toBe(CSV_UNREADABLE_MESSAGE);
    expect(saved).toHaveLength(0);
  });

  it('says how many lines were imported before a failure', async () => {
    const { saved, save } = collector(2);
    const result = await importCsv(module1, bytes(buildCsv(module1, samples)), true, save);
    expect(saved).toHaveLength(2);
    expect(result).toEqual({
      ok: false,
      imported: 2,
      message: `${CSV_UNREADABLE_MESSAGE} 2 ligne(s) importée(s) avant l'erreur.`,
    });
  });
});
