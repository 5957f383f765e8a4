import { describe, expect, it } from 'vitest';
import { compute, findModuleById, frenchDate, type RecordValues } from './catalogue';
import {
  CSV_EMPTY_MESSAGE,
  CSV_IMPORT_REFUSED_MESSAGE,
  CSV_NO_COLUMN_MESSAGE,
  CSV_UNREADABLE_MESSAGE,
  CSV_WINDOWS_1252_NOTE,
  buildCsv,
  csvCell,
  csvFileName,
  csvNumber,
  decodeCsvBytes,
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

/**
 * A batch save that keeps what it receives; a batch that would pass `failFrom` records is refused
 * whole, as the record engine's batch transaction is.
 */
function collector(failFrom = Infinity) {
  const saved: RecordValues[] = [];
  const batches: number[] = [];
  const save = async (records: RecordValues[]): Promise<SaveOutcome> => {
    if (saved.length + records.length > failFrom) return { ok: false, message: 'refusé' };
    saved.push(...records);
    batches.push(records.length);
    return { ok: true };
  };
  return { saved, save, batches };
}

/** Windows-1252 bytes of a text made of Latin-1 letters (é, É, °, ç… share their code there). */
const windows1252 = (text: string) => Uint8Array.from([...text].map((c) => c.charCodeAt(0)));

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
    ['ab"c;d"e;f', ';', ['ab"c', 'd"e', 'f']],
    ['Pneu 17" crevé;x', ';', ['Pneu 17" crevé', 'x']],
    [' "a;b" ;c', ';', ['a;b', 'c']],
    ['"a"b;c', ';', ['ab', 'c']],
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
    [bytes('Zone é;x'), { text: 'Zone é;x', encoding: 'utf-8' }],
    [windows1252('Entrée;N°'), { text: 'Entrée;N°', encoding: 'windows-1252' }],
    [Uint8Array.from([0x5a, 0x00, 0x3b]), null],
    [Uint8Array.from([0x5a, 0xe9, 0x81, 0x3b]), null],
  ])('decodes file bytes %#', (input, decoded) => {
    expect(decodeCsvBytes(input)).toEqual(decoded);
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
    [
      ['Date entre\u0301e', 'Cate\u0301gorie ve\u0301hicule'],
      ['date_entree', 'type_vehicule'],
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
      // The first note spans two lines of the file.
      message: '3 ligne(s) importée(s) depuis le fichier CSV. 4 ligne(s) lue(s) dans le fichier.',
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

  it('refuses a reader and a file that is neither UTF-8 nor Windows-1252, saving nothing', async () => {
    const { saved, save } = collector();
    expect((await importCsv(module1, bytes('a;b\n1;2'), false, save)).message).toBe(
      CSV_IMPORT_REFUSED_MESSAGE,
    );
    const binary = Uint8Array.from([...bytes('Immatriculation;Zone\nBZ;'), 0x00, 0x81, 0x74]);
    expect((await importCsv(module1, binary, true, save)).message).toBe(CSV_UNREADABLE_MESSAGE);
    expect(saved).toHaveLength(0);
  });

  it('reads a French Excel file (Windows-1252, semicolons) and says so', async () => {
    const { saved, save } = collector();
    const file = windows1252(
      'N° ticket;Date entrée;Immatriculation;Conducteur / Propriétaire;Montant encaissé\r\n' +
        'ENT-1;01/12/2026;BZ-1;M. Hervé Tsiba;1 500\r\n',
    );
    const result = await importCsv(module1, file, true, save);
    expect(result.message).toBe(
      `1 ligne(s) importée(s) depuis le fichier CSV. ${CSV_WINDOWS_1252_NOTE}`,
    );
    expect(saved[0]).toMatchObject({
      numero_ticket: 'ENT-1',
      date_entree: '01/12/2026',
      conducteur: 'M. Hervé Tsiba',
      montant_verse: 1500,
    });
  });

  it('keeps every line of a file with a stray quote in a note', async () => {
    const { saved, save } = collector();
    const lines = Array.from(
      { length: 10 },
      (_, i) => `BZ-${i};${i === 2 ? 'Pneu 17" crevé' : `Note ${i}`}`,
    );
    const result = await importCsv(
      module1,
      bytes(['Immatriculation;Heure entrée, clés & état', ...lines].join('\r\n')),
      true,
      save,
    );
    expect(result.message).toBe('10 ligne(s) importée(s) depuis le fichier CSV.');
    expect(saved.map((r) => r['immatriculation'])).toEqual(lines.map((l) => l.split(';')[0]));
    expect(saved[2]!['observations']).toBe('Pneu 17" crevé');
    expect(saved[3]!['observations']).toBe('Note 3');
  });

  it('reports the lines read when a quoted note spans two lines', async () => {
    const { save } = collector();
    const text = 'Immatriculation;Heure entrée, clés & état\nBZ-1;"ligne 1\nligne 2"\nBZ-2;x\n';
    expect((await importCsv(module1, bytes(text), true, save)).message).toBe(
      '2 ligne(s) importée(s) depuis le fichier CSV. 3 ligne(s) lue(s) dans le fichier.',
    );
  });

  it('saves 10 000 lines in whole batches, reporting the progress after each', async () => {
    const { saved, save, batches } = collector();
    const text = ['Immatriculation;Jours / Tranches']
      .concat(Array.from({ length: 10_000 }, (_, i) => `BZ-${i};${1 + (i % 3)}`))
      .join('\n');
    const totals: number[] = [];
    const progress: number[] = [];
    const result = await importCsv(module1, bytes(text), true, save, {
      batchSize: 500,
      onStart: (total) => totals.push(total),
      onProgress: (done) => progress.push(done),
    });
    expect(result).toMatchObject({ ok: true, imported: 10_000 });
    expect(totals).toEqual([10_000]);
    expect(batches).toEqual(Array.from({ length: 20 }, () => 500));
    expect(progress).toEqual(Array.from({ length: 20 }, (_, i) => (i + 1) * 500));
    expect(saved[9_999]).toMatchObject({ immatriculation: 'BZ-9999', quantite: 1 });
  });

  it('says how many lines were imported before a failed batch', async () => {
    const { saved, save } = collector(2);
    const result = await importCsv(module1, bytes(buildCsv(module1, samples)), true, save, {
      batchSize: 2,
    });
    expect(saved).toHaveLength(2);
    expect(result).toEqual({
      ok: false,
      imported: 2,
      message: `${CSV_UNREADABLE_MESSAGE} 2 ligne(s) importée(s) avant l'erreur.`,
    });
  });
});
